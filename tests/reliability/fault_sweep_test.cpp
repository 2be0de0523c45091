// Fault sweep: for every API operation, the 1st, 2nd, ... OpenCL call it makes fails in turn
// (the calls are counted with the trace first, then the nth call of that entry point is armed to
// fail with CL_OUT_OF_RESOURCES). After each faulted run: the result the operation defines for
// that failure, nothing written past a frame, nothing written into the frames once the call has
// returned (they are poisoned at once), no object left behind once the operation's objects are
// given back, and the next normal call produces the same output as an unfaulted run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "VERUZLib/GPUParam.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/sim_profile.h"

// Allocation failure on demand: while g_failAllocations > 0, each operator new of the process
// (the library's included) throws std::bad_alloc and counts it down.
static std::atomic<int> gFailAllocations{0};

void* operator new(std::size_t bytes) {
    if (gFailAllocations.load() > 0) {
        gFailAllocations.fetch_sub(1);
        throw std::bad_alloc();
    }
    void* p = std::malloc(bytes != 0 ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t bytes) {
    return operator new(bytes);
}
// The non-throwing forms as the standard library defines them (the plain form, nullptr for its
// exception), replaced too: a sanitizer's own non-throwing new would hand out blocks that the
// replaced delete below gives to free(). The host runtime's compiler allocates this way.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return operator new(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return operator new(bytes, std::nothrow);
}

