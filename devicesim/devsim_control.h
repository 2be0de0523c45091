/* Control of the emulated phone runtime (devicesim) from tests: call trace, fault injection,
 * live-object counts. The functions find the emulator that is already loaded in the process
 * (as libOpenCL.so, opened by the product library or linked by the test) with
 * dlopen(RTLD_NOLOAD) and dlsym, so a test linked only against libVERUZLib can use them.
 * When no emulator is loaded, devsim_available() is 0 and the others do nothing (counts -1). */
#ifndef VERUZ_DEVICESIM_CONTROL_H
#define VERUZ_DEVICESIM_CONTROL_H

#include <dlfcn.h>
#include <stddef.h>

#ifdef __cplusplus
#include <chrono>
#include <string>
#include <thread>
#include <vector>
extern "C" {
#endif

static inline void* devsim_sym(const char* name) {
    void* h = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD);
    if (!h) return NULL;
    void* f = dlsym(h, name);
    dlclose(h); /* drops only the reference taken above */
    return f;
}

/* 1 when the emulator is loaded in this process. */
static inline int devsim_available(void) {
    return devsim_sym("devsim_api_reset") != NULL;
}

/* Clears the trace, every armed fault and every reported value (devsim_set_reported), and
 * restarts the handle ids (mem#1 ...). Objects still alive keep their old ids. */
static inline void devsim_reset(void) {
    void (*f)(void) = (void (*)(void))devsim_sym("devsim_api_reset");
    if (f) f();
}

/* "qualcomm" or "mali", or NULL without the emulator. */
static inline const char* devsim_profile(void) {
    const char* (*f)(void) = (const char* (*)(void))devsim_sym("devsim_api_profile");
    return f ? f() : NULL;
}

/* ---- trace: one line per call, "name(key=value, ...) -> result" ---- */
static inline void devsim_trace_enable(int on) {
    void (*f)(int) = (void (*)(int))devsim_sym("devsim_api_trace_enable");
    if (f) f(on);
}
static inline void devsim_trace_clear(void) {
    void (*f)(void) = (void (*)(void))devsim_sym("devsim_api_trace_clear");
    if (f) f();
}
static inline long devsim_trace_count(void) {
    size_t (*f)(void) = (size_t(*)(void))devsim_sym("devsim_api_trace_count");
    return f ? (long)f() : -1;
}
/* Copies line `index` into buf (truncated, NUL-terminated); returns its length or -1. */
static inline long devsim_trace_line(size_t index, char* buf, size_t len) {
    long (*f)(size_t, char*, size_t) =
        (long (*)(size_t, char*, size_t))devsim_sym("devsim_api_trace_line");
    return f ? f(index, buf, len) : -1;
}

/* ---- fault injection ---- */
/* Makes the nth call (counted from now, 1-based) of entry point `name` fail with `status`;
 * nth 0 makes every call fail. Creators return a null handle with `status` as error code. */
static inline void devsim_fault_set(const char* name, long nth, int status) {
    void (*f)(const char*, long, int) =
        (void (*)(const char*, long, int))devsim_sym("devsim_api_fault_set");
    if (f) f(name, nth, status);
}
static inline void devsim_fault_clear(void) {
    void (*f)(void) = (void (*)(void))devsim_sym("devsim_api_fault_clear");
    if (f) f();
}

/* ---- live objects ---- */
/* Objects the application holds a reference to, by kind: "mem", "image", "program", "kernel",
 * "queue", "device_queue", "context", "event", "sampler", or "all". -1: unknown kind or no
 * emulator. */
static inline int devsim_live_count(const char* kind) {
    int (*f)(const char*) = (int (*)(const char*))devsim_sym("devsim_api_live_count");
    return f ? f(kind) : -1;
}
/* Text listing the live objects ("mem#3(refs=1) ..."); returns its length or -1. */
static inline long devsim_live_summary(char* buf, size_t len) {
    long (*f)(char*, size_t) = (long (*)(char*, size_t))devsim_sym("devsim_api_live_summary");
    return f ? f(buf, len) : -1;
}
/* dma-buf mappings made by clImportMemoryARM that are still mapped. */
static inline int devsim_import_mappings(void) {
    int (*f)(void) = (int (*)(void))devsim_sym("devsim_api_import_mappings");
    return f ? f() : -1;
}

