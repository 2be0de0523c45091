// Shared pieces of the reliability suites: live-object accounting on the emulated runtime, the
// bytes a frame's mapping exposes beyond its end, resident memory, and the profile's platforms.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devicesim/devsim_control.h"
#include "tests/processing/e2e_support.h"
#include "tests/support/sim_profile.h"

namespace reliability {

// Objects of one kind ("mem", "all", ...) the process holds in the emulated runtime.
inline int Live(const char* kind = "all") {
    return devsim_live_count(kind);
}

// The bytes from a frame's end to the end of its last page: mapped and writable, but outside the
// frame, so they must stay zero (the guard page after them catches anything further).
inline bool SlackIsZero(const veruz::Frame& f) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t end = (f.size() + page - 1) / page * page;
    for (size_t i = f.size(); i < end; ++i)
        if (f.data()[i] != 0) return false;
    return true;
}

// Resident set size of this process in bytes (/proc/self/statm, second field).
inline long ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// The platform a test on the current profile uses for single-buffer frames.
inline gpu_platform_type_t FramePlatform() {
    return veruz::test::OnQualcommProfile() ? GPU_PLATFORM_QUALCOMM : GPU_PLATFORM_MTK;
}

}  // namespace reliability
