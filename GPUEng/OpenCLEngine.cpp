// OpenCLEngine bring-up (following the plan of BringUpPlan.h), kernel lookup and release. OCL_CHECK
// is here so that its error line names this unit; its report stays on line 13.
#include "GPUEng/OpenCLEngine.h"

#include <cstring>
#include <mutex>

#include "GPUEng/BringUpPlan.h"
#include "GPUEng/DeviceFeatures.h"

int OCL_CHECK(int code) {
    if (code == CL_SUCCESS) return 0;
    VERUZ_REPORT_CL_ERROR(stdout, code);
    return -1;
}

namespace {

constexpr size_t kKernelNameSize = 256;

// Serialises the platform and device bring-up of every engine in the process: host runtimes
// race in their first platform and device queries when several threads make them at once (lost
// devices, crashes inside the runtime). Held only for the platform, device and catalogue steps.
std::mutex& BringUpMutex() {
    static std::mutex mutex;
    return mutex;
}

// Finds the platform whose vendor text contains the plan's keyword, querying the vendor texts in
// order until one matches. Returns the refusal, or nullptr with `platform` set.
const char* FindPlatform(const veruz::BringUpPlan& plan, cl_platform_id& platform) {
    using veruz::BringUpRefusal;
    cl_uint platformCount = 0;
    cl_int status = clGetPlatformIDs(0, nullptr, &platformCount);
    if (const char* refusal = veruz::PlatformCountRefusal(status, platformCount)) return refusal;
    std::vector<cl_platform_id> platforms(platformCount);
    cl_uint fetched = 0;
    status = clGetPlatformIDs(platformCount, platforms.data(), &fetched);
    if (const char* refusal = veruz::PlatformListRefusal(status, fetched)) return refusal;
    if (fetched < platformCount) platforms.resize(fetched);

    for (cl_platform_id candidate : platforms) {
        char vendor[veruz::kVendorTextSize] = {};
        status = clGetPlatformInfo(candidate, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr);
        OCL_CHECK(status);
        if (status != CL_SUCCESS) return BringUpRefusal::kPlatformInfo;
        if (veruz::VendorTextMatches(vendor, plan.vendorKeyword)) {
            platform = candidate;
            return nullptr;
        }
    }
    return BringUpRefusal::kNoMatchingPlatform;
}

// The bring-up after the plan: platform, device, context, the two queues and the catalogue.
// Returns the refusal, or nullptr once everything is created.
const char* BringUp(OpenCLEngine& engine, const veruz::BringUpPlan& plan, void* glContext,
                    void* eglDisplay) {
    using veruz::BringUpRefusal;
    std::unique_lock<std::mutex> bringUp(BringUpMutex());
    if (const char* refusal = FindPlatform(plan, engine.platform)) return refusal;
    cl_int status = clGetDeviceIDs(engine.platform, plan.deviceType, 1, &engine.device, nullptr);
    OCL_CHECK(status);
    if (status != CL_SUCCESS) return BringUpRefusal::kDevice;
    bringUp.unlock();  // contexts and queues are the runtime's per-object work

    const std::vector<cl_context_properties> contextProperties =
        veruz::ContextProperties(plan, engine.platform, glContext, eglDisplay);
    engine.context =
        clCreateContext(contextProperties.data(), 1, &engine.device, nullptr, nullptr, &status);
    OCL_CHECK(status);
    if (engine.context == nullptr) return BringUpRefusal::kContext;

    engine.queue =
        clCreateCommandQueue(engine.context, engine.device, CL_QUEUE_PROFILING_ENABLE, &status);
    OCL_CHECK(status);
    if (engine.queue == nullptr) return BringUpRefusal::kQueue;

    // A runtime without on-device queues may end the process when asked for one: ask the device
    // first, and fail as a refused creation would.
    if (veruz::DeviceReportsOnDeviceQueue(engine.device)) {
        const std::vector<cl_queue_properties> queueProperties = veruz::DeviceQueueProperties();
        engine.deviceQueue = clCreateCommandQueueWithProperties(engine.context, engine.device,
                                                                queueProperties.data(), &status);
    }
    if (engine.deviceQueue == nullptr) return BringUpRefusal::kDeviceQueue;

    // The catalogue is one process-wide table: one engine fills it at a time.
    const std::lock_guard<std::mutex> catalogue(BringUpMutex());
    for (clDeviceInfoItem& row : OpenCLEngine::_device_infos) row.Probe(engine.device);
    return nullptr;
}

}  // namespace

bool OpenCLEngine::Init(int requestedVendor, void* glContext, void* eglDisplay) {
    initialized = false;
    vendorType = requestedVendor;
    // No exception leaves the engine: an allocation failure fails the bring-up.
    try {
        const veruz::BringUpPlan plan = veruz::PlanBringUp(vendorType, glContext, eglDisplay);
        if (const char* refusal = BringUp(*this, plan, glContext, eglDisplay)) {
            errorText = refusal;
            return false;
        }
        initialized = true;
        return true;
    } catch (...) {
        try {
            errorText = veruz::BringUpRefusal::kOutOfMemory;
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
