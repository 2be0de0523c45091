// OpenCLEngine: bring-up, kernel lookup and release. OCL_CHECK lives here so that its error line
// names this unit.
#include "OpenCLEngine.h"

#include <CL/cl_gl.h>

#include <cstring>

#include "DeviceFeatures.h"

int OCL_CHECK(int code) {
    if (code == CL_SUCCESS) return 0;
    VERUZ_REPORT_CL_ERROR(stdout, code);
    return -1;
}

namespace {

struct VendorChoice {
    const char* keyword;  // searched in the upper-cased platform vendor text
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
    const int count = static_cast<int>(sizeof(kVendorChoices) / sizeof(kVendorChoices[0]));
    if (vendorType < 0 || vendorType >= count) return kVendorChoices[0];
    return kVendorChoices[vendorType];
}

constexpr size_t kVendorTextSize = 100;
constexpr size_t kKernelNameSize = 256;

// Upper-cases the vendor text (clears bit 0x20 of every byte up to the terminator, within the
// buffer) and tells whether it contains `keyword`. The search covers the text's whole original
// length: a space becomes a NUL, and "Foo Qualcomm" still contains "QUALCOMM".
bool VendorMatches(char (&vendor)[kVendorTextSize], const char* keyword) {
    const size_t length = strnlen(vendor, kVendorTextSize);
    for (size_t i = 0; i < length; ++i) vendor[i] = static_cast<char>(vendor[i] & 0xDF);
    const std::string text(vendor, length);
    return text.find(keyword) != std::string::npos;
}

}  // namespace

bool OpenCLEngine::Init(int requestedVendor, void* glContext, void* eglDisplay) {
    initialized = false;
    vendorType = requestedVendor;
    // No exception leaves the engine: an allocation failure fails the bring-up.
    try {
        return [&]() -> bool {
            cl_uint platformCount = 0;
            cl_int status = clGetPlatformIDs(0, nullptr, &platformCount);
            if (status != CL_SUCCESS || platformCount == 0) {
                errorText = "No available platforms found!";
                return false;
            }
            std::vector<cl_platform_id> platforms(platformCount);
            cl_uint fetched = 0;
            status = clGetPlatformIDs(platformCount, platforms.data(), &fetched);
            if (status != CL_SUCCESS || fetched == 0) {
                errorText = "Get platformID error!";
                return false;
            }
            if (fetched < platformCount) platforms.resize(fetched);

            const VendorChoice& choice = ChooseVendor(vendorType);
            bool found = false;
            for (cl_platform_id candidate : platforms) {
                char vendor[kVendorTextSize] = {};
                status = clGetPlatformInfo(candidate, CL_PLATFORM_VENDOR, sizeof(vendor), vendor,
                                           nullptr);
                OCL_CHECK(status);
                if (status != CL_SUCCESS) {
                    errorText = "Get platformInfo error!";
                    return false;
                }
                if (VendorMatches(vendor, choice.keyword)) {
                    platform = candidate;
                    found = true;
                    break;
                }
            }
            if (!found) {
                errorText = "Can not detect OpenCL platform!";
                return false;
            }

            status = clGetDeviceIDs(platform, choice.deviceType, 1, &device, nullptr);
            OCL_CHECK(status);
            if (status != CL_SUCCESS) {
                errorText = "Get deviceIds error!";
                return false;
            }

            const cl_context_properties platformProperty =
                reinterpret_cast<cl_context_properties>(platform);
            cl_context_properties sharedProperties[] = {
                CL_CONTEXT_PLATFORM,
                platformProperty,
                CL_GL_CONTEXT_KHR,
                reinterpret_cast<cl_context_properties>(glContext),
                CL_EGL_DISPLAY_KHR,
                reinterpret_cast<cl_context_properties>(eglDisplay),
                0};
            cl_context_properties plainProperties[] = {CL_CONTEXT_PLATFORM, platformProperty, 0};
            const bool shareGl = glContext != nullptr && eglDisplay != nullptr;
            context = clCreateContext(shareGl ? sharedProperties : plainProperties, 1, &device,
                                      nullptr, nullptr, &status);
            OCL_CHECK(status);
            if (context == nullptr) {
                errorText = "Create Context error";
                return false;
            }

            queue = clCreateCommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE, &status);
            OCL_CHECK(status);
            if (queue == nullptr) {
                errorText = "Create Command Queue error";
                return false;
            }

            const cl_queue_properties deviceQueueProperties[] = {
                CL_QUEUE_PROPERTIES,
                CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_ON_DEVICE |
                    CL_QUEUE_ON_DEVICE_DEFAULT,
                0};
            // A runtime without on-device queues may end the process when asked for one: ask the
            // device first, and fail as a refused creation would.
            if (veruz::DeviceReportsOnDeviceQueue(device)) {
                deviceQueue = clCreateCommandQueueWithProperties(context, device,
                                                                 deviceQueueProperties, &status);
            }
            if (deviceQueue == nullptr) {
                errorText = "Create Device Queue error";
                return false;
            }

            for (clDeviceInfoItem& row : _device_infos) row.Probe(device);

            initialized = true;
            return true;
        }();
    } catch (...) {
        try {
            errorText = "Out of memory!";
        } catch (...) {
        }
        return false;
    }
}

cl_kernel OpenCLEngine::FindKernel(std::string name) {
    if (kernels.empty()) return nullptr;
    char functionName[kKernelNameSize] = {};
    for (cl_kernel kernel : kernels) {
        const cl_int status = clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(functionName),
                                              functionName, nullptr);
        // A failed query would leave the previous kernel's name in the buffer: never match on it.
        if (status != CL_SUCCESS) {
            std::memset(functionName, 0, sizeof(functionName));
            continue;
        }
        const size_t length = strnlen(functionName, sizeof(functionName));
        if (length == name.size() && std::memcmp(functionName, name.data(), length) == 0) {
            return kernel;
        }
    }
    return nullptr;
}

void OpenCLEngine::ReleaseKernels() {
    for (cl_kernel& kernel : kernels) {
        if (kernel != nullptr) clReleaseKernel(kernel);
        kernel = nullptr;
    }
    kernels.clear();
}

bool OpenCLEngine::Release() {
    if (queue != nullptr) {
        clReleaseCommandQueue(queue);
        queue = nullptr;
    }
    if (deviceQueue != nullptr) {
        clReleaseCommandQueue(deviceQueue);
        deviceQueue = nullptr;
    }
    ReleaseKernels();
    if (program != nullptr) {
        clReleaseProgram(program);
        program = nullptr;
    }
    if (context != nullptr) {
        clReleaseContext(context);
        context = nullptr;
    }
    return true;
}
