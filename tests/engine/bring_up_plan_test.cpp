// The engine bring-up's decisions without a runtime: the vendor table, the vendor-text match as
// Init upper-cases it, the platform-query refusals and the context properties.
#include <CL/cl_gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "GPUEng/BringUpPlan.h"

namespace {

using veruz::BringUpPlan;
using veruz::kVendorTextSize;

// The keyword alone does not identify a row: 2 and 4 are both AMD and 5 and 6 both INTEL, and only
// the device type tells them apart. INT_MAX and INT_MIN guard against a table lookup that goes by
// the raw value.
TEST(BringUpPlan, VendorTypeNamesKeywordAndDeviceType) {
    struct Case {
        int vendorType;
        const char* keyword;
        cl_device_type deviceType;
    };
    // clang-format off
    const Case cases[] = {
        {0, "", CL_DEVICE_TYPE_DEFAULT},
        {1, "NVIDIA", CL_DEVICE_TYPE_GPU},
        {2, "AMD", CL_DEVICE_TYPE_GPU},
        {3, "MALI", CL_DEVICE_TYPE_GPU},
        {4, "AMD", CL_DEVICE_TYPE_CPU},
        {5, "INTEL", CL_DEVICE_TYPE_CPU},
        {6, "INTEL", CL_DEVICE_TYPE_GPU},
        {7, "QUALCOMM", CL_DEVICE_TYPE_GPU},
        // Every value outside 1..7 takes the first platform's default device.
        {8, "", CL_DEVICE_TYPE_DEFAULT},
        {-1, "", CL_DEVICE_TYPE_DEFAULT},
        {INT_MAX, "", CL_DEVICE_TYPE_DEFAULT},
        {INT_MIN, "", CL_DEVICE_TYPE_DEFAULT},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendorType);
        // Null GL and EGL handles keep context sharing out of the picture; it has a test of its
        // own below.
        const BringUpPlan plan = veruz::PlanBringUp(c.vendorType, nullptr, nullptr);
        // Compares the characters, since equal keywords need not share a pointer.
        EXPECT_STREQ(plan.vendorKeyword, c.keyword);
        EXPECT_EQ(plan.deviceType, c.deviceType);
    }
}

// A vendor text read into the engine's buffer: up to kVendorTextSize bytes, NUL-filled.
struct VendorText {
    // The zero fill terminates a text shorter than the buffer. One of kVendorTextSize bytes or
    // more leaves no terminator, a state the matcher has to handle without reading past the end.
    char bytes[kVendorTextSize] = {};
    explicit VendorText(const std::string& text) {
        std::memcpy(bytes, text.data(), std::min(text.size(), sizeof(bytes)));
    }
};

// Clearing bit 5 (0x20) turns 'q' (0x71) into 'Q' (0x51) but also a space (0x20) into NUL. "Qual
// comm" thus becomes "QUAL", NUL, "COMM" and does not match, while in "Foo Qualcomm" the keyword
// lies whole behind the new NUL and is found. A NUL already in the text does end the search.
TEST(BringUpPlan, VendorTextMatchesAfterClearingBit5OfEveryByte) {
    struct Case {
        std::string vendor;
        const char* keyword;
        bool matches;
    };
    // Leaves exactly the 8 bytes "qualcomm" needs, so the keyword ends on the buffer's last byte.
    // One more 'x' in front pushes the final 'm' out, leaving "QUALCOM" and no match.
    const std::string full(kVendorTextSize - 8, 'x');
    // clang-format off
    const Case cases[] = {
        {"QUALCOMM", "QUALCOMM", true},
        {"Qualcomm", "QUALCOMM", true},
        {"Foo Qualcomm", "QUALCOMM", true},   // the space becomes a NUL; the search goes on
        {"Qual comm", "QUALCOMM", false},
        {"ARM", "MALI", false},               // the Mali-like runtime's vendor is "ARM"
        {"Advanced Micro Devices, Inc.", "AMD", false},
        {"NVIDIA Corporation", "NVIDIA", true},
        {"Intel(R) Corporation", "INTEL", true},
        {"", "", true},                       // the default row takes any platform
        {"The pocl project", "", true},
        {std::string("QUALCOMM\0MALI", 13), "MALI", false},  // nothing after the terminator
        {full + "qualcomm", "QUALCOMM", true},  // a text that fills the buffer, no terminator
        {full + "qualcommX", "QUALCOMM", true},
        {full + "xqualcomm", "QUALCOMM", false},  // cut at the buffer's end
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        const VendorText text(c.vendor);
        EXPECT_EQ(veruz::VendorTextMatches(text.bytes, c.keyword), c.matches);
    }
}

