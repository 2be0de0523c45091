// The kernel program set-up and its binary cache file (VERUZ_CACHE_DIR of this build): first set-up
// compiles and writes the file, later set-ups load it, any file that does not fit the device is
// rebuilt and rewritten, and an unwritable cache directory costs a compile and a message only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "clruntime/OpenclSymbols.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/files.h"

extern "C" const char gkernelSource[];

namespace {

using engine_test::CountCalls;
using engine_test::Traced;
using veruz::test::CaptureStdout;
using veruz::test::Exists;
using veruz::test::ReadFile;
using veruz::test::WriteFile;

const std::string kCacheDir = VERUZ_TEST_CACHE_DIR;  // ends in "/"
const std::string kCachePath = kCacheDir + "GPUWarpKernel.bin";
const std::string kDigestPath = kCachePath + ".digest";

std::string Parent(const std::string& dirWithSlash) {
    return dirWithSlash.substr(0, dirWithSlash.size() - 1);
}

class Setup : public ::testing::Test {
  protected:
    void SetUp() override {
        // These tests replace and remove the cache directory: only ever one in the build tree.
        const char* build = std::getenv("VERUZ_BUILD_DIR");
        if (build == nullptr || kCacheDir.rfind(std::string(build) + "/", 0) != 0) {
            GTEST_SKIP() << "cache directory " << kCacheDir << " is not in the build tree";
        }
        inBuildTree = true;
        devsim_reset();
        RestoreCacheDir();
        std::remove(kCachePath.c_str());
        std::remove(kDigestPath.c_str());
        ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
        char version[100] = {};
        clGetDeviceInfo(engine.device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);
        versionField.assign(version, sizeof(version));
    }
    void TearDown() override {
        devsim_fault_clear();
        EXPECT_EQ(ZMCGPUCVUnInit(&engine), 0);
        if (!inBuildTree) return;
        RestoreCacheDir();
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }
    // Undoes a test that put a regular file where the cache directory belongs.
    static void RestoreCacheDir() {
        struct stat st;
        if (::stat(Parent(kCacheDir).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::remove(Parent(kCacheDir).c_str());
        }
        const std::string command = "mkdir -p '" + kCacheDir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // One set-up on a fresh engine; returns the trace and the standard output.
    void SetUpFresh(std::vector<std::string>* lines, std::string* out) {
        OpenCLEngine other;
        ASSERT_TRUE(other.Init(0, nullptr, nullptr));
        *out =
            CaptureStdout([&] { *lines = Traced([&] { EXPECT_EQ(ZMCGPUCVLIBInit(&other), 0); }); });
        EXPECT_NE(other.FindKernel("Dummy_Kernel"), nullptr);
        EXPECT_EQ(ZMCGPUCVUnInit(&other), 0);
    }
    // The cache file in its format, and beside it a digest file naming its length.
    void ExpectValidCacheFile() {
        const std::string file = ReadFile(kCachePath);
        ASSERT_GT(file.size(), 110u);
        EXPECT_EQ(file.substr(0, 100), versionField);
        EXPECT_EQ(file.substr(100, 10), std::string("3.3.1\0\0\0\0\0", 10));
        const std::string digest = ReadFile(kDigestPath);
        ASSERT_EQ(digest.size(), 32u);
        EXPECT_EQ(digest.substr(0, 8), "VZDIGST1");
        uint64_t length = 0;
        for (size_t i = 8; i-- > 0;)
            length = (length << 8) | static_cast<unsigned char>(digest[8 + i]);
        EXPECT_EQ(length, file.size());
    }
    OpenCLEngine engine;
    std::string versionField;
    bool inBuildTree = false;
};

TEST_F(Setup, FirstSetupCompilesAndWritesTheCacheAndTheNextLoadsIt) {
    std::vector<std::string> lines;
    std::string out;
    out = CaptureStdout([&] { lines = Traced([&] { EXPECT_EQ(ZMCGPUCVLIBInit(&engine), 0); }); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 1);
    EXPECT_NE(engine.FindKernel("Dummy_Kernel"), nullptr);
    ExpectValidCacheFile();

    size_t binarySize = 0;
    clGetProgramInfo(engine.program, CL_PROGRAM_BINARY_SIZES, sizeof(binarySize), &binarySize,
                     nullptr);
    const std::string written = ReadFile(kCachePath);
    EXPECT_EQ(written.size(), 110 + binarySize);
    EXPECT_EQ(written.substr(0, 100).c_str(),
              std::string(reinterpret_cast<const char*>(OpenCLEngine::_device_infos[1].value)))
        << "the header holds the catalogue's device version";

    SetUpFresh(&lines, &out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 0);
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithBinary"), 1);
    EXPECT_EQ(ReadFile(kCachePath), written) << "a load leaves the file alone";
}

// Every file that does not fit is rebuilt from source, silently, and replaced by a valid one.
TEST_F(Setup, CacheFilesThatDoNotFitAreRebuiltAndRewritten) {
    ASSERT_EQ(ZMCGPUCVLIBInit(&engine), 0);
    const std::string valid = ReadFile(kCachePath);
    const std::string validDigest = ReadFile(kDigestPath);
    ASSERT_GT(valid.size(), 110u);

    std::string otherVersion = valid;
    otherVersion.replace(0, 100, std::string(100, '\0'));
    otherVersion.replace(0, 22, "OpenCL 2.0 other-gpu 1");
    std::string otherTag = valid;
    otherTag.replace(100, 5, "3.3.0");
    std::string corruptBinary = valid.substr(0, 110) + std::string(valid.size() - 110, '\x5a');
    struct Case {
        const char* what;
        std::string file;
    };
    // clang-format off
    const Case cases[] = {
        {"other device version", otherVersion},
        {"other format tag", otherTag},
        {"shorter than the header", valid.substr(0, 109)},
        {"empty", ""},
        {"header without binary", valid.substr(0, 110)},
        {"right header, corrupted binary", corruptBinary},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kCachePath, c.file);
        WriteFile(kDigestPath, validDigest);
        std::vector<std::string> lines;
        std::string out;
        SetUpFresh(&lines, &out);
        EXPECT_EQ(out, "");
        EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 1);
        ExpectValidCacheFile();
    }
}

// The cache file is used only when its digest file vouches for exactly its bytes: a binary torn
// by a crash before its data reached the disk, a stale digest, or none at all is rebuilt, and both
// files are rewritten. A valid pair loads without compiling.
TEST_F(Setup, CacheFileWithoutAMatchingDigestIsRebuilt) {
    ASSERT_EQ(ZMCGPUCVLIBInit(&engine), 0);
    const std::string valid = ReadFile(kCachePath);
    const std::string validDigest = ReadFile(kDigestPath);
    ASSERT_GT(valid.size(), 1000u);
    const size_t half = 110 + (valid.size() - 110) / 2;
    std::string zeroTail = valid;
    std::fill(zeroTail.begin() + static_cast<std::ptrdiff_t>(half), zeroTail.end(), '\0');
    std::string flipped = validDigest;
    flipped[31] = static_cast<char>(flipped[31] ^ 0x40);  // the program digest
    struct Case {
        const char* what;
        std::string file;
        const char* digest;  // null: no digest file
        bool compiles;
    };
    // clang-format off
    const Case cases[] = {
        {"valid pair", valid, validDigest.c_str(), false},
        {"no digest file (a file of an earlier version)", valid, nullptr, true},
        {"binary cut short, old digest", valid.substr(0, half), validDigest.c_str(), true},
        {"zero tail, old digest", zeroTail, validDigest.c_str(), true},
        {"digest of another program", valid, flipped.c_str(), true},
        {"digest torn", valid, nullptr, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kCachePath, c.file);
        std::remove(kDigestPath.c_str());
        if (c.digest != nullptr) WriteFile(kDigestPath, std::string(c.digest, 32));
        if (std::string(c.what) == "digest torn") WriteFile(kDigestPath, validDigest.substr(0, 20));
        std::vector<std::string> lines;
        std::string out;
        SetUpFresh(&lines, &out);
        EXPECT_EQ(out, "");
        EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), c.compiles ? 1 : 0);
        EXPECT_EQ(CountCalls(lines, "clCreateProgramWithBinary"), c.compiles ? 0 : 1)
            << "a file without its digest never reaches the runtime";
        ExpectValidCacheFile();
        EXPECT_EQ(ReadFile(kDigestPath).size(), 32u);
    }
}

