/*
 * Turns the current profile into the platform codes a test should loop over, and codes into
 * printable names. The list is never empty: without a profile it still holds one code, so such
 * loops run at least once.
 */
#include "tests/support/profile_platforms.h"

#include "tests/support/sim_profile.h"

namespace veruz::test {

std::vector<gpu_platform_type_t> PlatformsOfProfile() {
    if (CurrentSimProfile() == SimProfile::kMali) return {GPU_PLATFORM_SAMSUNG, GPU_PLATFORM_MTK};
    return {GPU_PLATFORM_QUALCOMM};
}

const char* PlatformName(gpu_platform_type_t platform) {
    switch (platform) {
        case GPU_PLATFORM_QUALCOMM:
            return "qualcomm";
        case GPU_PLATFORM_SAMSUNG:
            return "samsung";
        case GPU_PLATFORM_MTK:
            return "mtk";
        default:
            return "other";
    }
}

}  // namespace veruz::test
