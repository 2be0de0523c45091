// Engine bring-up on the emulated phone runtimes: platform choice by vendor keyword, the error
// text of every failing step, the release of what a failed bring-up created, and kernel lookup.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GPUEng/OpenCLEngine.h"
#include "clruntime/OpenclSymbols.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/files.h"
#include "tests/support/sim_profile.h"

extern char** environ;

namespace {

using veruz::test::CaptureStdout;

using veruz::test::OnQualcommProfile;

class EngineInit : public ::testing::Test {
  protected:
    void SetUp() override { devsim_reset(); }
    void TearDown() override {
        devsim_fault_clear();
        engine.Release();
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }
    OpenCLEngine engine;
};

std::vector<cl_platform_id> Platforms() {
    cl_uint count = 0;
    clGetPlatformIDs(0, nullptr, &count);
    std::vector<cl_platform_id> ids(count);
    if (count > 0) clGetPlatformIDs(count, ids.data(), nullptr);
    return ids;
}

TEST_F(EngineInit, DefaultSelectorTakesFirstPlatformAndBringsUpEverything) {
    for (int vendorType : {0, 8, -1, 1000}) {
        OpenCLEngine e;
        std::string out;
        out = CaptureStdout(
            [&] { EXPECT_TRUE(e.Init(vendorType, nullptr, nullptr)) << e.errorText; });
        EXPECT_EQ(out, "") << "no error line on success";
        EXPECT_TRUE(e.initialized);
        EXPECT_EQ(e.vendorType, vendorType);
        ASSERT_FALSE(Platforms().empty());
        EXPECT_EQ(e.platform, Platforms()[0]);
        cl_device_id first = nullptr;
        clGetDeviceIDs(e.platform, CL_DEVICE_TYPE_DEFAULT, 1, &first, nullptr);
        EXPECT_EQ(e.device, first);
        EXPECT_NE(e.context, nullptr);
        EXPECT_NE(e.deviceQueue, nullptr);
        EXPECT_NE(e.queue, nullptr);
        EXPECT_EQ(e.program, nullptr);
        EXPECT_TRUE(e.kernels.empty());
        EXPECT_TRUE(e.Release());
    }
}

// The emulator's own vendor texts: "QUALCOMM" (Qualcomm-like) and "ARM" (Mali-like, as Arm's
// driver reports it: it holds no "MALI", so no selector but the default finds it).
TEST_F(EngineInit, VendorKeywordPicksTheMatchingPlatformOnly) {
    struct Case {
        int vendorType;
        bool matchesOnQualcomm;
        bool matchesOnMali;
    };
    // clang-format off
    const Case cases[] = {
        {7, true, false},   // QUALCOMM
        {3, false, false},  // MALI
        {1, false, false},  // NVIDIA
        {2, false, false},  // AMD
        {5, false, false},  // INTEL
    };
    // clang-format on
    for (const Case& c : cases) {
        OpenCLEngine e;
        const bool expected = OnQualcommProfile() ? c.matchesOnQualcomm : c.matchesOnMali;
        EXPECT_EQ(e.Init(c.vendorType, nullptr, nullptr), expected)
            << c.vendorType << ": " << e.errorText;
        if (!expected) {
            EXPECT_EQ(e.errorText, "Can not detect OpenCL platform!") << c.vendorType;
            EXPECT_EQ(e.platform, nullptr);
            EXPECT_EQ(e.context, nullptr);
        }
        e.Release();
    }
}

// ---- vendor texts of the test's choosing ----
// The engine reaches the runtime through the loader's table; swapping its platform entries lets a
// test present any vendor text and any number of platforms.
struct FakePlatforms {
    static std::vector<std::string> vendors;  // one per platform, in order
    static int vendorReads;
    static decltype(clGetPlatformInfo)* realInfo;
    static decltype(clGetPlatformIDs)* realIds;

