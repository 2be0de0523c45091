// The emulated phone runtime a test program runs against, as CTest registers it
// (VERUZ_SIM_PROFILE): the one place that reads the variable and knows its values.
#pragma once

namespace veruz::test {

enum class SimProfile {
    kNone,      // no emulated runtime: the host's runtime, or none at all
    kQualcomm,  // the Qualcomm-like runtime (devicesim/qualcomm)
    kMali,      // the Mali-like runtime (devicesim/mali)
};

// The profile of this process; kNone when the variable is unset or names no profile.
SimProfile CurrentSimProfile();

// "qualcomm", "mali", or "none".
const char* SimProfileName(SimProfile profile);

inline bool OnQualcommProfile() {
    return CurrentSimProfile() == SimProfile::kQualcomm;
}
inline bool OnMaliProfile() {
    return CurrentSimProfile() == SimProfile::kMali;
}

}  // namespace veruz::test
