/* Stand-in for the phone's performance-service client. Every call is recorded (see perf_stub.h)
 * and, when VERUZ_PERF_LOG names a file, appended to it as one line. Acquire returns increasing
 * handles from 1; when VERUZ_PERF_ACQUIRE_DELAY_MS is set (read at every acquire), it first takes
 * that long, as a busy service does. Built a second time without perf_hint (PERF_STUB_NO_HINT)
 * for the client that lacks it. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "devicesim/perf_stub.h"

#define EXPORT __attribute__((visibility("default")))
#define MAX_RECORDS 4096
#define MAX_HANDLES 1024

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static PerfStubCall g_records[MAX_RECORDS];
static int g_count;
static int g_next_handle;
static int g_held[MAX_HANDLES]; /* handles acquired and not released */
static int g_held_count;

static void log_line(const PerfStubCall* c) {
    const char* path = getenv("VERUZ_PERF_LOG");
    if (!path || !*path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    if (strcmp(c->function, "perf_lock_acq") == 0) {
        fprintf(f, "perf_lock_acq(handle=%d, duration=%d, list={", c->handle, c->duration);
        for (int i = 0; i < c->num_args && i < PERF_STUB_MAX_LIST; ++i)
            fprintf(f, "%s0x%x", i ? "," : "", (unsigned)c->list[i]);
        fprintf(f, "}, numArgs=%d) -> %d\n", c->num_args, c->result);
    } else if (strcmp(c->function, "perf_lock_rel") == 0) {
        fprintf(f, "perf_lock_rel(handle=%d) -> %d\n", c->handle, c->result);
    } else {
        fprintf(f, "perf_hint(hint=0x%x, pkg=%s, duration=%d, type=%d) -> %d\n", (unsigned)c->hint,
                c->pkg, c->duration, c->type, c->result);
    }
    fclose(f);
}

static void record(const PerfStubCall* c) {
    if (g_count < MAX_RECORDS) g_records[g_count++] = *c;
    log_line(c);
}

static void acquire_delay(void) {
    const char* ms = getenv("VERUZ_PERF_ACQUIRE_DELAY_MS");
    long delay = ms ? strtol(ms, NULL, 10) : 0;
    if (delay <= 0) return;
    struct timespec t = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

EXPORT int perf_lock_acq(int handle, int duration, int list[], int numArgs) {
    acquire_delay();
    PerfStubCall c;
    memset(&c, 0, sizeof c);
    strcpy(c.function, "perf_lock_acq");
    c.handle = handle;
    c.duration = duration;
    c.num_args = numArgs;
    for (int i = 0; list && i < numArgs && i < PERF_STUB_MAX_LIST; ++i) c.list[i] = list[i];
    pthread_mutex_lock(&g_mutex);
    c.result = ++g_next_handle;
    if (g_held_count < MAX_HANDLES) g_held[g_held_count++] = c.result;
    record(&c);
    pthread_mutex_unlock(&g_mutex);
    return c.result;
}

EXPORT int perf_lock_rel(int handle) {
    PerfStubCall c;
    memset(&c, 0, sizeof c);
    strcpy(c.function, "perf_lock_rel");
    c.handle = handle;
    c.result = -1; /* not a held handle */
    pthread_mutex_lock(&g_mutex);
    for (int i = 0; i < g_held_count; ++i) {
        if (g_held[i] == handle) {
            g_held[i] = g_held[--g_held_count];
            c.result = 0;
            break;
        }
    }
    record(&c);
    pthread_mutex_unlock(&g_mutex);
    return c.result;
}

#ifndef PERF_STUB_NO_HINT
EXPORT int perf_hint(int hint, const char* pkg, int duration, int type) {
    PerfStubCall c;
    memset(&c, 0, sizeof c);
    strcpy(c.function, "perf_hint");
    c.hint = hint;
    c.duration = duration;
    c.type = type;
    if (pkg) snprintf(c.pkg, sizeof c.pkg, "%s", pkg);
    pthread_mutex_lock(&g_mutex);
    c.result = ++g_next_handle;
    record(&c);
    pthread_mutex_unlock(&g_mutex);
    return c.result;
}
#endif

EXPORT int perf_stub_record_count(void) {
    pthread_mutex_lock(&g_mutex);
    int n = g_count;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

EXPORT int perf_stub_record(int index, PerfStubCall* out) {
    int r = -1;
    pthread_mutex_lock(&g_mutex);
    if (index >= 0 && index < g_count && out) {
        *out = g_records[index];
        r = 0;
    }
    pthread_mutex_unlock(&g_mutex);
    return r;
}

EXPORT int perf_stub_held(void) {
    pthread_mutex_lock(&g_mutex);
    int n = g_held_count;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

/* Forgets the records; handles keep increasing and held locks stay held. */
EXPORT void perf_stub_forget(void) {
    pthread_mutex_lock(&g_mutex);
    g_count = 0;
    pthread_mutex_unlock(&g_mutex);
}