// Out of line, so the compiler pairs free() with malloc() only through the replaced operators
// (inlined into a new-expression's cleanup, free() would meet the pointer of operator new).
[[gnu::noinline]] static void ReleaseBlock(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    ReleaseBlock(p);
}
void operator delete[](void* p) noexcept {
    ReleaseBlock(p);
}
void operator delete(void* p, std::size_t) noexcept {
    ReleaseBlock(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    ReleaseBlock(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ReleaseBlock(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ReleaseBlock(p);
}

namespace {

using end_to_end::Buffer;

constexpr int kInjected = -5;  // CL_OUT_OF_RESOURCES
const std::string kCachePath = std::string(VERUZ_TEST_CACHE_DIR) + "GPUWarpKernel.bin";

bool gTracing = false;
// Objects left alive by faulted releases: they stay with the runtime until the process ends.
int gOrphans = 0;

std::string CallName(const std::string& line) {
    return line.substr(0, line.find('('));
}
bool IsRelease(const std::string& name) {
    return name.rfind("clRelease", 0) == 0;
}

// The calls of one traced run.
std::vector<std::string> TracedCalls(const std::function<void()>& run) {
    devsim_reset();
    devsim_trace_enable(1);
    gTracing = true;
    run();
    std::vector<std::string> names;
    for (const std::string& l : devicesim_control::trace_lines()) names.push_back(CallName(l));
    devsim_trace_enable(0);
    gTracing = false;
    devsim_reset();
    return names;
}

constexpr unsigned char kPoison = 0xA5;

// Right after a call returns, its frames belong to the caller again: they are overwritten with a
// poison pattern at once (as a camera reusing them would), then the instance's queue is waited
// for (untraced, the fault disarmed) and the frames must still hold the poison. A call that
// returned while its kernel still ran shows as a changed byte. False when one changed.
bool PoisonedFramesStayUntouched(void* handle, const std::vector<const veruz::Frame*>& frames) {
    for (const veruz::Frame* f : frames) std::memset(f->data(), kPoison, f->size());
    if (handle != nullptr) {
        devsim_fault_clear();
        devsim_trace_enable(0);
        clFinish(static_cast<GPUPARAM*>(handle)->queue);
        devsim_trace_enable(gTracing ? 1 : 0);
    }
    for (const veruz::Frame* f : frames)
        for (size_t i = 0; i < f->size(); ++i)
            if (f->data()[i] != kPoison) return false;
    return true;
}

// Arms a fault on call k of `calls`: the nth call of that entry point from now.
void ArmFault(const std::vector<std::string>& calls, size_t k) {
    long nth = 0;
    for (size_t i = 0; i <= k; ++i) nth += calls[i] == calls[k];
    devsim_reset();
    devsim_trace_enable(1);
    gTracing = true;
    devsim_fault_set(calls[k].c_str(), nth, kInjected);
}

// True when the armed fault was hit; disarms and stops tracing.
bool FaultFired() {
    bool fired = false;
    const std::string status = std::to_string(kInjected);
    for (const std::string& l : devicesim_control::trace_lines()) {
        fired = fired || l.find(", fault)") != std::string::npos ||
                l.find("err=" + status) != std::string::npos;
    }
    devsim_trace_enable(0);
    gTracing = false;
    devsim_reset();
    return fired;
}

struct Totals {
    std::map<std::string, size_t> faultsPerOperation;
    void Print() const {
        size_t all = 0;
        for (const auto& [op, n] : faultsPerOperation) {
            std::printf("fault sweep: %-34s %4zu injected faults\n", op.c_str(), n);
            all += n;
        }
        std::printf("fault sweep: %zu operations, %zu injected faults\n", faultsPerOperation.size(),
                    all);
    }
};
Totals gTotals;

// ---------------------------------------------------------------------------------------------
// Frame operations: one dewarp or warp-fusion call on an instance that has already processed
// frames (as a camera process's instance has).

struct FrameOp {
    const char* name;
    bool mali;  // runs on the Mali profile (else Qualcomm)
    // Builds frames, makes the call, returns its result; the output bytes go to *out.
    std::function<int(void* handle, std::vector<uint8_t>* out, bool* slackClean)> call;
    bool fusion;
};

constexpr int kW = 256, kH = 128;

int Dewarp(void* h, gpu_platform_type_t platform, VImageFormat format, bool twoBuffers,
           std::vector<uint8_t>* outBytes, bool* slackClean) {
    const int stride = format == VIMAGE_FORMAT_P010 ? 2 * kW : kW;
    std::unique_ptr<Buffer> in, inUVPlane, out, outUVPlane;
    VImageEx din, dout;
    if (twoBuffers) {
        in.reset(new Buffer(static_cast<size_t>(stride) * kH, 1));
        inUVPlane.reset(new Buffer(static_cast<size_t>(stride) * kH / 2, 2));
        out.reset(new Buffer(static_cast<size_t>(stride) * kH, 3));
        outUVPlane.reset(new Buffer(static_cast<size_t>(stride) * kH / 2, 4));
        din = end_to_end::DescribePlanes(format, kW, kH, stride, kH, *in, *inUVPlane);
        dout = end_to_end::DescribePlanes(format, kW, kH, stride, kH, *out, *outUVPlane);
    } else {
        in.reset(new Buffer(end_to_end::FrameSize(stride, kH), 1));
        out.reset(new Buffer(end_to_end::FrameSize(stride, kH), 3));
        din = end_to_end::Describe(format, kW, kH, stride, kH, *in);
        dout = end_to_end::Describe(format, kW, kH, stride, kH, *out);
    }
    veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({5, 5}, 6.0f, 7);
    const int r = ZMCDeWarpProcess(h, &din, &dout, mesh.XPlane(), mesh.YPlane(), 0, nullptr,
                                   nullptr, platform);
    *outBytes = out->Bytes();
    if (outUVPlane) {
        const std::vector<uint8_t> uv = outUVPlane->Bytes();
        outBytes->insert(outBytes->end(), uv.begin(), uv.end());
    }
    *slackClean = reliability::SlackIsZero(out->frame) &&
                  (!outUVPlane || reliability::SlackIsZero(outUVPlane->frame));
    std::vector<const veruz::Frame*> frames{&in->frame, &out->frame};
    if (outUVPlane) frames.insert(frames.end(), {&inUVPlane->frame, &outUVPlane->frame});
    *slackClean = PoisonedFramesStayUntouched(h, frames) && *slackClean;
    return r;
}

int Fuse(void* h, gpu_platform_type_t platform, VImageFormat format, bool inPlace,
         std::vector<uint8_t>* outBytes, bool* slackClean) {
    int stride = kW;
    if (format == VIMAGE_FORMAT_P010) stride = 2 * kW;
    if (format == VIMAGE_FORMAT_PACKED10) stride = 5 * kW / 4;
    const size_t bytes = end_to_end::FrameSize(stride, kH);
    Buffer left(bytes, 11), right(bytes, 12), out(bytes, 13), other(bytes, 14);
    if (format == VIMAGE_FORMAT_P010) {
        for (Buffer* b : {&left, &right}) {
            auto* s = reinterpret_cast<uint16_t*>(b->frame.data());
            for (size_t i = 0; i < bytes / 2; ++i) s[i] &= 0x3ff;
        }
    }
    VImageEx dl = end_to_end::Describe(format, kW, kH, stride, kH, left);
    VImageEx dr = end_to_end::Describe(format, kW, kH, stride, kH, right);
    VImageEx dout = end_to_end::Describe(format, kW, kH, stride, kH, inPlace ? other : out);
    if (inPlace) {  // shares the output's memory by address: the result is copied back
        dout.plane[0] = out.frame.data();
        dout.plane[1] = out.frame.data() + static_cast<size_t>(stride) * kH;
        dl.plane[0] = dout.plane[0];
    }
    std::vector<uint8_t> maskBytes(32 * 16);
    for (size_t i = 0; i < maskBytes.size(); ++i) maskBytes[i] = static_cast<uint8_t>(i * 37);
    VImage mask{};
    mask.width = 32;
    mask.height = 16;
    mask.stride[0] = 32;
    mask.plane[0] = maskBytes.data();
    double aL[4] = {0.998, -0.035, 0.035, 0.998}, bL[2] = {3.25, -1.5};
    double aR[4] = {1.01, 0.02, -0.02, 0.99}, bR[2] = {-2.75, 4.125};
    const int r = ZMCWarpFusionProcess(h, &dl, &dr, &mask, &dout, aL, bL, aR, bR, 160, 10.5, 4.0,
                                       -6.0, 2.5, platform);
    *outBytes = out.Bytes();
    *slackClean = reliability::SlackIsZero(out.frame) && reliability::SlackIsZero(left.frame) &&
                  reliability::SlackIsZero(right.frame);
    *slackClean =
        PoisonedFramesStayUntouched(h, {&left.frame, &right.frame, &out.frame, &other.frame}) &&
        *slackClean;
    return r;
}

// clang-format off
const FrameOp kFrameOps[] = {
    {"dewarp 8-bit qualcomm", false,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Dewarp(h, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_YUV420SP, false, o, c);
     },
     false},
    {"dewarp 16-bit qualcomm", false,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Dewarp(h, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_P010, false, o, c);
     },
     false},
    {"dewarp 8-bit mtk", true,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Dewarp(h, GPU_PLATFORM_MTK, VIMAGE_FORMAT_YUV420SP, false, o, c);
     },
     false},
    {"dewarp 8-bit samsung one buffer", true,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Dewarp(h, GPU_PLATFORM_SAMSUNG, VIMAGE_FORMAT_YUV420SP_SWAPPED, false, o, c);
     },
     false},
    {"dewarp 8-bit samsung two buffers", true,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Dewarp(h, GPU_PLATFORM_SAMSUNG, VIMAGE_FORMAT_YUV420SP, true, o, c);
     },
     false},
    {"fusion 8-bit qualcomm", false,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Fuse(h, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_YUV420SP, false, o, c);
     },
     true},
    {"fusion 16-bit qualcomm", false,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Fuse(h, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_P010, false, o, c);
     },
     true},
    {"fusion 8-bit in place qualcomm", false,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Fuse(h, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_YUV420SP, true, o, c);
     },
     true},
    {"fusion 8-bit mtk", true,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Fuse(h, GPU_PLATFORM_MTK, VIMAGE_FORMAT_YUV420SP_SWAPPED, false, o, c);
     },
     true},
    {"fusion 16-bit mtk", true,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Fuse(h, GPU_PLATFORM_MTK, VIMAGE_FORMAT_P010, false, o, c);
     },
     true},
    {"fusion packed-10 mtk", true,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Fuse(h, GPU_PLATFORM_MTK, VIMAGE_FORMAT_PACKED10, false, o, c);
     },
     true},
    {"fusion packed-10 in place mtk", true,
     [](void* h, std::vector<uint8_t>* o, bool* c) {
         return Fuse(h, GPU_PLATFORM_MTK, VIMAGE_FORMAT_PACKED10, true, o, c);
     },
     true},
};
// clang-format on

