// The platform codes whose work-group shapes and import paths the current emulated runtime
// serves. Programs that use them include VERUZLib's headers (they link VERUZLib or veruz_core).
#pragma once

#include <vector>

#include "VERUZLib/VERUZLib.h"

namespace veruz::test {

// The platform codes run on the current profile: the Qualcomm code on the qualcomm profile, the
// Samsung and MediaTek codes on the mali profile, the Qualcomm code otherwise.
std::vector<gpu_platform_type_t> PlatformsOfProfile();

// "qualcomm", "samsung", "mtk", or "other".
const char* PlatformName(gpu_platform_type_t platform);

}  // namespace veruz::test
