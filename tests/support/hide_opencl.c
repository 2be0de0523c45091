/* Preloaded into tests that must run with no OpenCL library at all: the system's libOpenCL.so
 * sits in a default library directory that LD_LIBRARY_PATH cannot hide, so dlopen refuses every
 * name that contains "libOpenCL" here. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
    static void* (*real_dlopen)(const char*, int) = NULL;
    if (file != NULL && strstr(file, "libOpenCL") != NULL) return NULL;
    if (real_dlopen == NULL) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return real_dlopen(file, mode);
}
