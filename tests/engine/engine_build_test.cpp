// Program builds on the engine: source texts, source files, a source directory, program binaries,
// the kernel list they leave, and the binary cache file a source build writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"
#include "GPUEng/OpenCLEngine.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/files.h"
#include "tests/support/sim_profile.h"

namespace {

using engine_test::CountCalls;
using engine_test::Traced;
using veruz::test::CaptureStdout;
using veruz::test::Exists;
using veruz::test::ReadFile;
using veruz::test::ScratchDir;
using veruz::test::WriteFile;

// The two kernels write different values, so reading a buffer back shows which one ran: alpha
// leaves 1, beta leaves 2. Most tests below build this text and then look both names up.
const char kTwoKernels[] =
    "__kernel void alpha(__global int* a) { a[get_global_id(0)] = 1; }\n"
    "__kernel void beta(__global int* a) { a[get_global_id(0)] = 2; }\n";
// The undeclared identifier makes the compiler fail, and its name is what the failed-build test
// looks for in the compiler log.
const char kBroken[] = "__kernel void broken(__global int* a) { a[0] = undeclared_name; }\n";

// Every test starts with an engine that is already up on a reset runtime and must end with no live
// OpenCL object. The live count is not limited to the fixture's engine, so a test that creates a
// buffer or a second engine has to release it before it returns.
class EngineBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        devsim_reset();
        ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
    }
    void TearDown() override {
        // Faults go first, so one still armed after an ASSERT that left the test early cannot
        // disturb Release.
        devsim_fault_clear();
        engine.Release();
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }
    std::string DeviceVersionField() {
        char version[100] = {};
        clGetDeviceInfo(engine.device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);
        // Keeps all 100 bytes, the zeros after the text included, because the cache header stores
        // the version as a fixed-width field. A string built from the pointer alone would stop at
        // the first NUL and not match it.
        return std::string(version, sizeof(version));
    }
    // Asks for the size first, then for the bytes. Reading one size_t and passing one pointer fits
    // a program built for a single device. If the size query fails, size stays 0 and the result is
    // empty.
    std::string ProgramBinary() {
        size_t size = 0;
        clGetProgramInfo(engine.program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
        std::string binary(size, '\0');
        char* pointer = &binary[0];
        // CL_PROGRAM_BINARIES fills an array of pointers, one per device. The size given is
        // therefore that of one pointer, not of the binary, and the runtime writes through it into
        // the string.
        clGetProgramInfo(engine.program, CL_PROGRAM_BINARIES, sizeof(pointer), &pointer, nullptr);
        return binary;
    }
    OpenCLEngine engine;
};

TEST_F(EngineBuild, EmptyBinPathBuildsAndWritesNoFile) {
    std::vector<std::string> lines;
    bool ok = false;
    lines = Traced([&] { ok = engine.CompileSourceFromCode({kTwoKernels}, ""); });
    EXPECT_TRUE(ok) << engine.errorText;
    EXPECT_NE(engine.FindKernel("alpha"), nullptr);
    EXPECT_NE(engine.FindKernel("beta"), nullptr);
    EXPECT_EQ(CountCalls(lines, "clGetProgramInfo"), 0) << "no binary fetched for a cache file";
}

TEST_F(EngineBuild, CacheFileIsHeaderPlusTheProgramBinary) {
    const std::string path = ScratchDir("format") + "/GPUWarpKernel.bin";
    ASSERT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, path)) << engine.errorText;
    const std::string file = ReadFile(path);
    const std::string binary = ProgramBinary();
    ASSERT_FALSE(binary.empty());
    // The header is 110 bytes: 100 for the device version text and 10 for the format version
    // checked below. A binary of 5000 bytes would give a file of 5110.
    ASSERT_EQ(file.size(), 110 + binary.size());
    EXPECT_EQ(file.substr(0, 100), DeviceVersionField());
    EXPECT_NE(file[0], '\0') << "the version text is present";
    // The explicit length is needed because the literal holds NULs: 5 characters of text plus 5
    // zeros fill the 10-byte field.
    EXPECT_EQ(file.substr(100, 10), std::string("3.3.1\0\0\0\0\0", 10));
    // Compared as a bool, so a mismatch does not print the raw binary into the test output.
    EXPECT_TRUE(file.compare(110, std::string::npos, binary) == 0);
}