// A binary that the runtime loads but that lacks a kernel of the program is rebuilt.
TEST_F(Setup, LoadedProgramMissingAKernelIsRebuilt) {
    ASSERT_EQ(ZMCGPUCVLIBInit(&engine), 0);
    // Every kernel the program text defines, written out here.
    for (const char* name :
         {"dewarp_filterV1", "dewarp_filter_16bitV1", "dewarp_filter_SamsungION",
          "dewarp_filter_8bit_ION", "dewarp_filter_16bit_ION", "dewarp_wide_8bit_ION",
          "dewarp_wide_16bit_ION", "Dummy_Kernel", "warpfusion_8bit_ION", "parsepacked10data",
          "savepacked10data", "warpfusion_16bit_ION", "warpfusion_wide_8bit_ION"}) {
        EXPECT_NE(engine.FindKernel(name), nullptr) << name;
    }
    // The next load's kernel creation yields one kernel fewer than the program holds.
    OpenCLEngine other;
    ASSERT_TRUE(other.Init(0, nullptr, nullptr));
    std::vector<std::string> lines;
    using CreateFn = decltype(::clCreateKernelsInProgram)*;
    static CreateFn real;
    const CreateFn realCreate = tarnGpuBase::OpenclSymbols::get().clCreateKernelsInProgram;
    real = realCreate;
    tarnGpuBase::OpenclSymbols::get().clCreateKernelsInProgram =
        [](cl_program program, cl_uint count, cl_kernel* kernels, cl_uint* countRet) -> cl_int {
        // Hide the last kernel of every program (the rebuild's too: only the calls count here).
        cl_uint all = 0;
        cl_int status = real(program, 0, nullptr, &all);
        if (status != CL_SUCCESS) return status;
        if (kernels == nullptr) {
            if (countRet != nullptr) *countRet = all - 1;
            return CL_SUCCESS;
        }
        std::vector<cl_kernel> every(all);
        status = real(program, all, every.data(), nullptr);
        if (status != CL_SUCCESS) return status;
        for (cl_uint i = 0; i < all; ++i) {
            if (i < count && i + 1 < all) {
                kernels[i] = every[i];
            } else {
                clReleaseKernel(every[i]);
            }
        }
        return CL_SUCCESS;
    };
    lines = Traced([&] { EXPECT_EQ(ZMCGPUCVLIBInit(&other), 0); });
    tarnGpuBase::OpenclSymbols::get().clCreateKernelsInProgram = realCreate;
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithBinary"), 1);
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 1)
        << "the loaded program lacked a kernel";
    EXPECT_EQ(ZMCGPUCVUnInit(&other), 0);
}

