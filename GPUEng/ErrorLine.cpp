// Status names of the OpenCL error line and the line itself.
#include "ErrorLine.h"

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace {
// Indexed by status + 68: -68 first, 0 (CL_SUCCESS) last. Codes -13 to -29 are left unnamed.
const char* const kStatusNames[69] = {
    "CL_INVALID_DEVICE_PARTITION_COUNT",   // -68
    "CL_INVALID_LINKER_OPTIONS",           // -67
    "CL_INVALID_COMPILER_OPTIONS",         // -66
    "CL_INVALID_IMAGE_DESCRIPTOR",         // -65
    "CL_INVALID_PROPERTY",                 // -64
    "CL_INVALID_GLOBAL_WORK_SIZE",         // -63
    "CL_INVALID_MIP_LEVEL",                // -62
    "CL_INVALID_BUFFER_SIZE",              // -61
    "CL_INVALID_GL_OBJECT",                // -60
    "CL_INVALID_OPERATION",                // -59
    "CL_INVALID_EVENT",                    // -58
    "CL_INVALID_EVENT_WAIT_LIST",          // -57
    "CL_INVALID_GLOBAL_OFFSET",            // -56
    "CL_INVALID_WORK_ITEM_SIZE",           // -55
    "CL_INVALID_WORK_GROUP_SIZE",          // -54
    "CL_INVALID_WORK_DIMENSION",           // -53
    "CL_INVALID_KERNEL_ARGS",              // -52
    "CL_INVALID_ARG_SIZE",                 // -51
    "CL_INVALID_ARG_VALUE",                // -50
    "CL_INVALID_ARG_INDEX",                // -49
    "CL_INVALID_KERNEL",                   // -48
    "CL_INVALID_KERNEL_DEFINITION",        // -47
    "CL_INVALID_KERNEL_NAME",              // -46
    "CL_INVALID_PROGRAM_EXECUTABLE",       // -45
    "CL_INVALID_PROGRAM",                  // -44
    "CL_INVALID_BUILD_OPTIONS",            // -43
    "CL_INVALID_BINARY",                   // -42
    "CL_INVALID_SAMPLER",                  // -41
    "CL_INVALID_IMAGE_SIZE",               // -40
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",  // -39
    "CL_INVALID_MEM_OBJECT",               // -38
    "CL_INVALID_HOST_PTR",                 // -37
    "CL_INVALID_COMMAND_QUEUE",            // -36
    "CL_INVALID_QUEUE_PROPERTIES",         // -35
    "CL_INVALID_CONTEXT",                  // -34
    "CL_INVALID_DEVICE",                   // -33
    "CL_INVALID_PLATFORM",                 // -32
    "CL_INVALID_DEVICE_TYPE",              // -31
    "CL_INVALID_VALUE",                    // -30
    "Unknown CL error",                    // -29
    "Unknown CL error",                    // -28
    "Unknown CL error",                    // -27
    "Unknown CL error",                    // -26
    "Unknown CL error",                    // -25
    "Unknown CL error",                    // -24
    "Unknown CL error",                    // -23
    "Unknown CL error",                    // -22
    "Unknown CL error",                    // -21
    "Unknown CL error",                    // -20
    "Unknown CL error",                    // -19
    "Unknown CL error",                    // -18
    "Unknown CL error",                    // -17
    "Unknown CL error",                    // -16
    "Unknown CL error",                    // -15
    "Unknown CL error",                    // -14
    "Unknown CL error",                    // -13
    "CL_MAP_FAILURE",                      // -12
    "CL_BUILD_PROGRAM_FAILURE",            // -11
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",       // -10
    "CL_IMAGE_FORMAT_MISMATCH",            // -9
    "CL_MEM_COPY_OVERLAP",                 // -8
    "CL_PROFILING_INFO_NOT_AVAILABLE",     // -7
    "CL_OUT_OF_HOST_MEMORY",               // -6
    "CL_OUT_OF_RESOURCES",                 // -5
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",    // -4
    "CL_COMPILER_NOT_AVAILABLE",           // -3
    "CL_DEVICE_NOT_AVAILABLE",             // -2
    "CL_DEVICE_NOT_FOUND",                 // -1
    "CL_SUCCESS",                          // 0
};
}  // namespace

// Turns a status into a table position by a fixed shift, so there is no search, allocation or
// lock. The result points to a string literal: it stays valid for the life of the process and must
// not be freed or written to.
const char* cluPrintError(int code) {
    // The cast comes before the addition, so an extreme code wraps in unsigned arithmetic instead
    // of overflowing a signed int. For example, -68 gives 0, -5 gives 63 and 0 gives 68.
    const unsigned index = static_cast<unsigned>(code) + 68u;
    // One comparison rejects both sides of the range: 1 becomes 69, and -69 wraps to the largest
    // unsigned value. The shift, this bound and the table length depend on each other and must
    // change together.
    if (index > 68u) return "Unknown CL error";
    // The unnamed codes pass the test above and get their text from the table: -13 reads entry 55.
    return kStatusNames[index];
}

namespace veruz {
// A macro and not a constant, because the stream version joins "\n" to it as adjacent literals.
// Each use must pass file, line, status and name in this order, as in "a.cpp(13) OpenCL returned
// error: -5 (CL_OUT_OF_RESOURCES)".
#define VERUZ_ERROR_LINE_FORMAT "%s(%d) OpenCL returned error: %d (%s)"

// Does not filter on status: 0 would be written as CL_SUCCESS, so OCL_CHECK returns before
// reaching it. Both stream and file must be non-null, and a failed write is not reported to the
// caller.
void WriteErrorLine(std::FILE* stream, const char* file, int line, int status) {
    // Text and newline go out in one call, which keeps the line whole when several threads report
    // on the same stream.
    std::fprintf(stream, VERUZ_ERROR_LINE_FORMAT "\n", file, line, status, cluPrintError(status));
    // Standard output is usually fully buffered when sent to a file or pipe; without the flush,
    // the line could be lost if the process then crashed.
    std::fflush(stream);
#ifdef __ANDROID__
    // A camera HAL's standard streams lead nowhere on a phone: logcat gets the same line.
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, VERUZ_ERROR_LINE_FORMAT, file, line, status,
                        cluPrintError(status));
#endif
}
}  // namespace veruz