/* Non-uniform work-group ranges: 1 = refuse them like a strict device (host's status), 0 =
 * split them into uniform ranges (the default unless VERUZ_SIM_STRICT_WORKGROUPS=1). */
static inline void devsim_set_strict_workgroups(int on) {
    void (*f)(int) = (void (*)(int))devsim_sym("devsim_api_set_strict_workgroups");
    if (f) f(on);
}

/* Switches of the strict-driver profile: "strict", "no_device_queue", "refuse_write_only_reads"
 * (see README.md). Returns 1 when the switch exists. */
static inline int devsim_set_strict(const char* name, int on) {
    int (*f)(const char*, int) = (int (*)(const char*, int))devsim_sym("devsim_api_set_strict");
    return f ? f(name, on) : 0;
}

/* Makes the device report `value` in place of the host's for "driver_version" or
 * "device_version" (texts), "queue_max_size" or "enqueue_capabilities" (numbers); a null value
 * gives the host's (or profile's) own again. Returns 1 when the name exists. */
static inline int devsim_set_reported(const char* name, const char* value) {
    int (*f)(const char*, const char*) =
        (int (*)(const char*, const char*))devsim_sym("devsim_api_set_reported");
    return f ? f(name, value) : 0;
}

/* The value of a switch: 1 on, 0 off, -1 unknown name or no emulator loaded. */
static inline int devsim_get_strict(const char* name) {
    int (*f)(const char*) = (int (*)(const char*))devsim_sym("devsim_api_get_strict");
    return f ? f(name) : -1;
}

/* The host implementation's platform name (e.g. "Portable Computing Language", "Oclgrind")
 * into buf; returns its length, -1 without a host. */
static inline long devsim_host_platform(char* buf, size_t len) {
    long (*f)(char*, size_t) = (long (*)(char*, size_t))devsim_sym("devsim_api_host_platform");
    return f ? f(buf, len) : -1;
}

/* Kernel arguments seen so far that bind a write-only object where the kernel reads it. */
static inline int devsim_write_only_reads(void) {
    int (*f)(void) = (int (*)(void))devsim_sym("devsim_api_write_only_reads");
    return f ? f() : -1;
}

#ifdef __cplusplus
} /* extern "C" */

namespace devicesim_control {

inline std::vector<std::string> trace_lines() {
    std::vector<std::string> out;
    long n = devsim_trace_count();
    for (long i = 0; i < n; ++i) {
        long len = devsim_trace_line((size_t)i, NULL, 0);
        if (len < 0) break;
        std::string s((size_t)len + 1, '\0');
        devsim_trace_line((size_t)i, &s[0], s.size());
        s.resize((size_t)len);
        out.push_back(s);
    }
    return out;
}

/* Trace lines that start with "name(" (calls of one entry point). */
inline std::vector<std::string> trace_calls(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& l : trace_lines())
        if (l.compare(0, name.size() + 1, name + "(") == 0) out.push_back(l);
    return out;
}

inline std::string live_summary() {
    long len = devsim_live_summary(NULL, 0);
    if (len < 0) return std::string();
    std::string s((size_t)len + 1, '\0');
    devsim_live_summary(&s[0], s.size());
    s.resize((size_t)len);
    return s;
}

// The import mappings still mapped once the host runtime has let go of released buffers: a
// host runs a buffer's destructor callback when its own last reference (held by a finished
// command) is dropped, which may come shortly after clFinish and the last release. Waits up to
// two seconds for the count to reach zero and returns it.
inline int settled_import_mappings() {
    for (int i = 0; i < 200; ++i) {
        const int n = devsim_import_mappings();
        if (n <= 0) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return devsim_import_mappings();
}

}  // namespace devicesim_control
#endif

#endif /* VERUZ_DEVICESIM_CONTROL_H */
