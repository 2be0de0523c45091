// The engine and the program set-up with no OpenCL library in the process at all, and on an engine
// that was never brought up: every operation fails with its text, nothing crashes.
//
// The host's ICD loader sits in a default library directory where dlopen finds it whatever the
// library path says, so this program defines dlopen itself (the library's calls bind to the
// executable's definition first) and refuses every OpenCL library name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "tests/engine/device_catalogue_rows.h"
#include "tests/support/files.h"

extern "C" void* dlopen(const char* file, int mode) {
    using DlopenFn = void* (*)(const char*, int);
    static const DlopenFn real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if (file != nullptr) {
        const char* slash = std::strrchr(file, '/');
        if (std::strncmp(slash != nullptr ? slash + 1 : file, "libOpenCL", 9) == 0) return nullptr;
    }
    return real(file, mode);
}

namespace {

using veruz::test::CaptureStdout;

// Runs first in this program, before any Init: the rows are in place from load, values all zero.
TEST(EngineWithoutRuntime, CatalogueRowsAreInPlaceAtLoad) {
    for (int i = 0; i < OpenCLEngine::kDeviceInfoCount; ++i) {
        const clDeviceInfoItem& row = OpenCLEngine::_device_infos[i];
        const engine_test::CatalogueRow& expected = engine_test::kCatalogueRows[i];
        SCOPED_TRACE(testing::Message() << "row " << i + 1 << " " << expected.name);
        EXPECT_STREQ(row.name, expected.name);
        EXPECT_EQ(row.param, expected.code);
        EXPECT_EQ(row.kind, expected.kind);
        const size_t length = strnlen(row.name, sizeof(row.name));
        for (size_t b = length; b < sizeof(row.name); ++b) ASSERT_EQ(row.name[b], 0);
        for (unsigned char byte : row.value) ASSERT_EQ(byte, 0);
    }
}

TEST(EngineWithoutRuntime, InitFindsNoPlatform) {
    OpenCLEngine engine;
    bool ok = true;
    const std::string out = CaptureStdout([&] { ok = engine.Init(0, nullptr, nullptr); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(engine.initialized);
    EXPECT_EQ(engine.errorText, "No available platforms found!");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(engine.Release());
}

TEST(EngineWithoutRuntime, ProgramOperationsRefuseAnEngineThatIsNotUp) {
    OpenCLEngine engine;
    const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
        {"CompileSourceFromCode",
         [&] { return engine.CompileSourceFromCode({"__kernel void k() {}"}, ""); }},
        {"CompileSource(files)",
         [&] { return engine.CompileSource(std::vector<std::string>{"a.cl"}, ""); }},
        {"CompileSource(directory)",
         [&] { return engine.CompileSource(std::string("."), "", ""); }},
        {"LoadBin(path)", [&] { return engine.LoadBin(std::string("/proc/self/exe")); }},
        {"LoadBin(memory)", [&] { return engine.LoadBin("abc", 3); }},
    };
    for (const auto& operation : operations) {
        engine.errorText.clear();
        EXPECT_FALSE(operation.second()) << operation.first;
        EXPECT_EQ(engine.errorText, "OpenCLEngine not initialized!") << operation.first;
    }
}

TEST(EngineWithoutRuntime, InitialEngineFindsNothingAndReleasesTwice) {
    OpenCLEngine engine;
    EXPECT_EQ(engine.FindKernel("Dummy_Kernel"), nullptr);
    EXPECT_TRUE(engine.Release());
    EXPECT_TRUE(engine.Release());
    EXPECT_EQ(engine.context, nullptr);
}

TEST(SetupWithoutRuntime, SetupPrintsTheRefusalAndReturnsZero) {
    OpenCLEngine engine;
    int result = -1;
    const std::string out = CaptureStdout([&] { result = ZMCGPUCVLIBInit(&engine); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "OpenCLEngine not initialized!\n");
    EXPECT_EQ(engine.FindKernel("Dummy_Kernel"), nullptr);
    EXPECT_EQ(ZMCGPUCVUnInit(&engine), 0);
}

TEST(SetupWithoutRuntime, NullEngineIsRefused) {
    EXPECT_EQ(ZMCGPUCVLIBInit(nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(ZMCGPUCVUnInit(nullptr), CL_INVALID_VALUE);
}

TEST(SetupWithoutRuntime, FileExistence) {
    EXPECT_EQ(is_file_exist(nullptr), -1);
    EXPECT_EQ(is_file_exist("/proc/self/exe"), 0);
    EXPECT_EQ(is_file_exist("/"), 0) << "directories exist too";
    EXPECT_EQ(is_file_exist("/nonexistent/veruz/path"), -1);
    EXPECT_EQ(is_file_exist(""), -1);
}

}  // namespace
