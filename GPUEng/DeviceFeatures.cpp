// Device queries for the on-device queue and the kernel program's language version.
#include "GPUEng/DeviceFeatures.h"

#include <algorithm>
#include <cstring>

// OpenCL 3.0 queries, by value: the library is built against the 2.0 API.
#ifndef CL_DEVICE_OPENCL_C_ALL_VERSIONS
#define CL_DEVICE_OPENCL_C_ALL_VERSIONS 0x1066
#endif
#ifndef CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT
#define CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT 0x106E
#endif
#ifndef CL_DEVICE_DEVICE_ENQUEUE_CAPABILITIES
#define CL_DEVICE_DEVICE_ENQUEUE_CAPABILITIES 0x1070
#endif

namespace veruz {

namespace {

// cl_name_version of OpenCL 3.0: a packed version (major in the top 10 bits, minor in the next
// 10) and a name.
struct NameVersion {
    // The runtime fills an array of these directly, so the layout must stay 4 + 64 = 68 bytes per
    // record.
    cl_uint version;
    char name[64];
};

// The low 12 bits hold the patch number and are dropped: 1.2 packs to 4202496 and gives 12. The
// minor is capped at 9 so that a minor of 10 cannot read as the next major version.
int PackedToVersion(cl_uint packed) {
    const int major = static_cast<int>(packed >> 22);
    const int minor = static_cast<int>((packed >> 12) & 0x3FF);
    return major * 10 + std::min(minor, 9);
}

// Asks for the size first, then the text. A failed query, an empty answer or one above 4096 bytes
// gives an empty string, which ParseVersionText turns into version 0.
std::string DeviceText(cl_device_id device, cl_device_info what) {
    size_t size = 0;
    if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0 ||
        size > 4096) {
        return std::string();
    }
    // The extra zero byte keeps the text terminated whatever the runtime writes, and strnlen then
    // drops the terminator that the reported size includes.
    std::vector<char> text(size + 1, '\0');
    if (clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
    return std::string(text.data(), strnlen(text.data(), size));
}

int DeviceVersion(cl_device_id device) {
    return ParseVersionText(DeviceText(device, CL_DEVICE_VERSION), "OpenCL ");
}

}  // namespace

int ParseVersionText(const std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t i = prefix.size();
    // Reads at most three digits from i and moves i past them, so the calls must follow the text's
    // order. The limit rules out overflow: "1234.0" stops at 123, finds '4' where the dot should
    // be, and gives 0.
    auto digits = [&](int& value) {
        const size_t start = i;
        value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        return i > start;
    };
    int major = 0, minor = 0;
    if (!digits(major) || i >= text.size() || text[i] != '.') return 0;
    ++i;
    if (!digits(minor)) return 0;
    return major * 10 + std::min(minor, 9);
}

std::string BuildOptionsFor(const DeviceLanguage& language) {
    const std::string kCl20 = "-cl-std=CL2.0";
    const std::string kCl30 = "-cl-std=CL3.0";
    const auto& all = language.allCVersions;
    if (language.deviceVersion >= 30 && !all.empty()) {
        // An OpenCL 3.0 device names every C version it supports.
        if (std::find(all.begin(), all.end(), 20) != all.end()) return kCl20;
        // 2.0 is tried first because it needs no further check; 3.0 counts only with non-uniform
        // work-groups. A list of 12 and 30 without them gives no option.
        if (std::find(all.begin(), all.end(), 30) != all.end() && language.nonUniformWorkGroups) {
            return kCl30;
        }
        return std::string();
    }
    // Also reached by a 3.0 device whose version list could not be read. The test for 30 must
    // precede the one for 20, which would otherwise catch 3.x too.
    if (language.cVersion >= 30) return language.nonUniformWorkGroups ? kCl30 : std::string();
    if (language.cVersion >= 20) return kCl20;
    return std::string();
}

std::string KernelBuildOptions(cl_device_id device) {
    DeviceLanguage language;
    language.deviceVersion = DeviceVersion(device);
    language.cVersion =
        ParseVersionText(DeviceText(device, CL_DEVICE_OPENCL_C_VERSION), "OpenCL C ");
    if (language.deviceVersion >= 30) {
        size_t size = 0;
        if (clGetDeviceInfo(device, CL_DEVICE_OPENCL_C_ALL_VERSIONS, 0, nullptr, &size) ==
                CL_SUCCESS &&
            size > 0 && size <= 64 * sizeof(NameVersion)) {
            // One spare record covers a size that is no multiple of 68: for 70 bytes two records
            // are allocated, and the loop below reads only the one whole record.
            std::vector<NameVersion> versions(size / sizeof(NameVersion) + 1);
            if (clGetDeviceInfo(device, CL_DEVICE_OPENCL_C_ALL_VERSIONS, size, versions.data(),
                                nullptr) == CL_SUCCESS) {
                for (size_t k = 0; k < size / sizeof(NameVersion); ++k) {
                    language.allCVersions.push_back(PackedToVersion(versions[k].version));
                }
            }
        }
        // Stays false when the query fails, so CL3.0 is not chosen on a missing answer.
        cl_bool nonUniform = CL_FALSE;
        if (clGetDeviceInfo(device, CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT, sizeof(nonUniform),
                            &nonUniform, nullptr) == CL_SUCCESS) {
            language.nonUniformWorkGroups = nonUniform != CL_FALSE;
        }
    }
    return BuildOptionsFor(language);
}

// On-device queues are optional again in OpenCL 3.0, hence the separate capability query there. An
// unreadable version text parses as 0 and ends in the final false.
bool DeviceReportsOnDeviceQueue(cl_device_id device) {
    const int version = DeviceVersion(device);
    if (version >= 30) {
        cl_bitfield capabilities = 0;
        return clGetDeviceInfo(device, CL_DEVICE_DEVICE_ENQUEUE_CAPABILITIES, sizeof(capabilities),
                               &capabilities, nullptr) == CL_SUCCESS &&
               capabilities != 0;
    }
    if (version >= 20) {
        cl_uint maxSize = 0;
        return clGetDeviceInfo(device, CL_DEVICE_QUEUE_ON_DEVICE_MAX_SIZE, sizeof(maxSize),
                               &maxSize, nullptr) == CL_SUCCESS &&
               maxSize != 0;
    }
    return false;
}

}  // namespace veruz
