// GPU minimum-frequency lock client. The client library is opened once it loads and stays loaded
// for the life of the process; a missing library is tried again by the next creation, a library
// lacking an entry point is not.
#include "GpuFrequencyLock.h"

#include <dlfcn.h>

#include <mutex>

#include "VERUZLib.h"

extern "C" {
VERUZ_API int DoGPULOCK = 0;
VERUZ_API int (*perf_lock_acq_tarn)(int, int, int[], int) = nullptr;
VERUZ_API int (*perf_lock_rel_tarn)(int) = nullptr;
VERUZ_API int (*perf_hint_tarn)(int, const char*, int, int) = nullptr;
}

namespace {
const char kClientLibrary[] = "libtarn-tboostd-client.so";
// Requests handed to perf_lock_acq: raise the GPU minimum frequency (two resource/level pairs).
int kLockRequests[4] = {0x42804000, 9, 0x42808000, 9};

// Loading runs under one lock so that concurrent first creations see a consistent state.
std::mutex gClientMutex;
bool gClientTried = false;
bool gClientAvailable = false;

bool LoadClientLocked() {
    if (gClientTried) return gClientAvailable;
    void* lib = dlopen(kClientLibrary, RTLD_NOW);
    if (lib == nullptr) return false;  // not marked tried: the next creation tries again
    perf_lock_acq_tarn =
        reinterpret_cast<int (*)(int, int, int[], int)>(dlsym(lib, "perf_lock_acq"));
    if (perf_lock_acq_tarn != nullptr) {
        perf_hint_tarn =
            reinterpret_cast<int (*)(int, const char*, int, int)>(dlsym(lib, "perf_hint"));
        if (perf_hint_tarn != nullptr) {
            perf_lock_rel_tarn = reinterpret_cast<int (*)(int)>(dlsym(lib, "perf_lock_rel"));
            if (perf_lock_rel_tarn != nullptr) gClientAvailable = true;
        }
    }
    gClientTried = true;
    return gClientAvailable;
}
}  // namespace

extern "C" VERUZ_API void LockGpuMinimumFrequency(void) {
    DoGPULOCK = 1;
}

extern "C" VERUZ_API bool initTarnClient(void) {
    std::lock_guard<std::mutex> lock(gClientMutex);
    return LoadClientLocked();
}

namespace veruz {
int AcquireGpuFrequencyLock() {
    if (DoGPULOCK == 0) return 0;
    if (!initTarnClient()) return 0;
    return perf_lock_acq_tarn(0, 0, kLockRequests, 4);
}

void ReleaseGpuFrequencyLock(int handle) {
    if (handle != 0 && perf_lock_rel_tarn != nullptr) perf_lock_rel_tarn(handle);
}
}  // namespace veruz
