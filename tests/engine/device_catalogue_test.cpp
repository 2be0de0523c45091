// The device-information catalogue on a device: what Init's probe puts in the rows, the probe
// itself, and the image format listing.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "GPUEng/OpenCLEngine.h"
#include "clruntime/OpenclSymbols.h"
#include "tests/engine/device_catalogue_rows.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/files.h"

namespace {

class InitialisedEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        devsim_reset();
        ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
    }
    void TearDown() override {
        devsim_fault_clear();
        engine.Release();
    }
    OpenCLEngine engine;
};

// The rows themselves (codes, names, kinds, zero values before any Init) are checked by the
// no-runtime engine test against the same table. After Init every row holds exactly what a direct
// query with the documented code and request size returns.
TEST_F(InitialisedEngine, InitProbesEveryRowForItsDevice) {
    for (int i = 0; i < OpenCLEngine::kDeviceInfoCount; ++i) {
        const engine_test::CatalogueRow& row = engine_test::kCatalogueRows[i];
        SCOPED_TRACE(testing::Message() << "row " << i + 1 << " " << row.name);
        unsigned char expected[1024] = {};
        const cl_int status = clGetDeviceInfo(
            engine.device, row.code, engine_test::kKindRequestBytes[row.kind], expected, nullptr);
        if (row.code == 0x11B3u) {
            EXPECT_NE(status, CL_SUCCESS) << "a kernel query, not a device one";
        }
        EXPECT_EQ(std::memcmp(OpenCLEngine::_device_infos[i].value, expected, sizeof(expected)), 0);
    }
    char version[1024] = {};
    clGetDeviceInfo(engine.device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(OpenCLEngine::_device_infos[1].value), version);
    EXPECT_NE(version[0], '\0');
}

TEST_F(InitialisedEngine, ProbeAnswersForDeviceQueriesOnly) {
    clDeviceInfoItem row = OpenCLEngine::_device_infos[1];  // CL_DEVICE_VERSION
    std::memset(row.value, 0, sizeof(row.value));
    EXPECT_TRUE(row.Probe(engine.device));
    EXPECT_NE(row.value[0], 0);

    clDeviceInfoItem kernelQuery = OpenCLEngine::_device_infos[57];
    EXPECT_FALSE(kernelQuery.Probe(engine.device));

    clDeviceInfoItem badKind = row;
    std::memset(badKind.value, 0xAB, sizeof(badKind.value));
    for (int kind : {-1, 6, 99}) {
        badKind.kind = kind;
        const std::vector<std::string> lines =
            engine_test::Traced([&] { EXPECT_FALSE(badKind.Probe(engine.device)); });
        EXPECT_EQ(engine_test::CountCalls(lines, "clGetDeviceInfo"), 0) << kind;
        EXPECT_EQ(badKind.value[0], 0xAB);
    }
}

TEST_F(InitialisedEngine, ImageFormatListingNamesEveryReportedFormat) {
    cl_uint count = 0;
    clGetSupportedImageFormats(engine.context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr,
                               &count);
    ASSERT_GT(count, 0u);
    const std::string out = veruz::test::CaptureStdout([&] { engine.PrintDeviceInfos(); });
    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "CL Image supported: " + std::to_string(count));
    const std::regex pair(R"(\((CL_[A-Za-z0-9_]+|0x[0-9a-f]+), (CL_[A-Z0-9_]+|0x[0-9a-f]+)\))");
    cl_uint formats = 0;
    bool rgba8 = false;
    while (std::getline(lines, line)) {
        ++formats;
        EXPECT_TRUE(std::regex_match(line, pair)) << line;
        rgba8 = rgba8 || line == "(CL_RGBA, CL_UNORM_INT8)";
    }
    EXPECT_EQ(formats, count);
    EXPECT_TRUE(rgba8) << out;
    EXPECT_EQ(out.back(), '\n');
}