// What a warp-fusion call returns when call `name` failed with kInjected: the status of every
// step is OR-ed into the result, except the final wait and the releases, whose statuses the call
// does not use.
void ExpectFusionResult(int got, const std::string& name, bool packed10) {
    if (IsRelease(name)) {
        EXPECT_EQ(got, 0);
    } else if (name == "clSetKernelArg") {
        // The 16-bit launcher returns the failed binding; the others launch anyway and the
        // runtime refuses a kernel with an argument never set. The packed-10 path runs the
        // unpack kernel twice: a failed binding on the second run keeps the first run's argument
        // and goes unnoticed (StaleKernelArgument below shows it; not a crash or leak).
        EXPECT_TRUE(got == kInjected || got == -52 || (packed10 && got == 0)) << got;
    } else if (name == "clGetKernelInfo") {
        // Kernel lookup ignores the query status: a failed query of the wanted kernel makes it
        // missing (CL_INVALID_KERNEL), one of another kernel changes nothing.
        EXPECT_TRUE(got == 0 || got == -48) << got;
    } else {
        EXPECT_EQ(got, kInjected);
    }
}

// A dewarp frame counts as processed (1) only when its mesh upload, imports, launch and wait
// succeeded; a failed release still leaves a processed frame.
void ExpectDewarpResult(int got, const std::string& name) {
    if (name == "clCreateBuffer" || name == "clImportMemoryARM" || name == "clSetKernelArg" ||
        name == "clEnqueueNDRangeKernel" || name == "clFinish" || name == "clEnqueueMapBuffer" ||
        name == "clEnqueueUnmapMemObject") {
        EXPECT_EQ(got, 0);
    } else if (name == "clGetKernelInfo") {
        // A failed query of the wanted kernel makes it missing; one of another kernel does not.
        EXPECT_TRUE(got == 0 || got == 1) << got;
    } else {
        EXPECT_EQ(got, 1);
    }
}

