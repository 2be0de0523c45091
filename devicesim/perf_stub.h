/* Records of the stand-in performance-service client (libtarn-tboostd-client.so), read by tests
 * through dlsym on the already loaded client, so a test needs no link against it. */
#ifndef VERUZ_DEVICESIM_PERF_STUB_H
#define VERUZ_DEVICESIM_PERF_STUB_H

#include <dlfcn.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PERF_STUB_MAX_LIST 16

typedef struct PerfStubCall {
    char function[16];            /* "perf_lock_acq", "perf_lock_rel" or "perf_hint" */
    int handle;                   /* acq: the handle argument; rel: the handle released */
    int duration;                 /* acq, hint */
    int num_args;                 /* acq: the count argument */
    int list[PERF_STUB_MAX_LIST]; /* acq: the first list entries (up to num_args) */
    int hint, type;               /* hint */
    char pkg[64];                 /* hint: the package text, "" for null */
    int result;                   /* what the call returned */
} PerfStubCall;

/* Exported by the client. */
typedef int (*perf_stub_count_fn)(void);
typedef int (*perf_stub_get_fn)(int index, PerfStubCall* out);
typedef void (*perf_stub_reset_fn)(void);
typedef int (*perf_stub_held_fn)(void);

static inline void* perf_stub_lib(void) {
    return dlopen("libtarn-tboostd-client.so", RTLD_NOW | RTLD_NOLOAD);
}

/* Number of recorded calls, or -1 when the client is not loaded in this process. */
static inline int perf_stub_count(void) {
    void* h = perf_stub_lib();
    perf_stub_count_fn f = h ? (perf_stub_count_fn)dlsym(h, "perf_stub_record_count") : NULL;
    int n = f ? f() : -1;
    if (h) dlclose(h);
    return n;
}

/* Copies record `index`; returns 0, or -1 when out of range or not loaded. */
static inline int perf_stub_get(int index, PerfStubCall* out) {
    void* h = perf_stub_lib();
    perf_stub_get_fn f = h ? (perf_stub_get_fn)dlsym(h, "perf_stub_record") : NULL;
    int r = f ? f(index, out) : -1;
    if (h) dlclose(h);
    return r;
}

/* Locks acquired and not yet released, or -1 when not loaded. */
static inline int perf_stub_locks_held(void) {
    void* h = perf_stub_lib();
    perf_stub_held_fn f = h ? (perf_stub_held_fn)dlsym(h, "perf_stub_held") : NULL;
    int n = f ? f() : -1;
    if (h) dlclose(h);
    return n;
}

static inline void perf_stub_reset(void) {
    void* h = perf_stub_lib();
    perf_stub_reset_fn f = h ? (perf_stub_reset_fn)dlsym(h, "perf_stub_forget") : NULL;
    if (f) f();
    if (h) dlclose(h);
}

#ifdef __cplusplus
}
#endif

#endif /* VERUZ_DEVICESIM_PERF_STUB_H */