// A refusal is a message and nullptr means go on. Status and count are judged together: success
// with 0 platforms is refused, and so is a failure that reports 2.
TEST(BringUpPlan, PlatformQueriesRefuseFailuresAndEmptyLists) {
    struct Case {
        cl_int status;
        cl_uint count;
        bool refused;
    };
    const Case cases[] = {
        {CL_SUCCESS, 1, false},
        {CL_SUCCESS, 3, false},
        {CL_SUCCESS, 0, true},
        {CL_DEVICE_NOT_FOUND, 0, true},
        {CL_OUT_OF_HOST_MEMORY, 2, true},
        {CL_INVALID_VALUE, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.count);
        // The same inputs go to both checks, which must agree on the decision and differ only in
        // the message, so the text tells which query failed.
        const char* count = veruz::PlatformCountRefusal(c.status, c.count);
        const char* list = veruz::PlatformListRefusal(c.status, c.count);
        if (c.refused) {
            EXPECT_STREQ(count, "No available platforms found!");
            EXPECT_STREQ(list, "Get platformID error!");
        } else {
            EXPECT_EQ(count, nullptr);
            EXPECT_EQ(list, nullptr);
        }
    }
}

TEST(BringUpPlan, ContextSharesGlOnlyWithBothContextAndDisplay) {
    // The addresses of two locals serve as distinct non-null handles, so a swap of GL and EGL in
    // the property list is noticed.
    int glObject = 0, eglObject = 0;
    void* gl = &glObject;
    void* egl = &eglObject;
    // An arbitrary value in place of a real platform handle; the test only looks for the same
    // number in the property list.
    const auto platform = reinterpret_cast<cl_platform_id>(static_cast<intptr_t>(0x1234));
    const cl_context_properties platformValue = 0x1234;
    struct Case {
        void* gl;
        void* egl;
        bool shared;
    };
    // One handle without the other must behave like none, so both half-filled cases are here.
    const Case cases[] = {
        {nullptr, nullptr, false}, {gl, nullptr, false}, {nullptr, egl, false}, {gl, egl, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gl << " " << c.egl);
        const BringUpPlan plan = veruz::PlanBringUp(7, c.gl, c.egl);
        EXPECT_EQ(plan.shareGlContext, c.shared);
        const std::vector<cl_context_properties> properties =
            veruz::ContextProperties(plan, platform, c.gl, c.egl);
        // OpenCL takes the properties as name and value pairs ended by a single 0. That makes 3
        // entries without sharing and 7 with it.
        std::vector<cl_context_properties> expected = {CL_CONTEXT_PLATFORM, platformValue};
        if (c.shared) {
            expected.insert(expected.end(),
                            {CL_GL_CONTEXT_KHR, reinterpret_cast<cl_context_properties>(gl),
                             CL_EGL_DISPLAY_KHR, reinterpret_cast<cl_context_properties>(egl)});
        }
        expected.push_back(0);
        // The vectors are compared in order, so the platform pair must come first and the GL
        // context before the EGL display.
        EXPECT_EQ(properties, expected);
    }
}

}  // namespace
