// The library's version, for callers that report or check which build they run on.
#pragma once

#include "clruntime/VERUZExport.h"

#ifdef __cplusplus
extern "C" {
#endif

// "MAJOR.MINOR.PATCH" of this build (the project version), a static string.
VERUZ_API const char* VERUZVersion(void);

#ifdef __cplusplus
}
#endif
