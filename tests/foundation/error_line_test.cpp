// The OpenCL error line and the status-name table.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "GPUEng/ErrorLine.h"

namespace {

// Every status the name table names, each spelled as the Khronos header spells its constant: a
// wrong, shifted or missing name in the table fails below.
// clang-format off
#define VERUZ_STATUS(code) {code, #code}
// The macro yields the value and the spelling from one token: VERUZ_STATUS(CL_OUT_OF_RESOURCES)
// becomes {-5, "CL_OUT_OF_RESOURCES"}, because # stringizes its argument before the constant is
// expanded. Being a map, it drops an entry whose code is already present, which the size check
// below would reveal.
const std::map<int, std::string> kNamedStatuses = {
    VERUZ_STATUS(CL_SUCCESS),
    VERUZ_STATUS(CL_DEVICE_NOT_FOUND),
    VERUZ_STATUS(CL_DEVICE_NOT_AVAILABLE),
    VERUZ_STATUS(CL_COMPILER_NOT_AVAILABLE),
    VERUZ_STATUS(CL_MEM_OBJECT_ALLOCATION_FAILURE),
    VERUZ_STATUS(CL_OUT_OF_RESOURCES),
    VERUZ_STATUS(CL_OUT_OF_HOST_MEMORY),
    VERUZ_STATUS(CL_PROFILING_INFO_NOT_AVAILABLE),
    VERUZ_STATUS(CL_MEM_COPY_OVERLAP),
    VERUZ_STATUS(CL_IMAGE_FORMAT_MISMATCH),
    VERUZ_STATUS(CL_IMAGE_FORMAT_NOT_SUPPORTED),
    VERUZ_STATUS(CL_BUILD_PROGRAM_FAILURE),
    VERUZ_STATUS(CL_MAP_FAILURE),
    VERUZ_STATUS(CL_INVALID_VALUE),
    VERUZ_STATUS(CL_INVALID_DEVICE_TYPE),
    VERUZ_STATUS(CL_INVALID_PLATFORM),
    VERUZ_STATUS(CL_INVALID_DEVICE),
    VERUZ_STATUS(CL_INVALID_CONTEXT),
    VERUZ_STATUS(CL_INVALID_QUEUE_PROPERTIES),
    VERUZ_STATUS(CL_INVALID_COMMAND_QUEUE),
    VERUZ_STATUS(CL_INVALID_HOST_PTR),
    VERUZ_STATUS(CL_INVALID_MEM_OBJECT),
    VERUZ_STATUS(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR),
    VERUZ_STATUS(CL_INVALID_IMAGE_SIZE),
    VERUZ_STATUS(CL_INVALID_SAMPLER),
    VERUZ_STATUS(CL_INVALID_BINARY),
    VERUZ_STATUS(CL_INVALID_BUILD_OPTIONS),
    VERUZ_STATUS(CL_INVALID_PROGRAM),
    VERUZ_STATUS(CL_INVALID_PROGRAM_EXECUTABLE),
    VERUZ_STATUS(CL_INVALID_KERNEL_NAME),
    VERUZ_STATUS(CL_INVALID_KERNEL_DEFINITION),
    VERUZ_STATUS(CL_INVALID_KERNEL),
    VERUZ_STATUS(CL_INVALID_ARG_INDEX),
    VERUZ_STATUS(CL_INVALID_ARG_VALUE),
    VERUZ_STATUS(CL_INVALID_ARG_SIZE),
    VERUZ_STATUS(CL_INVALID_KERNEL_ARGS),
    VERUZ_STATUS(CL_INVALID_WORK_DIMENSION),
    VERUZ_STATUS(CL_INVALID_WORK_GROUP_SIZE),
    VERUZ_STATUS(CL_INVALID_WORK_ITEM_SIZE),
    VERUZ_STATUS(CL_INVALID_GLOBAL_OFFSET),
    VERUZ_STATUS(CL_INVALID_EVENT_WAIT_LIST),
    VERUZ_STATUS(CL_INVALID_EVENT),
    VERUZ_STATUS(CL_INVALID_OPERATION),
    VERUZ_STATUS(CL_INVALID_GL_OBJECT),
    VERUZ_STATUS(CL_INVALID_BUFFER_SIZE),
    VERUZ_STATUS(CL_INVALID_MIP_LEVEL),
    VERUZ_STATUS(CL_INVALID_GLOBAL_WORK_SIZE),
    VERUZ_STATUS(CL_INVALID_PROPERTY),
    VERUZ_STATUS(CL_INVALID_IMAGE_DESCRIPTOR),
    VERUZ_STATUS(CL_INVALID_COMPILER_OPTIONS),
    VERUZ_STATUS(CL_INVALID_LINKER_OPTIONS),
    VERUZ_STATUS(CL_INVALID_DEVICE_PARTITION_COUNT),
};
#undef VERUZ_STATUS
// clang-format on

// The named statuses are exactly 0 .. -12 and -30 .. -68; everything else has no name.
bool Named(int code) {
    // Both ends are inclusive, giving 13 and 39 codes. The gap from -13 to -29 counts as unnamed
    // even though the Khronos header defines some codes there, such as -13.
    return (code <= 0 && code >= -12) || (code <= -30 && code >= -68);
}

// The reporting statement of OCL_CHECK stands on this line of GPUEng/OpenCLEngine.cpp. Every
// OCL_CHECK line in a log carries it: moving that statement changes the logs, so it is pinned here.
constexpr int kOclCheckReportLine = 13;

TEST(ErrorLine, EveryStatusHasItsStandardNameOrNone) {
    // Map keys are distinct, so 52 entries that all pass Named() must fill both ranges without a
    // hole (13 + 39 = 52). A new status needs the map, Named() and this number changed together.
    ASSERT_EQ(kNamedStatuses.size(), 52u);
    for (const auto& status : kNamedStatuses) EXPECT_TRUE(Named(status.first)) << status.second;
    // The sweep runs past both ranges and into positive codes, so the gap and the outer neighbours
    // are checked for the fallback text too.
    for (int code = -100; code <= 100; ++code) {
        const auto named = kNamedStatuses.find(code);
        const std::string expected =
            named != kNamedStatuses.end() ? named->second : "Unknown CL error";
        EXPECT_STREQ(cluPrintError(code), expected.c_str()) << code;
    }
    // These extremes catch index arithmetic that overflows: INT_MIN has no positive counterpart,
    // and INT_MAX - 67 is the smallest int to which 68 can't be added.
    for (int code : {INT_MIN, INT_MIN + 68, INT_MAX - 67, INT_MAX})
        EXPECT_STREQ(cluPrintError(code), "Unknown CL error") << code;
}

TEST(ErrorLine, OclCheckWritesTheLineByteExact) {
    // The codes sit on the edges of the named ranges: -13 and -29 just inside the gap, -30 and -68
    // the ends of the second range, -69 and 1 just outside.
    const struct {
        int code;
        const char* name;
    } cases[] = {{-5, "CL_OUT_OF_RESOURCES"},
                 {-13, "Unknown CL error"},
                 {-29, "Unknown CL error"},
                 {-30, "CL_INVALID_VALUE"},
                 {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
                 {-69, "Unknown CL error"},
                 {1, "Unknown CL error"}};
    for (const auto& c : cases) {
        // Capture has to start before the call and end before the expectations, so each case sees
        // only its own output and gtest's failure messages stay out of it.
        testing::internal::CaptureStdout();
        const int result = OCL_CHECK(c.code);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, -1);
        // For -5 the whole output is "GPUEng/OpenCLEngine.cpp(13) OpenCL returned error: -5
        // (CL_OUT_OF_RESOURCES)" and a newline. The place named is the reporting statement's, not
        // the caller's.
        EXPECT_EQ(out, "GPUEng/OpenCLEngine.cpp(" + std::to_string(kOclCheckReportLine) +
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
