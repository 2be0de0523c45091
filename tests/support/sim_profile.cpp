/*
 * Translates between the profile's environment value and its enum. The variable is read afresh on
 * each call and matched exactly, case included, so "Mali" counts as no profile.
 */
#include "tests/support/sim_profile.h"

#include <cstdlib>
#include <cstring>

namespace veruz::test {

SimProfile CurrentSimProfile() {
    const char* name = std::getenv("VERUZ_SIM_PROFILE");
    if (name == nullptr) return SimProfile::kNone;
    if (std::strcmp(name, "qualcomm") == 0) return SimProfile::kQualcomm;
    if (std::strcmp(name, "mali") == 0) return SimProfile::kMali;
    return SimProfile::kNone;
}

const char* SimProfileName(SimProfile profile) {
    switch (profile) {
        case SimProfile::kQualcomm:
            return "qualcomm";
        case SimProfile::kMali:
            return "mali";
        // Leaves the switch for the shared return, which also serves values outside the enum.
        case SimProfile::kNone:
            break;
    }
    return "none";
}

}  // namespace veruz::test