class FaultSweep : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Loads the runtime (the loader's first use is once per process, outside any sweep).
        ZMCDeWarpDestroy(ZMCDeWarpCreate());
    }
    static void TearDownTestSuite() { gTotals.Print(); }
    void SetUp() override {
        ASSERT_TRUE(devsim_available());
        devsim_reset();
    }
    void TearDown() override {
        devsim_fault_clear();
        devsim_trace_enable(0);
    }
    static bool Mali() { return veruz::test::OnMaliProfile(); }

    // Create, Init and one frame of `op` on a fresh instance; returns the output and destroys.
    static VImageFormat InitFormat(const FrameOp& op) {
        return std::string(op.name).find("16-bit") != std::string::npos ? VIMAGE_FORMAT_P010
                                                                        : VIMAGE_FORMAT_YUV420SP;
    }
    // One frame of `op` on a new instance; returns the output. `orphans`: objects that stay alive
    // in the runtime afterwards (other instances, leftovers of faulted releases).
    static std::vector<uint8_t> FreshRun(const FrameOp& op, int orphans) {
        void* h = ZMCDeWarpCreate();
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(ZMCDeWarpInit(h, kW, kH, kW, kH, InitFormat(op), 5, 5), 1);
        std::vector<uint8_t> out;
        bool clean = false;
        op.call(h, &out, &clean);
        EXPECT_TRUE(clean);
        ZMCDeWarpUnInit(h);
        ZMCDeWarpDestroy(h);
        EXPECT_EQ(reliability::Live("all"), orphans) << devicesim_control::live_summary();
        return out;
    }
    // An initialised instance that has run one frame of `op` (as a camera process's instance
    // has), that frame's output in *golden; null (with a failure) when it did not come up.
    static void* WarmInstance(const FrameOp& op, std::vector<uint8_t>* golden) {
        void* h = ZMCDeWarpCreate();
        bool clean = false;
        if (h == nullptr || ZMCDeWarpInit(h, kW, kH, kW, kH, InitFormat(op), 5, 5) != 1 ||
            op.call(h, golden, &clean) != (op.fusion ? 0 : 1)) {
            ADD_FAILURE() << "no warm instance";
            ZMCDeWarpDestroy(h);
            return nullptr;
        }
        return h;
    }
};

