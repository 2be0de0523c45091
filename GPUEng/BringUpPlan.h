// What OpenCLEngine::Init decides from the caller's arguments and the runtime's answers alone:
// the vendor keyword and device type asked for, the platform taken, the context properties and
// the error text of every refused step. Init queries the runtime and follows these decisions;
// the engine tests check them without a runtime.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace veruz {

// Size of the buffer a platform's vendor text is read into (longer texts are cut by the runtime).
constexpr size_t kVendorTextSize = 100;

// The error texts Init leaves in errorText, one per refused step.
struct BringUpRefusal {
    static constexpr const char* kNoPlatforms = "No available platforms found!";
    static constexpr const char* kPlatformList = "Get platformID error!";
    static constexpr const char* kPlatformInfo = "Get platformInfo error!";
    static constexpr const char* kNoMatchingPlatform = "Can not detect OpenCL platform!";
    static constexpr const char* kDevice = "Get deviceIds error!";
    static constexpr const char* kContext = "Create Context error";
    static constexpr const char* kQueue = "Create Command Queue error";
    static constexpr const char* kDeviceQueue = "Create Device Queue error";
    static constexpr const char* kOutOfMemory = "Out of memory!";
};

struct BringUpPlan {
    const char* vendorKeyword;  // searched in the upper-cased platform vendor text; "" takes any
    cl_device_type deviceType;
    bool shareGlContext;  // both a GL context and an EGL display were given
};

// The plan for Init(vendorType, glContext, eglDisplay). vendorType 1..7 names a vendor and a
// device type; 0 and every other value take the first platform's default device.
BringUpPlan PlanBringUp(int vendorType, const void* glContext, const void* eglDisplay);

// The refusal after clGetPlatformIDs(0, nullptr, &count), or nullptr to go on.
const char* PlatformCountRefusal(cl_int status, cl_uint count);
// The refusal after the list query returned `fetched` ids, or nullptr to go on.
const char* PlatformListRefusal(cl_int status, cl_uint fetched);

// Whether the vendor text read into a kVendorTextSize buffer contains `keyword` once upper-cased
// as Init does it: bit 0x20 of every byte up to the terminator (or the buffer's end) is cleared,
// so a space becomes a NUL and "Foo Qualcomm" still contains "QUALCOMM".
bool VendorTextMatches(const char (&vendor)[kVendorTextSize], const char* keyword);

// The context properties: the platform, and the GL context and EGL display when shared; each
// list ends in 0.
std::vector<cl_context_properties> ContextProperties(const BringUpPlan& plan,
                                                     cl_platform_id platform, void* glContext,
                                                     void* eglDisplay);

// The properties of the default on-device queue.
std::vector<cl_queue_properties> DeviceQueueProperties();

}  // namespace veruz