    static cl_int CL_API_CALL Ids(cl_uint n, cl_platform_id* out, cl_uint* count) {
        cl_platform_id real = nullptr;
        const cl_int status = realIds(1, &real, nullptr);
        if (status != CL_SUCCESS) return status;
        if (count != nullptr) *count = static_cast<cl_uint>(vendors.size());
        for (cl_uint i = 0; out != nullptr && i < n && i < vendors.size(); ++i) out[i] = real;
        return CL_SUCCESS;
    }
    // Answers the vendor query by call order (the engine reads each platform once, in order).
    static cl_int CL_API_CALL Info(cl_platform_id p, cl_platform_info what, size_t size,
                                   void* value, size_t* sizeRet) {
        if (what != CL_PLATFORM_VENDOR) return realInfo(p, what, size, value, sizeRet);
        const std::string& text = vendors.at(static_cast<size_t>(vendorReads++) % vendors.size());
        if (text.size() == 100 &&
            text.back() != '\0') {  // a runtime that fills the buffer unterminated
            std::memcpy(value, text.data(), std::min(size, text.size()));
            return CL_SUCCESS;
        }
        if (size < text.size() + 1) return CL_INVALID_VALUE;
        std::memcpy(value, text.c_str(), text.size() + 1);
        if (sizeRet != nullptr) *sizeRet = text.size() + 1;
        return CL_SUCCESS;
    }
    explicit FakePlatforms(std::vector<std::string> texts) {
        auto& table = tarnGpuBase::OpenclSymbols::get();
        vendors = std::move(texts);
        vendorReads = 0;
        realInfo = table.clGetPlatformInfo;
        realIds = table.clGetPlatformIDs;
        table.clGetPlatformInfo = &Info;
        table.clGetPlatformIDs = &Ids;
    }
    ~FakePlatforms() {
        auto& table = tarnGpuBase::OpenclSymbols::get();
        table.clGetPlatformInfo = realInfo;
        table.clGetPlatformIDs = realIds;
    }
};
std::vector<std::string> FakePlatforms::vendors;
int FakePlatforms::vendorReads = 0;
decltype(clGetPlatformInfo)* FakePlatforms::realInfo = nullptr;
decltype(clGetPlatformIDs)* FakePlatforms::realIds = nullptr;

// The vendor text is searched after upper-casing, so any spelling of the keyword matches.
TEST_F(EngineInit, VendorKeywordMatchesInAnyLetterCase) {
    struct Case {
        int vendorType;
        const char* vendor;
        bool matches;
        const char* failure = "Can not detect OpenCL platform!";
    };
    // clang-format off
    const Case cases[] = {
        {7, "qualcomm", true},
        {7, "QualComm Technologies, Inc.", true},
        {7, "QUALCOMM", true},
        {3, "Arm Mali", true},
        {3, "ARM MALI-G78", true},
        {3, "ARM", false},
        {2, "Advanced Micro Devices (amd)", true},
        {1, "nVidia Corporation", true},
        {5, "Intel(R) Corporation", false, "Get deviceIds error!"} /* no CPU device */,
        {6, "intel", true},
        {7, "QUALCOM", false},
        {3, "", false},
        // Upper-casing by clearing bit 0x20 turns each space into a NUL; the keyword is searched
        // over the whole transformed text, across those NULs, not only up to the first one.
        {3, "ARM Mali", true},
        {7, "Foo Qualcomm", true},
        {7, "Foo Qualcomm Inc.", true},
        // vendorType 4: the AMD keyword with a CPU device (the emulated runtime has none).
        {4, "Advanced Micro Devices (amd)", false, "Get deviceIds error!"},
        {4, "Intel(R) Corporation", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakePlatforms fake({c.vendor});
        OpenCLEngine e;
        const bool ok = e.Init(c.vendorType, nullptr, nullptr);
        EXPECT_EQ(ok, c.matches) << c.vendorType << " \"" << c.vendor << "\": " << e.errorText;
        if (!c.matches) {
            EXPECT_EQ(e.errorText, c.failure) << c.vendor;
        }
        e.Release();
    }
}

TEST_F(EngineInit, PlatformsAreWalkedInOrderUntilTheFirstMatch) {
    {
        FakePlatforms fake({"Other Vendor", "nvidia", "NVIDIA again"});
        OpenCLEngine e;
        EXPECT_TRUE(e.Init(1, nullptr, nullptr)) << e.errorText;
        EXPECT_EQ(FakePlatforms::vendorReads, 2) << "the walk stops at the first match";
        e.Release();
    }
    {
        FakePlatforms fake({"Other Vendor", "Someone Else"});
        OpenCLEngine e;
        EXPECT_FALSE(e.Init(7, nullptr, nullptr));
        EXPECT_EQ(e.errorText, "Can not detect OpenCL platform!");
        EXPECT_EQ(FakePlatforms::vendorReads, 2);
        e.Release();
    }
}

// A vendor text that does not fit in 100 bytes fails the read: the walk ends there, even though a
// later platform would match.
TEST_F(EngineInit, VendorTextTooLongForItsBufferStopsTheWalk) {
    FakePlatforms fake({std::string(120, 'Q') + " QUALCOMM", "QUALCOMM"});
    OpenCLEngine e;
    bool ok = true;
    const std::string out = CaptureStdout([&] { ok = e.Init(7, nullptr, nullptr); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(e.errorText, "Get platformInfo error!");
    EXPECT_EQ(FakePlatforms::vendorReads, 1);
    EXPECT_NE(out.find(") OpenCL returned error: -30 (CL_INVALID_VALUE)\n"), std::string::npos)
        << out;
    e.Release();
}

// A runtime that fills all 100 bytes without a terminator: the text is taken within the buffer.
TEST_F(EngineInit, UnterminatedVendorTextIsReadWithinItsBuffer) {
    std::string filled = std::string(92, 'x') + "QUALCOMM";
    ASSERT_EQ(filled.size(), 100u);
    FakePlatforms fake({filled});
    OpenCLEngine e;
    EXPECT_TRUE(e.Init(7, nullptr, nullptr)) << e.errorText;
    e.Release();
}

// Each failing step leaves its text; the steps that report also write the engine's error line.
TEST_F(EngineInit, EveryFailingStepLeavesItsTextAndReleasesCleanly) {
    struct Case {
        const char* call;
        long nth;
        const char* text;
        bool errorLine;
    };
    // clang-format off
    const Case cases[] = {
        {"clGetPlatformIDs", 1, "No available platforms found!", false},
        {"clGetPlatformIDs", 2, "Get platformID error!", false},
        {"clGetPlatformInfo", 1, "Get platformInfo error!", true},
        {"clGetDeviceIDs", 1, "Get deviceIds error!", true},
        {"clCreateContext", 1, "Create Context error", true},
        {"clCreateCommandQueue", 1, "Create Command Queue error", true},
        {"clCreateCommandQueueWithProperties", 1, "Create Device Queue error", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        devsim_fault_clear();
        devsim_fault_set(c.call, c.nth, CL_OUT_OF_RESOURCES);
        OpenCLEngine e;
        bool ok = true;
        const std::string out = CaptureStdout([&] { ok = e.Init(0, nullptr, nullptr); });
        devsim_fault_clear();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(e.initialized);
        EXPECT_EQ(e.errorText, c.text);
        if (c.errorLine) {
            EXPECT_EQ(out.rfind("GPUEng/OpenCLEngine.cpp(", 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            EXPECT_NE(out.find(") OpenCL returned error: -5 (CL_OUT_OF_RESOURCES)\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(out, "");
        }
        EXPECT_TRUE(e.Release());
        EXPECT_EQ(e.context, nullptr);
        EXPECT_EQ(e.queue, nullptr);
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }
}

TEST_F(EngineInit, RefusedDeviceQueueKeepsContextAndHostQueueUntilRelease) {
    devsim_fault_set("clCreateCommandQueueWithProperties", 1, CL_INVALID_QUEUE_PROPERTIES);
    EXPECT_FALSE(engine.Init(0, nullptr, nullptr));
    EXPECT_EQ(engine.errorText, "Create Device Queue error");
    EXPECT_NE(engine.context, nullptr);
    EXPECT_NE(engine.queue, nullptr);
    EXPECT_EQ(engine.deviceQueue, nullptr);
    EXPECT_GT(devsim_live_count("context"), 0);
    EXPECT_TRUE(engine.Release());
    EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    EXPECT_TRUE(engine.Release()) << "a second release is harmless";
}

// An on-device queue is asked for only where the device reports one (some runtimes end the
// process when asked for one they lack): a 2.x device by its queue size, a device of 3.0 and
// above by its enqueue capabilities alone, a 1.x device never. Rows at each boundary.
TEST_F(EngineInit, OnDeviceQueueIsAskedForOnlyWhereTheDeviceReportsOne) {
    struct Row {
        const char* version;
        const char* queueMaxSize;
        const char* enqueueCapabilities;
        bool asked;
    };
    // clang-format off
    const Row rows[] = {
        {"OpenCL 2.0 VERUZSIM-T 1", "0",      "1", false},
        {"OpenCL 2.0 VERUZSIM-T 1", "1",      "0", true},
        {"OpenCL 2.1 VERUZSIM-T 1", "0",      "1", false},
        {"OpenCL 3.0 VERUZSIM-T 1", "262144", "0", false},
        {"OpenCL 3.0 VERUZSIM-T 1", "0",      "1", true},
        {"OpenCL 3.1 VERUZSIM-T 1", "262144", "0", false},
        {"OpenCL 1.2 VERUZSIM-T 1", "262144", "1", false},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.version) + ", queue size " + row.queueMaxSize +
                     ", enqueue capabilities " + row.enqueueCapabilities);
        ASSERT_EQ(devsim_set_reported("device_version", row.version), 1);
        ASSERT_EQ(devsim_set_reported("queue_max_size", row.queueMaxSize), 1);
        ASSERT_EQ(devsim_set_reported("enqueue_capabilities", row.enqueueCapabilities), 1);
        OpenCLEngine e;
        bool up = false;
        const std::vector<std::string> lines =
            engine_test::Traced([&] { up = e.Init(0, nullptr, nullptr); });
        EXPECT_EQ(engine_test::CountCalls(lines, "clCreateCommandQueueWithProperties"),
                  row.asked ? 1 : 0);
        EXPECT_EQ(up, row.asked) << e.errorText;
        EXPECT_EQ(e.deviceQueue != nullptr, row.asked);
        if (!row.asked) {
            EXPECT_EQ(e.errorText, "Create Device Queue error");
        }
        e.Release();
        devsim_reset();
    }
}

TEST_F(EngineInit, QueuesAreProfilingHostQueueAndDefaultOnDeviceQueue) {
    const std::vector<std::string> lines =
        engine_test::Traced([&] { ASSERT_TRUE(engine.Init(0, nullptr, nullptr)); });
    std::vector<std::string> host, onDevice;
    for (const std::string& line : lines) {
        if (line.rfind("clCreateCommandQueue(", 0) == 0) host.push_back(line);
        if (line.rfind("clCreateCommandQueueWithProperties(", 0) == 0) onDevice.push_back(line);
    }
    ASSERT_EQ(host.size(), 1u);
    EXPECT_NE(host[0].find("properties=0x2)"), std::string::npos)
        << host[0];  // profiling, in order
    ASSERT_EQ(onDevice.size(), 1u);
    // CL_QUEUE_PROPERTIES: out-of-order | on-device | on-device default
    EXPECT_NE(onDevice[0].find("properties={0x1093:0xd}"), std::string::npos) << onDevice[0];
}

// GL sharing only when both the GL context and the display are given.
TEST_F(EngineInit, ContextSharesGlOnlyWithBothPointers) {
    int glContext = 0, display = 0;
    struct Case {
        void* gl;
        void* egl;
        bool sharing;
    };
    const Case cases[] = {{nullptr, nullptr, false},
                          {&glContext, nullptr, false},
                          {nullptr, &display, false},
                          {&glContext, &display, true}};
    for (const Case& c : cases) {
        OpenCLEngine e;
        const std::vector<std::string> lines = engine_test::Traced([&] { e.Init(0, c.gl, c.egl); });
        std::string createContext;
        for (const std::string& line : lines) {
            if (line.rfind("clCreateContext(", 0) == 0) createContext = line;
        }
        ASSERT_FALSE(createContext.empty());
        // CL_GL_CONTEXT_KHR and CL_EGL_DISPLAY_KHR with the caller's pointers
        const bool mentionsGl = createContext.find("0x2008:") != std::string::npos;
        const bool mentionsEgl = createContext.find("0x2009:") != std::string::npos;
        EXPECT_EQ(mentionsGl, c.sharing) << createContext;
        EXPECT_EQ(mentionsEgl, c.sharing) << createContext;
        EXPECT_NE(createContext.find("properties={0x1084:platform#"), std::string::npos)
            << createContext;
        e.Release();
    }
}

// ---- FindKernel ----

class FindKernelTest : public EngineInit {
  protected:
    void SetUp() override {
        EngineInit::SetUp();
        ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
    }
};

TEST_F(FindKernelTest, EmptyListFindsNothingWithoutAskingTheRuntime) {
    const std::vector<std::string> lines =
        engine_test::Traced([&] { EXPECT_EQ(engine.FindKernel("Dummy_Kernel"), nullptr); });
    EXPECT_EQ(engine_test::CountCalls(lines, "clGetKernelInfo"), 0);
}

TEST_F(FindKernelTest, NamesMatchExactlyAndTheEarlierOfTwoWins) {
    ASSERT_TRUE(
        engine.CompileSourceFromCode({"__kernel void twin(__global int* a) { a[0] = 1; }\n"
                                      "__kernel void other(__global int* a) { a[0] = 2; }\n"},
                                     ""))
        << engine.errorText;
    cl_kernel firstTwin = engine.FindKernel("twin");
    ASSERT_NE(firstTwin, nullptr);
    clRetainKernel(firstTwin);  // the next build releases the engine's kernels
    ASSERT_TRUE(
        engine.CompileSourceFromCode({"__kernel void twin(__global int* a) { a[0] = 3; }\n"}, ""));
    cl_kernel secondTwin = engine.FindKernel("twin");
    ASSERT_NE(secondTwin, nullptr);
    EXPECT_NE(secondTwin, firstTwin);
    EXPECT_EQ(engine.FindKernel("other"), nullptr) << "the list holds the new program's kernels";

    engine.kernels.insert(engine.kernels.begin(), firstTwin);
    EXPECT_EQ(engine.FindKernel("twin"), firstTwin);

    for (const char* name : {"Twin", "TWIN", "twi", "twin ", "twinx", ""}) {
        EXPECT_EQ(engine.FindKernel(name), nullptr) << '"' << name << '"';
    }
}

// A camera process opens several streams at once: eight threads bringing up the first engines of
// a fresh process at the same moment, in six processes side by side, all get their engine. Each
// process is this program again (a fresh runtime), running the threads part only.
TEST(EngineBringUp, EightThreadsInEachOfSixFreshProcessesAllGetTheirEngines) {
    constexpr int kThreads = 8;
    constexpr int kProcesses = 6;
    if (std::getenv("VERUZ_BRINGUP_CHILD") != nullptr) {
        std::atomic<int> waiting{kThreads};
        std::atomic<int> upCount{0};
        std::vector<std::string> failures(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                OpenCLEngine engine;
                if (engine.Init(0, nullptr, nullptr)) {
                    upCount.fetch_add(1);
                } else {
                    failures[static_cast<size_t>(t)] = engine.errorText;
                }
                engine.Release();
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (const std::string& failure : failures) EXPECT_EQ(failure, "");
        EXPECT_EQ(upCount.load(), kThreads);
        return;
    }
    std::vector<std::string> env;
    std::string asanOptions = "ASAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
            asanOptions = *e;
        } else {
            env.emplace_back(*e);
        }
    }
    // The host runtime sets an alternate signal stack of its own (a heap block) on the thread
    // that first brings it up; AddressSanitizer then fails unmapping "its" stack when that thread
    // ends. Here the first bring-up runs on worker threads: the sanitizer keeps off such stacks.
    env.push_back(asanOptions + (asanOptions.back() == '=' ? "" : ":") + "use_sigaltstack=0");
    env.emplace_back("VERUZ_BRINGUP_CHILD=1");
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=EngineBringUp.*";
    char* argv[] = {self, filter, nullptr};
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()), 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "crashed with signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));
    }
}

}  // namespace