TEST_F(FaultSweep, EveryCallOfEveryFrameOperation) {
    for (const FrameOp& op : kFrameOps) {
        if (op.mali != Mali()) continue;
        SCOPED_TRACE(op.name);
        std::vector<uint8_t> golden, out;
        bool clean = false;
        const int normal = op.fusion ? 0 : 1;
        void* h = WarmInstance(op, &golden);
        ASSERT_NE(h, nullptr);
        const int liveBefore = reliability::Live("all");
        const std::vector<std::string> calls =
            TracedCalls([&] { EXPECT_EQ(op.call(h, &out, &clean), normal); });
        ASSERT_EQ(out, golden);
        ASSERT_FALSE(calls.empty());

        int leaked = 0;  // objects of this operation whose faulted release left them alive
        for (size_t k = 0; k < calls.size(); ++k) {
            SCOPED_TRACE("call " + std::to_string(k + 1) + " " + calls[k]);
            // A failed binding on an instance whose kernel ran before would launch with the
            // earlier frame's argument (see stale_argument_test.cpp); here it is swept on a new
            // instance, whose kernel has no earlier argument.
            const bool fresh = calls[k] == "clSetKernelArg";
            void* target = h;
            if (fresh) {
                target = ZMCDeWarpCreate();
                ASSERT_NE(target, nullptr);
                ZMCDeWarpInit(target, kW, kH, kW, kH, InitFormat(op), 5, 5);
            }
            ArmFault(calls, k);
            const int got = op.call(target, &out, &clean);
            EXPECT_TRUE(FaultFired());
            if (fresh) {
                ZMCDeWarpUnInit(target);
                ZMCDeWarpDestroy(target);
            }
            if (op.fusion) {
                ExpectFusionResult(got, calls[k],
                                   std::string(op.name).find("packed-10") != std::string::npos);
            } else {
                ExpectDewarpResult(got, calls[k]);
            }
            EXPECT_TRUE(clean) << "write past a frame, or after the call returned";
            if (IsRelease(calls[k])) ++leaked;
            EXPECT_EQ(reliability::Live("all"), liveBefore + leaked)
                << devicesim_control::live_summary();
            // The instance still works: the next frame is the unfaulted one.
            EXPECT_EQ(op.call(h, &out, &clean), normal);
            EXPECT_TRUE(out == golden) << "the next frame differs after the fault";
            EXPECT_TRUE(FreshRun(op, liveBefore + leaked) == golden)
                << "a new instance's frame differs after the fault";
            if (HasFailure()) return;
        }
        gTotals.faultsPerOperation[op.name] += calls.size();
        EXPECT_EQ(ZMCDeWarpUnInit(h), 1);
        EXPECT_EQ(ZMCDeWarpDestroy(h), 1);
        gOrphans += leaked;
        EXPECT_EQ(reliability::Live("all"), gOrphans) << devicesim_control::live_summary();
        EXPECT_TRUE(FreshRun(op, gOrphans) == golden);
        if (HasFailure()) return;
    }
}

// When neither the queue nor the launch's event can be waited for, the call cannot know that its
// kernel is done: it says so on standard error and keeps its frame objects alive (the device may
// still write them) until a later call's wait on the queue succeeds.
TEST_F(FaultSweep, ACallThatCannotWaitKeepsItsObjectsUntilTheQueueFinishes) {
    for (const FrameOp& op : kFrameOps) {
        if (op.mali != Mali()) continue;
        SCOPED_TRACE(op.name);
        std::vector<uint8_t> golden, out;
        bool clean = false;
        const int normal = op.fusion ? 0 : 1;
        void* h = WarmInstance(op, &golden);
        ASSERT_NE(h, nullptr);
        const int liveBefore = reliability::Live("mem");
        devsim_reset();
        devsim_fault_set("clFinish", 0, kInjected);
        devsim_fault_set("clWaitForEvents", 0, kInjected);
        testing::internal::CaptureStderr();
        const int got = op.call(h, &out, &clean);  // clears the faults once the call returned
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, op.fusion ? kInjected : 0);
        EXPECT_NE(errors.find("kept alive"), std::string::npos) << errors;
        EXPECT_GT(reliability::Live("mem"), liveBefore)
            << "released while the kernel may still run";
        EXPECT_EQ(op.call(h, &out, &clean), normal);
        EXPECT_TRUE(out == golden);
        EXPECT_EQ(reliability::Live("mem"), liveBefore) << devicesim_control::live_summary();
        EXPECT_EQ(ZMCDeWarpUnInit(h), 1);
        EXPECT_EQ(ZMCDeWarpDestroy(h), 1);
        if (HasFailure()) return;
    }
}