// Formats of the test's choosing, through the loader's table: names at both ends of the two name
// tables, and codes outside them, which print as hexadecimal.
struct FakeFormats {
    static std::vector<cl_image_format> formats;
    static cl_uint reportedOnFetch;  // what the fetching call says it wrote
    static decltype(clGetSupportedImageFormats)* real;
    static cl_int CL_API_CALL Supported(cl_context, cl_mem_flags flags, cl_mem_object_type type,
                                        cl_uint n, cl_image_format* out, cl_uint* count) {
        if (flags != CL_MEM_READ_WRITE || type != CL_MEM_OBJECT_IMAGE2D) return CL_INVALID_VALUE;
        if (out == nullptr) {
            if (count != nullptr) *count = static_cast<cl_uint>(formats.size());
            return CL_SUCCESS;
        }
        for (cl_uint i = 0; i < n && i < formats.size(); ++i) out[i] = formats[i];
        if (count != nullptr) *count = reportedOnFetch;
        return CL_SUCCESS;
    }
    FakeFormats(std::vector<cl_image_format> list, cl_uint reported) {
        formats = std::move(list);
        reportedOnFetch = reported;
        real = tarnGpuBase::OpenclSymbols::get().clGetSupportedImageFormats;
        tarnGpuBase::OpenclSymbols::get().clGetSupportedImageFormats = &Supported;
    }
    ~FakeFormats() { tarnGpuBase::OpenclSymbols::get().clGetSupportedImageFormats = real; }
};
std::vector<cl_image_format> FakeFormats::formats;
cl_uint FakeFormats::reportedOnFetch = 0;
decltype(clGetSupportedImageFormats)* FakeFormats::real = nullptr;

TEST_F(InitialisedEngine, FormatCodesOutsideTheNameTablesPrintAsHex) {
    // clang-format off
    const std::vector<cl_image_format> list = {
        {CL_R, CL_SNORM_INT8},               // first of both tables
        {CL_DEPTH_STENCIL, CL_UNORM_INT24},  // last of both tables
        {0x10AF, 0x10CF},                    // just below them
        {0x10BF, 0x10E0},                    // just above them
        {0x10C0, CL_FLOAT},
        {CL_RGBA, 0x4170},  // a vendor data type
    };
    // clang-format on
    const std::string expected =
        "CL Image supported: 6\n"
        "(CL_R, CL_SNORM_INT8)\n"
        "(CL_DEPTH_STENCIL, CL_UNORM_INT24)\n"
        "(0x10af, 0x10cf)\n"
        "(0x10bf, 0x10e0)\n"
        "(0x10c0, CL_FLOAT)\n"
        "(CL_RGBA, 0x4170)\n";
    {
        FakeFormats fake(list, 6);
        EXPECT_EQ(veruz::test::CaptureStdout([&] { engine.PrintDeviceInfos(); }), expected);
    }
    // Only the records the fetching call reports are printed, never more than were fetched.
    {
        FakeFormats fake(list, 2);
        EXPECT_EQ(
            veruz::test::CaptureStdout([&] { engine.PrintDeviceInfos(); }),
            "CL Image supported: 6\n(CL_R, CL_SNORM_INT8)\n(CL_DEPTH_STENCIL, CL_UNORM_INT24)\n");
    }
    {
        FakeFormats fake(list, 1000);
        const std::string out = veruz::test::CaptureStdout([&] { engine.PrintDeviceInfos(); });
        EXPECT_EQ(out, expected);
    }
}

TEST_F(InitialisedEngine, NoImageSupportIsOneLine) {
    devsim_fault_set("clGetDeviceInfo", 0, CL_INVALID_VALUE);  // the support query fails: value 0
    const std::string out = veruz::test::CaptureStdout([&] { engine.PrintDeviceInfos(); });
    devsim_fault_clear();
    EXPECT_EQ(out, "CL Image not supported\n");
}

}  // namespace