// Saving comes after the build, so false here does not mean that nothing was built: the program
// and its kernels are in place, and only the file is lacking.
TEST_F(EngineBuild, UnwritableBinPathFailsButKeepsTheNewKernels) {
    const std::string dir = ScratchDir("unwritable");
    // A path under a regular file: its "directory" cannot exist, also for root.
    WriteFile(dir + "/plain", "x");
    for (const std::string& path :
         {dir + "/missing/GPUWarpKernel.bin", dir + "/plain/GPUWarpKernel.bin"}) {
        EXPECT_FALSE(engine.CompileSourceFromCode({kTwoKernels}, path));
        EXPECT_EQ(engine.errorText, "Save bin to " + path + " error!");
        EXPECT_NE(engine.program, nullptr);
        EXPECT_NE(engine.FindKernel("alpha"), nullptr);
        EXPECT_NE(engine.FindKernel("beta"), nullptr);
    }
}

TEST_F(EngineBuild, FailedCompilationKeepsThePreviousKernelsAndLeavesTheLog) {
    ASSERT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, ""));
    cl_kernel alpha = engine.FindKernel("alpha");
    // Starts as the opposite of the expected result, so the check below passes only if the call
    // really returned false.
    bool ok = true;
    const std::string out =
        CaptureStdout([&] { ok = engine.CompileSourceFromCode({kBroken}, ""); });
    EXPECT_FALSE(ok);
    const std::string prefix = "Build Programe Error!\n";
    ASSERT_EQ(engine.errorText.compare(0, prefix.size(), prefix), 0) << engine.errorText;
    EXPECT_NE(engine.errorText.find("undeclared_name"), std::string::npos)
        << "compiler log appended";
    EXPECT_NE(out.find("OpenCL returned error: -11 (CL_BUILD_PROGRAM_FAILURE)"), std::string::npos)
        << out;
    EXPECT_NE(engine.program, nullptr) << "the failed program stays";
    // Comparing handles, not just looking for the name, shows that the old kernel objects were
    // kept and not created again.
    EXPECT_EQ(engine.FindKernel("alpha"), alpha);
    EXPECT_EQ(engine.FindKernel("broken"), nullptr);
    // The kernels still run although their program was dropped.
    cl_int status = CL_SUCCESS;
    cl_mem buffer =
        clCreateBuffer(engine.context, CL_MEM_READ_WRITE, 4 * sizeof(cl_int), nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(alpha, 0, sizeof(buffer), &buffer), CL_SUCCESS);
    const size_t global = 4;
    ASSERT_EQ(clEnqueueNDRangeKernel(engine.queue, alpha, 1, nullptr, &global, nullptr, 0, nullptr,
                                     nullptr),
              CL_SUCCESS);
    cl_int values[4] = {};
    // The blocking read on the in-order host queue returns only after the kernel enqueued before
    // it has finished, so values is complete here.
    ASSERT_EQ(clEnqueueReadBuffer(engine.queue, buffer, CL_TRUE, 0, sizeof(values), values, 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    // Item 3 is the last of the four work items. The array starts at 0, so a 1 shows that alpha
    // ran over the whole range.
    EXPECT_EQ(values[3], 1);
    clReleaseMemObject(buffer);
}

TEST_F(EngineBuild, SourceFilesBuildAsOneProgramAndAMissingFileIsNamed) {
    const std::string dir = ScratchDir("files");
    WriteFile(dir + "/a.cl", "__kernel void from_a(__global int* p) { p[0] = 1; }\n");
    WriteFile(dir + "/c.cl", "__kernel void from_c(__global int* p) { p[0] = 3; }\n");
    ASSERT_TRUE(engine.CompileSource(std::vector<std::string>{dir + "/a.cl", dir + "/c.cl"}, ""))
        << engine.errorText;
    EXPECT_NE(engine.FindKernel("from_a"), nullptr);
    EXPECT_NE(engine.FindKernel("from_c"), nullptr);

    const std::string missing = dir + "/b.cl";
    bool ok = true;
    const std::vector<std::string> lines = Traced([&] {
        // The unreadable file stands between two good ones. Since no program is created, the files
        // are all read before the runtime is asked for anything.
        ok = engine.CompileSource(std::vector<std::string>{dir + "/a.cl", missing, dir + "/c.cl"},
                                  "");
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(engine.errorText, "Open file " + missing + " error!");
    // Unlike a failed compilation, which leaves the failed program in place, a file that cannot be
    // read leaves no program at all.
    EXPECT_EQ(engine.program, nullptr);
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 0);
    EXPECT_NE(engine.FindKernel("from_a"), nullptr) << "kernels of the earlier build stay";

    EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{}, ""));
    EXPECT_EQ(engine.errorText, "No OpenCL source file!");
}