// Create (with the cache file in place, and without it), Init, UnInit and Destroy.
TEST_F(FaultSweep, EveryCallOfCreateInitUnInitDestroy) {
    const FrameOp& check = kFrameOps[Mali() ? 2 : 0];
    const std::vector<uint8_t> golden = FreshRun(check, gOrphans);  // leaves a cache file

    struct LifeOp {
        const char* name;
        bool removeCache;                // create: compile instead of loading the cache
        std::function<void*()> before;   // instance the operation works on (untraced)
        std::function<int(void**)> run;  // the operation
    };
    const auto created = [] { return ZMCDeWarpCreate(); };
    const auto initialised = [] {
        void* h = ZMCDeWarpCreate();
        ZMCDeWarpInit(h, kW, kH, kW, kH, VIMAGE_FORMAT_YUV420SP, 5, 5);
        return h;
    };
    const auto none = []() -> void* { return nullptr; };
    // clang-format off
    const LifeOp ops[] = {
        {"create with cache", false, none,
         [](void** h) { return (*h = ZMCDeWarpCreate()) != nullptr ? 1 : 0; }},
        {"create without cache", true, none,
         [](void** h) { return (*h = ZMCDeWarpCreate()) != nullptr ? 1 : 0; }},
        {"init", false, created,
         [](void** h) { return ZMCDeWarpInit(*h, kW, kH, kW, kH, VIMAGE_FORMAT_YUV420SP, 5, 5); }},
        {"uninit", false, initialised, [](void** h) { return ZMCDeWarpUnInit(*h); }},
        {"destroy", false, created,
         [](void** h) {
             const int r = ZMCDeWarpDestroy(*h);
             *h = nullptr;
             return r;
         }},
    };
    // clang-format on
    int& orphans = gOrphans;
    for (const LifeOp& op : ops) {
        SCOPED_TRACE(op.name);
        const bool isCreate = std::string(op.name).rfind("create", 0) == 0;
        if (op.removeCache) std::remove(kCachePath.c_str());
        void* h = op.before();
        const std::vector<std::string> calls = TracedCalls([&] { EXPECT_EQ(op.run(&h), 1); });
        ZMCDeWarpUnInit(h);
        ZMCDeWarpDestroy(h);
        ASSERT_EQ(reliability::Live("all"), orphans) << devicesim_control::live_summary();
        ASSERT_FALSE(calls.empty());

        // Engine bring-up ends with the on-device queue; a failure up to there means no instance.
        size_t bringUp = 0;
        while (bringUp < calls.size() && calls[bringUp] != "clCreateCommandQueueWithProperties")
            ++bringUp;
        // The device queries before the context choose the program's build options: a failed one
        // leaves the plain options, and the instance still comes up.
        size_t context = 0;
        while (context < calls.size() && calls[context] != "clCreateContext") ++context;
        // Without the cache, only the program set-up differs from the sweep with the cache.
        const size_t first = op.removeCache ? bringUp + 1 : 0;
        size_t swept = 0;
        for (size_t k = first; k < calls.size(); ++k) {
            SCOPED_TRACE("call " + std::to_string(k + 1) + " " + calls[k]);
            if (op.removeCache) std::remove(kCachePath.c_str());
            h = op.before();
            ArmFault(calls, k);
            const int got = op.run(&h);
            EXPECT_TRUE(FaultFired());
            ++swept;
            if (isCreate) {
                const bool optionQuery = k < context && calls[k] == "clGetDeviceInfo";
                EXPECT_EQ(got, k <= bringUp && !optionQuery ? 0 : 1);
            } else {
                EXPECT_EQ(got, 1);
            }
            if (h != nullptr) {
                ZMCDeWarpUnInit(h);
                ZMCDeWarpDestroy(h);
            }
            // A faulted release leaves exactly that one object alive (with the runtime until
            // the process ends); nothing else remains.
            if (IsRelease(calls[k])) ++orphans;
            EXPECT_EQ(reliability::Live("all"), orphans) << devicesim_control::live_summary();
            EXPECT_TRUE(FreshRun(check, orphans) == golden)
                << "a fresh instance differs after the fault";
            if (HasFailure()) return;
        }
        gTotals.faultsPerOperation[op.name] += swept;
    }
}

