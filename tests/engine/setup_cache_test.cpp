// The kernel program set-up and its binary cache file (VERUZ_CACHE_DIR of this build): first set-up
// compiles and writes the file, later set-ups load it, any file that does not fit the device is
// rebuilt and rewritten, and an unwritable cache directory costs a compile and a message only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OpenCLEngine.h"
#include "VERUZLibInterface.h"
#include "engine_test_util.h"

extern "C" const char gkernelSource[];

namespace {

using enginetest::CaptureStdout;
using enginetest::CountCalls;
using enginetest::Exists;
using enginetest::ReadFile;
using enginetest::Traced;
using enginetest::WriteFile;

const std::string kCacheDir = VERUZ_TEST_CACHE_DIR;  // ends in "/"
const std::string kCachePath = kCacheDir + "GPUWarpKernel.bin";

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
        EXPECT_EQ(devsim_live_count("all"), 0) << devsim_ctl::live_summary();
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
    void ExpectValidCacheFile() {
        const std::string file = ReadFile(kCachePath);
        ASSERT_GT(file.size(), 110u);
        EXPECT_EQ(file.substr(0, 100), versionField);
        EXPECT_EQ(file.substr(100, 10), std::string("3.3.1\0\0\0\0\0", 10));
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
    const Case cases[] = {
        {"other device version", otherVersion},
        {"other format tag", otherTag},
        {"shorter than the header", valid.substr(0, 109)},
        {"empty", ""},
        {"header without binary", valid.substr(0, 110)},
        {"right header, corrupted binary", corruptBinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kCachePath, c.file);
        std::vector<std::string> lines;
        std::string out;
        SetUpFresh(&lines, &out);
        EXPECT_EQ(out, "");
        EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 1);
        ExpectValidCacheFile();
    }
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
    EXPECT_EQ(devsim_live_count("all"), 0) << devsim_ctl::live_summary();
}

}  // namespace