// Root writes into read-only directories, so the cache directory is made impossible instead: a
// regular file stands where the directory belongs.
TEST_F(Setup, UnusableCacheDirectoryCostsACompileAndAMessage) {
    const std::string command = "rm -rf '" + Parent(kCacheDir) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    WriteFile(Parent(kCacheDir), "not a directory");
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> lines;
        std::string out;
        SetUpFresh(&lines, &out);
        EXPECT_EQ(out, "Save bin to " + kCachePath + " error!\n");
        EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 1) << "every set-up compiles";
    }
    // The kernels work: run the embedded program's empty kernel.
    ASSERT_EQ(ZMCGPUCVLIBInit(&engine), 0);
    cl_kernel dummy = engine.FindKernel("Dummy_Kernel");
    ASSERT_NE(dummy, nullptr);
    const size_t global = 1;
    EXPECT_EQ(clEnqueueNDRangeKernel(engine.queue, dummy, 1, nullptr, &global, nullptr, 0, nullptr,
                                     nullptr),
              CL_SUCCESS);
    EXPECT_EQ(clFinish(engine.queue), CL_SUCCESS);
}

TEST_F(Setup, ReadOnlyCacheDirectoryCostsACompileAndAMessage) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    ASSERT_EQ(::chmod(kCacheDir.c_str(), 0555), 0);
    std::vector<std::string> lines;
    std::string out;
    SetUpFresh(&lines, &out);
    ::chmod(kCacheDir.c_str(), 0755);
    EXPECT_EQ(out, "Save bin to " + kCachePath + " error!\n");
    EXPECT_FALSE(Exists(kCachePath));
}

TEST_F(Setup, FailedCompilationPrintsTheBuildText) {
    devsim_fault_set("clBuildProgram", 0, CL_BUILD_PROGRAM_FAILURE);
    std::string out = CaptureStdout([&] { EXPECT_EQ(ZMCGPUCVLIBInit(&engine), 0); });
    devsim_fault_clear();
    EXPECT_NE(out.find("Build Programe Error!\n"), std::string::npos) << out;
    EXPECT_EQ(engine.FindKernel("Dummy_Kernel"), nullptr);
    EXPECT_FALSE(Exists(kCachePath));
}

TEST_F(Setup, UnInitReleasesEverything) {
    ASSERT_EQ(ZMCGPUCVLIBInit(&engine), 0);
    EXPECT_GT(devsim_live_count("kernel"), 0);
    EXPECT_EQ(ZMCGPUCVUnInit(&engine), 0);
    EXPECT_EQ(engine.context, nullptr);
    EXPECT_TRUE(engine.kernels.empty());
    EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
}

}  // namespace