// ---------------------------------------------------------------------------------------------
// A failed clSetKernelArg leaves the kernel's earlier argument in place. Launchers that enqueue
// without looking at their binding statuses then run the kernel with an argument of an earlier
// launch: a buffer already released (the runtime aborts, or on a phone writes into a frame the
// camera has taken back), another frame's buffer, or an earlier frame's sizes. The sound
// behaviour: a launcher whose binding failed does not enqueue and returns the binding status.

// Index in `calls` of the clSetKernelArg that binds argument `index` of the `launch`-th launch
// (1-based) of kernel `kernel`, from the traced lines.
size_t BindingOf(const std::vector<std::string>& lines, const std::string& kernel, int launch,
                 int index) {
    int launchesSeen = 0;
    size_t bindingStart = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("clEnqueueNDRangeKernel(", 0) == 0 &&
            lines[i].find("name=" + kernel + ",") != std::string::npos) {
            if (++launchesSeen == launch) {
                for (size_t j = bindingStart; j < i; ++j)
                    if (lines[j].rfind("clSetKernelArg(", 0) == 0 &&
                        lines[j].find("index=" + std::to_string(index) + ",") != std::string::npos)
                        return j;
            }
        }
        if (lines[i].rfind("clSetKernelArg(", 0) != 0 && lines[i].rfind("clGetKernelInfo(", 0) != 0)
            bindingStart = i + 1;
    }
    return lines.size();
}

// Runs `call` with the binding found by BindingOf failing; returns the faulted run's trace.
std::vector<std::string> WithFailedBinding(const std::function<void()>& call,
                                           const std::string& kernel, int launch, int index) {
    std::vector<std::string> lines;
    devsim_reset();
    devsim_trace_enable(1);
    gTracing = true;
    call();
    lines = devicesim_control::trace_lines();
    const size_t k = BindingOf(lines, kernel, launch, index);
    EXPECT_LT(k, lines.size()) << "no such binding";
    long nth = 0;
    for (size_t i = 0; i <= k && i < lines.size(); ++i)
        nth += lines[i].rfind("clSetKernelArg(", 0) == 0;
    devsim_reset();
    devsim_fault_set("clSetKernelArg", nth, kInjected);
    call();
    lines = devicesim_control::trace_lines();
    devsim_trace_enable(0);
    gTracing = false;
    devsim_reset();
    return lines;
}

// Launches of `kernel` after its failed binding.
int LaunchesAfterFailedBinding(const std::vector<std::string>& lines, const std::string& kernel) {
    bool failed = false;
    int launches = 0;
    for (const std::string& l : lines) {
        if (l.rfind("clSetKernelArg(", 0) == 0 && l.find(", fault)") != std::string::npos)
            failed = true;
        if (failed && l.rfind("clEnqueueNDRangeKernel(", 0) == 0 &&
            l.find("name=" + kernel + ",") != std::string::npos)
            ++launches;
    }
    return launches;
}

class StaleKernelArgument : public FaultSweep {};

TEST_F(StaleKernelArgument, DewarpDoesNotLaunchAfterAFailedBinding) {
    const FrameOp& op = kFrameOps[Mali() ? 2 : 0];
    void* h = ZMCDeWarpCreate();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZMCDeWarpInit(h, kW, kH, kW, kH, VIMAGE_FORMAT_YUV420SP, 5, 5), 1);
    std::vector<uint8_t> out;
    bool clean = false;
    // A scalar argument (uInStride) of the same geometry: the stale value is harmless here, so
    // the launch that should not happen is visible without a crash.
    std::vector<int> results;  // the unfaulted frame, then the one with the failed binding
    const std::vector<std::string> lines = WithFailedBinding(
        [&] { results.push_back(op.call(h, &out, &clean)); }, "dewarp_wide_8bit_ION", 1, 1);
    EXPECT_EQ(LaunchesAfterFailedBinding(lines, "dewarp_wide_8bit_ION"), 0);
    EXPECT_EQ(results, (std::vector<int>{1, 0}));
    ZMCDeWarpUnInit(h);
    ZMCDeWarpDestroy(h);
}

TEST_F(StaleKernelArgument, EightBitFusionReportsAFailedBinding) {
    const FrameOp& op = kFrameOps[Mali() ? 8 : 5];
    void* h = ZMCDeWarpCreate();
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> out;
    bool clean = false;
    int got = 0;
    const std::vector<std::string> lines = WithFailedBinding(
        [&] { got = op.call(h, &out, &clean); }, "warpfusion_wide_8bit_ION", 1, 3);
    EXPECT_NE(got, 0) << "the call reports success after a failed binding of uWidth";
    EXPECT_EQ(LaunchesAfterFailedBinding(lines, "warpfusion_wide_8bit_ION"), 0);
    ZMCDeWarpDestroy(h);
}

