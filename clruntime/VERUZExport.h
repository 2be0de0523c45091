// Visibility of the library's interface: everything is hidden unless marked VERUZ_API.
#pragma once

#define VERUZ_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define VERUZ_EXTERN_C extern "C"
#else
#define VERUZ_EXTERN_C
#endif
