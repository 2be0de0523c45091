// The OpenCL error line and the status-name table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "GPUEng/ErrorLine.h"

namespace {

// Line number of the reporting statement inside OCL_CHECK, read from the engine's source.
int OclCheckReportLine() {
    std::ifstream in(std::string(std::getenv("VERUZ_SOURCE_DIR")) + "/GPUEng/OpenCLEngine.cpp");
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.find("VERUZ_REPORT_CL_ERROR(stdout, code)") != std::string::npos) return line;
    }
    return -1;
}

TEST(ErrorLine, StatusNames) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "CL_SUCCESS"},           {-1, "CL_DEVICE_NOT_FOUND"},
        {-5, "CL_OUT_OF_RESOURCES"}, {-12, "CL_MAP_FAILURE"},
        {-13, "Unknown CL error"},   {-29, "Unknown CL error"},
        {-30, "CL_INVALID_VALUE"},   {-48, "CL_INVALID_KERNEL"},
        {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
        {-69, "Unknown CL error"},   {1, "Unknown CL error"},
        {-2147483647 - 1, "Unknown CL error"}, {2147483647, "Unknown CL error"},
    };
    for (const auto& c : cases) EXPECT_STREQ(cluPrintError(c.code), c.name) << c.code;
}

TEST(ErrorLine, OclCheckWritesTheLineByteExact) {
    const int line = OclCheckReportLine();
    ASSERT_GT(line, 0);
    const struct {
        int code;
        const char* name;
    } cases[] = {{-5, "CL_OUT_OF_RESOURCES"}, {-13, "Unknown CL error"},
                 {-29, "Unknown CL error"},   {-30, "CL_INVALID_VALUE"},
                 {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
                 {-69, "Unknown CL error"},   {1, "Unknown CL error"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const int result = OCL_CHECK(c.code);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out, "GPUEng/OpenCLEngine.cpp(" + std::to_string(line) +
                           ") OpenCL returned error: " + std::to_string(c.code) + " (" + c.name +
                           ")\n");
    }
}

TEST(ErrorLine, OclCheckSuccessWritesNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(OCL_CHECK(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