TEST_F(StaleKernelArgument, Packed10RightUnpackDoesNotReuseTheLeftFrame) {
    if (!Mali()) GTEST_SKIP() << "packed-10 fusion serves MediaTek only";
    const FrameOp& op = kFrameOps[10];
    ASSERT_STREQ(op.name, "fusion packed-10 mtk");
    void* h = ZMCDeWarpCreate();
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> golden, out;
    bool clean = false;
    ASSERT_EQ(op.call(h, &golden, &clean), 0);
    int got = 0;
    // Argument 0 (srcImg) of the second unpack: the kernel still holds the left frame.
    const std::vector<std::string> lines =
        WithFailedBinding([&] { got = op.call(h, &out, &clean); }, "parsepacked10data", 2, 0);
    EXPECT_NE(got, 0) << "the call reports success; the right frame was never unpacked";
    EXPECT_EQ(LaunchesAfterFailedBinding(lines, "parsepacked10data"), 0);
    ZMCDeWarpDestroy(h);
}

// An exception inside the library (here an allocation failing in a kernel lookup) becomes the
// call's failure value at the C interface instead of ending the process.
TEST_F(FaultSweep, AnExceptionInsideTheLibraryBecomesTheFailureValue) {
    void* h = ZMCDeWarpCreate();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZMCDeWarpInit(h, kW, kH, kW, kH, VIMAGE_FORMAT_YUV420SP, 5, 5), 1);
    OpenCLEngine* engine = &static_cast<GPUPARAM*>(h)->engine;
    // The launchers' first allocation is the kernel name they look up.
    const std::function<int()> launchers[] = {
        [&] {
            return ZMCDeWarp_8bitIon(engine, nullptr, nullptr, nullptr, 0, 0, 64, 32, 64, 64, 0, 32,
                                     0, 64, 5, 5, 0, 0, GPU_PLATFORM_QUALCOMM, 0, nullptr);
        },
        [&] {
            return ZMCWarpFusion_16bitIon(engine, nullptr, nullptr, nullptr, nullptr, 64, 32, 64,
                                          64, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 128, 0, 0, 0, 0,
                                          8, 8, 8, GPU_PLATFORM_MTK, 0, 0, nullptr);
        },
        [&] {
            return ZMCSavePacked10Data(engine, nullptr, nullptr, 64, 32, 80, 128, GPU_PLATFORM_MTK,
                                       nullptr);
        },
    };
    for (const auto& launch : launchers) {
        gFailAllocations = 1;
        const int got = launch();
        gFailAllocations = 0;
        EXPECT_EQ(got, CL_OUT_OF_HOST_MEMORY);
    }
    // Through a whole frame: the first, second, ... allocation of the call fails.
    const gpu_platform_type_t platform = reliability::FramePlatform();
    Buffer in(end_to_end::FrameSize(kW, kH), 5), out(end_to_end::FrameSize(kW, kH), 6);
    VImageEx din = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, in);
    VImageEx dout = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, out);
    const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({5, 5}, 2.0f, 3);
    std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
    const auto frame = [&] {
        return ZMCDeWarpProcess(h, &din, &dout, mx.data(), my.data(), 0, nullptr, nullptr,
                                platform);
    };
    ASSERT_EQ(frame(), 1);
    const std::vector<uint8_t> golden = out.Bytes();
    const int liveBefore = reliability::Live("mem");  // the mesh buffer and earlier sweeps' orphans
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        gFailAllocations = failing;
        const int got = frame();
        gFailAllocations = 0;
        EXPECT_TRUE(got == 0 || got == 1) << got;
        EXPECT_EQ(reliability::Live("mem"), liveBefore) << devicesim_control::live_summary();
        EXPECT_EQ(frame(), 1);
        EXPECT_TRUE(out.Bytes() == golden);
        EXPECT_TRUE(reliability::SlackIsZero(out.frame));
    }
    EXPECT_EQ(ZMCDeWarpUnInit(h), 1);
    EXPECT_EQ(ZMCDeWarpDestroy(h), 1);
}

}  // namespace
