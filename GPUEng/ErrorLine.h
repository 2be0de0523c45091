// The one-line report of a failed OpenCL call, shared by every unit of the library:
//   <source path>(<line>) OpenCL returned error: <status> (<status name>)\n
// followed by a flush of the stream (and, on Android, the same line in logcat).
#pragma once

#include <cstdio>

#include "clruntime/VERUZExport.h"

// Name of an OpenCL status (never null); "Unknown CL error" outside 0 .. -68.
VERUZ_EXTERN_C VERUZ_API const char* cluPrintError(int code);

// Writes the error line to standard output from inside the engine unit; 0 for CL_SUCCESS
// (nothing written), -1 otherwise.
VERUZ_EXTERN_C VERUZ_API int OCL_CHECK(int code);

namespace veruz {
// Tag of the error line in the Android log.
constexpr char kLogTag[] = "VERUZLib";

// Writes the error line for `status` to `stream`, naming `file` and `line`. Built for Android
// (__ANDROID__), the same text also goes to logcat (priority error, tag kLogTag), since a camera
// process's standard streams are not kept there.
void WriteErrorLine(std::FILE* stream, const char* file, int line, int status);
}  // namespace veruz

// Reports `status` from the statement where the macro stands.
#define VERUZ_REPORT_CL_ERROR(stream, status) \
    ::veruz::WriteErrorLine((stream), __FILE__, __LINE__, (status))