TEST_F(EngineBuild, DirectoryBuildTakesOnlyClFilesAndPrintsTheirNames) {
    const std::string dir = ScratchDir("directory");
    WriteFile(dir + "/a.cl", "__kernel void from_a(__global int* p) { p[0] = 1; }\n");
    // Holds ".cl" in the middle of its name but does not end in it, so a plain substring search
    // would wrongly take it.
    WriteFile(dir + "/kernel.cl.bak", "__kernel void from_bak(__global int* p) { p[0] = 2; }\n");
    WriteFile(dir + "/x.c", "__kernel void from_c(__global int* p) { p[0] = 3; }\n");
    // If this file were taken, the build would fail, so the successful result below also shows
    // that it was skipped.
    WriteFile(dir + "/.cl", "this would not compile\n");  // too short a name
    bool ok = false;
    const std::string out = CaptureStdout([&] { ok = engine.CompileSource(dir, "ignored", ""); });
    EXPECT_TRUE(ok) << engine.errorText;
    EXPECT_EQ(out, "a.cl\n");
    EXPECT_NE(engine.FindKernel("from_a"), nullptr);
    EXPECT_EQ(engine.FindKernel("from_bak"), nullptr);
    EXPECT_EQ(engine.FindKernel("from_c"), nullptr);

    std::string missingOut =
        CaptureStdout([&] { ok = engine.CompileSource(dir + "/nope", "", ""); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(engine.errorText, "No OpenCL source file!");
    EXPECT_EQ(missingOut, "");
}

TEST_F(EngineBuild, BinaryLoadsFromMemoryAndFromAFile) {
    const std::string dir = ScratchDir("binary");
    const std::string cachePath = dir + "/GPUWarpKernel.bin";
    ASSERT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, cachePath)) << engine.errorText;
    const std::string file = ReadFile(cachePath);
    // Checked before the cut: substr throws when its start lies past the end, and a file of
    // exactly 110 bytes would leave an empty binary.
    ASSERT_GT(file.size(), 110u);
    const std::string binary = file.substr(110);

    // A second engine that has never compiled anything, so any kernel it finds can only come from
    // the binary.
    OpenCLEngine loader;
    ASSERT_TRUE(loader.Init(0, nullptr, nullptr));
    bool ok = false;
    std::vector<std::string> lines =
        Traced([&] { ok = loader.LoadBin(binary.data(), static_cast<int>(binary.size())); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithSource"), 0);
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithBinary"), 1);
    EXPECT_NE(loader.FindKernel("alpha"), nullptr);
    EXPECT_NE(loader.FindKernel("beta"), nullptr);
    EXPECT_TRUE(loader.kernelMap.empty()) << "only a load from a file path fills the map";

    // Written without the 110-byte header, because a load from a path hands the runtime the file's
    // whole content.
    WriteFile(dir + "/pure.bin", binary);
    EXPECT_TRUE(loader.LoadBin(dir + "/pure.bin"));
    ASSERT_EQ(loader.kernelMap.size(), 2u);
    EXPECT_EQ(loader.kernelMap.at("alpha"), loader.FindKernel("alpha"));
    EXPECT_EQ(loader.kernelMap.at("beta"), loader.FindKernel("beta"));
    // The fixture releases only its own engine, while its live count would include this one's
    // objects.
    loader.Release();
}

TEST_F(EngineBuild, BadBinariesFailWithoutTouchingTheErrorText) {
    const std::string dir = ScratchDir("badbinary");
    const std::string cachePath = dir + "/GPUWarpKernel.bin";
    ASSERT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, cachePath));
    const std::string file = ReadFile(cachePath);
    // A marker text the engine does not write itself: finding it unchanged shows that a failed
    // load neither sets nor clears the error text.
    engine.errorText = "sentinel";

    // A cache file path: its header is part of what the runtime is given.
    bool ok = true;
    std::vector<std::string> lines = Traced([&] { ok = engine.LoadBin(cachePath); });
    bool sawWholeFile = false;
    for (const std::string& line : lines) {
        if (line.rfind("clCreateProgramWithBinary(", 0) == 0) {
            // The traced call shows the binary length in decimal. Finding the full file size there
            // means the 110 header bytes were passed along, which is why this load fails.
            sawWholeFile = line.find(std::to_string(file.size())) != std::string::npos;
        }
    }
    EXPECT_TRUE(sawWholeFile) << "binary length is the file's length " << file.size();
    EXPECT_FALSE(ok);
    EXPECT_EQ(engine.errorText, "sentinel");

    const std::string garbage(4096, '\x37');
    EXPECT_FALSE(engine.LoadBin(garbage.data(), static_cast<int>(garbage.size())));
    EXPECT_EQ(engine.errorText, "sentinel");
    EXPECT_FALSE(engine.LoadBin(dir + "/absent.bin"));
    EXPECT_EQ(engine.errorText, "sentinel");

    // A negative length never reaches the runtime.
    lines = Traced([&] { ok = engine.LoadBin(garbage.data(), -5); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(CountCalls(lines, "clCreateProgramWithBinary"), 0);
    EXPECT_EQ(engine.errorText, "sentinel");
}

// The same failure is judged differently by the two paths: a source build still returns true with
// an empty kernel list, while a binary load returns false and sets an error text.
TEST_F(EngineBuild, KernelCreationFailureEmptiesTheListAndFailsOnlyTheBinaryLoad) {
    ASSERT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, ""));
    const std::string binary = ProgramBinary();
    // The function is called twice per build, first to count the kernels and then to create them,
    // so the fault is set on call 2.
    devsim_fault_set("clCreateKernelsInProgram", 2, CL_OUT_OF_HOST_MEMORY);  // the creating call
    EXPECT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, ""));
    EXPECT_TRUE(engine.kernels.empty());
    devsim_fault_clear();

    // Cleared so that the text checked below can only come from the binary load.
    engine.errorText.clear();
    devsim_fault_set("clCreateKernelsInProgram", 2, CL_OUT_OF_HOST_MEMORY);
    EXPECT_FALSE(engine.LoadBin(binary.data(), static_cast<int>(binary.size())));
    EXPECT_EQ(engine.errorText, "Create Kernels Error!");
    EXPECT_TRUE(engine.kernels.empty());
}

