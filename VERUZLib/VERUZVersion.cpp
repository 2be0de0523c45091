#include "VERUZLib/VERUZVersion.h"

// VERUZ_VERSION_STRING comes from the build: the project version, set in one place.
const char* VERUZVersion(void) {
    return VERUZ_VERSION_STRING;
}
