/*
 * Turns bring-up arguments and runtime answers into values, without calling OpenCL or keeping
 * state. The plan steers the later steps: its keyword is what VendorTextMatches looks for, and its
 * sharing flag picks the short or the long list in ContextProperties. The refusal functions return
 * nullptr to go on, so a non-null result is both the stop signal and the error text.
 */
#include "GPUEng/BringUpPlan.h"

#include <CL/cl_gl.h>

#include <cstring>

namespace veruz {

namespace {

struct VendorChoice {
    const char* keyword;
    cl_device_type deviceType;
};

// Indexed by vendorType; 0 and every value outside 1..7 take row 0 (first platform, default type).
// clang-format off
const VendorChoice kVendorChoices[] = {
    {"", CL_DEVICE_TYPE_DEFAULT},      // 0
    {"NVIDIA", CL_DEVICE_TYPE_GPU},    // 1
    {"AMD", CL_DEVICE_TYPE_GPU},       // 2
    {"MALI", CL_DEVICE_TYPE_GPU},      // 3
    {"AMD", CL_DEVICE_TYPE_CPU},       // 4
    {"INTEL", CL_DEVICE_TYPE_CPU},     // 5
    {"INTEL", CL_DEVICE_TYPE_GPU},     // 6
    {"QUALCOMM", CL_DEVICE_TYPE_GPU},  // 7
};
// clang-format on

const VendorChoice& ChooseVendor(int vendorType) {
    // The count follows the table, so a new row is selectable at once. Row 0's empty keyword is
    // found in any text, so 0, -1 and 8 all accept any platform.
    const int count = static_cast<int>(sizeof(kVendorChoices) / sizeof(kVendorChoices[0]));
    if (vendorType < 0 || vendorType >= count) return kVendorChoices[0];
    return kVendorChoices[vendorType];
}

}  // namespace

BringUpPlan PlanBringUp(int vendorType, const void* glContext, const void* eglDisplay) {
    const VendorChoice& choice = ChooseVendor(vendorType);
    return BringUpPlan{choice.keyword, choice.deviceType,
                       glContext != nullptr && eglDisplay != nullptr};
}

const char* PlatformCountRefusal(cl_int status, cl_uint count) {
    return status != CL_SUCCESS || count == 0 ? BringUpRefusal::kNoPlatforms : nullptr;
}

const char* PlatformListRefusal(cl_int status, cl_uint fetched) {
    return status != CL_SUCCESS || fetched == 0 ? BringUpRefusal::kPlatformList : nullptr;
}

// Clearing 0x20 turns 'n' (0x6E) into 'N' (0x4E) but also alters digits, so keywords must be
// upper-case letters. strnlen bounds a text that fills the buffer without a terminator.
bool VendorTextMatches(const char (&vendor)[kVendorTextSize], const char* keyword) {
    std::string text(vendor, strnlen(vendor, kVendorTextSize));
    for (char& c : text) c = static_cast<char>(c & 0xDF);
    return text.find(keyword) != std::string::npos;
}

std::vector<cl_context_properties> ContextProperties(const BringUpPlan& plan,
                                                     cl_platform_id platform, void* glContext,
                                                     void* eglDisplay) {
    const cl_context_properties platformProperty =
        reinterpret_cast<cl_context_properties>(platform);
    if (!plan.shareGlContext) return {CL_CONTEXT_PLATFORM, platformProperty, 0};
    return {CL_CONTEXT_PLATFORM,
            platformProperty,
            CL_GL_CONTEXT_KHR,
            reinterpret_cast<cl_context_properties>(glContext),
            CL_EGL_DISPLAY_KHR,
            reinterpret_cast<cl_context_properties>(eglDisplay),
            0};
}

// OpenCL accepts an on-device queue only together with out-of-order execution; the default flag
// makes it the queue get_default_queue returns in kernels.
std::vector<cl_queue_properties> DeviceQueueProperties() {
    return {
        CL_QUEUE_PROPERTIES,
        CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_ON_DEVICE | CL_QUEUE_ON_DEVICE_DEFAULT,
        0};
}

}  // namespace veruz