// A program with no kernels is not treated like a failed creation: the list from the build before
// stays, with the same handles, where a failed creation empties it.
TEST_F(EngineBuild, ProgramWithoutKernelsKeepsTheOldList) {
    ASSERT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, ""));
    cl_kernel alpha = engine.FindKernel("alpha");
    ASSERT_TRUE(engine.CompileSourceFromCode({"int helper(int x) { return x + 1; }\n"}, ""));
    EXPECT_EQ(engine.FindKernel("alpha"), alpha);
}

// The build itself succeeds and only reading the binary back fails. The caller gets the same text
// as for an unwritable path, and no empty or header-only file is left behind.
TEST_F(EngineBuild, FailedBinaryQueryWritesNoCacheFile) {
    const std::string path = ScratchDir("noquery") + "/GPUWarpKernel.bin";
    devsim_fault_set("clGetProgramInfo", 0, CL_OUT_OF_RESOURCES);
    EXPECT_FALSE(engine.CompileSourceFromCode({kTwoKernels}, path));
    devsim_fault_clear();
    EXPECT_EQ(engine.errorText, "Save bin to " + path + " error!");
    EXPECT_FALSE(Exists(path));
    EXPECT_NE(engine.FindKernel("alpha"), nullptr);
}

// Readers of the cache file see the old file or the new one, never a partial one: every file a
// reader sees has a valid header and the full length of one of the files the writer wrote.
TEST_F(EngineBuild, ConcurrentReaderNeverSeesAPartialCacheFile) {
    const std::string path = ScratchDir("concurrent") + "/GPUWarpKernel.bin";
    ASSERT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, path));
    // The first file's size is recorded before the reader starts, since the reader may see that
    // file before the loop replaces it.
    std::set<size_t> written{ReadFile(path).size()};
    char version[veruz::kCacheVersionFieldSize] = {};
    clGetDeviceInfo(engine.device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, badHeaders{0};
    // A plain set without a lock: only the reader thread touches it until join, and the main
    // thread looks at it afterwards.
    std::set<size_t> seenSizes;
    std::thread reader([&] {
        while (!done.load()) {
            const std::string seen = ReadFile(path);
            ++reads;
            // Every size is kept, even for a read with a bad header. An empty read would add 0,
            // which no written file can have with its 110-byte header, so it would fail the last
            // check.
            seenSizes.insert(seen.size());
            if (!veruz::CacheHeaderMatches(reinterpret_cast<const unsigned char*>(seen.data()),
                                           seen.size(), version)) {
                ++badHeaders;
            }
        }
    });
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(engine.CompileSourceFromCode({kTwoKernels}, path));
        // Taken from the program just built rather than assumed constant, because a rebuild may
        // give a binary of another length.
        written.insert(110 + ProgramBinary().size());
    }
    done = true;
    // Joining comes before any result is read; it is also what makes the unlocked set usable here.
    reader.join();
    // Without at least one read, the checks on headers and sizes would pass without having tested
    // anything.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(badHeaders.load(), 0) << "of " << reads.load() << " reads";
    for (size_t size : seenSizes) EXPECT_EQ(written.count(size), 1u) << "partial file of " << size;
}

// Building after Release must end in an ordinary error and not a crash. TearDown then releases the
// engine a second time.
TEST_F(EngineBuild, ReleasedEngineFailsAtItsFirstOpenCLCall) {
    engine.Release();
    bool ok = true;
    const std::string out =
        CaptureStdout([&] { ok = engine.CompileSourceFromCode({kTwoKernels}, ""); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(engine.errorText, "Create Programe With Source error!");
    // The printed error line names the engine's source file followed by an opening parenthesis, so
    // the failing call can be located.
    EXPECT_NE(out.find("GPUEng/OpenCLEngine.cpp("), std::string::npos) << out;
}

TEST_F(EngineBuild, ModulePathIsTheExecutablesDirectory) {
    const std::string path = engine.GetModulePath();
    ASSERT_FALSE(path.empty());
    // The closing slash lets a caller append a file name directly, as the last check does.
    EXPECT_EQ(path.back(), '/');
    EXPECT_EQ(path.front(), '/');
    // Looks for this test program itself, whose file name ends in the name of the emulated
    // profile, to show that the directory is the real one and not merely well formed.
    EXPECT_TRUE(Exists(path + "test_engine_build_" +
                       veruz::test::SimProfileName(veruz::test::CurrentSimProfile())));
}

}  // namespace
