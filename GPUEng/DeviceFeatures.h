// What the engine asks of its device before relying on optional features: whether an on-device
// queue exists at all (some runtimes end the process when asked for one they lack), and which
// OpenCL C version the kernel program is built as.
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

namespace veruz {

// "OpenCL <major>.<minor> ..." (device version) or "OpenCL C <major>.<minor> ..." (C version):
// major * 10 + minor, or 0 when the text does not start with that prefix and a version.
int ParseVersionText(const std::string& text, const std::string& prefix);

// Build options for the kernel program, from what the device reports:
//   OpenCL 3.0 device with its list of C versions:
//     "-cl-std=CL2.0" when 2.0 is listed; "-cl-std=CL3.0" when 3.0 is listed and non-uniform
//     work-groups are reported; "" otherwise;
//   any other device, from the OpenCL C version text:
//     "-cl-std=CL2.0" for 2.x; "-cl-std=CL3.0" for 3.x with non-uniform work-groups; "" for 1.x
//     (the compiler's default language) and for anything unreadable.
// What a device's texts would allow for ranges that are not multiples of their work-group size
// (OpenCL C 2.0, or 3.0 with non-uniform work-groups). The engine does not use it for the kernel
// program: the program is built with the caller's options, and the launchers split such ranges
// into uniform pieces, legal under every OpenCL C version.
struct DeviceLanguage {
    int deviceVersion = 0;          // ParseVersionText of CL_DEVICE_VERSION
    int cVersion = 0;               // ParseVersionText of CL_DEVICE_OPENCL_C_VERSION
    std::vector<int> allCVersions;  // CL_DEVICE_OPENCL_C_ALL_VERSIONS (3.0 devices), major*10+minor
    bool nonUniformWorkGroups = false;  // CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT (3.0 devices)
};
std::string BuildOptionsFor(const DeviceLanguage& language);

// Queries the device and gives BuildOptionsFor's answer.
std::string KernelBuildOptions(cl_device_id device);

// True when the device reports an on-device queue: CL_DEVICE_DEVICE_ENQUEUE_CAPABILITIES non-zero
// on an OpenCL 3.0 device, CL_DEVICE_QUEUE_ON_DEVICE_MAX_SIZE non-zero on a 2.x device; never on
// 1.x or when the query fails.
bool DeviceReportsOnDeviceQueue(cl_device_id device);

}  // namespace veruz
