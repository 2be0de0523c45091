// GPU minimum-frequency lock client. The client library is looked up once per process, found or
// not, and stays loaded for the life of the process. An acquire runs on a short-lived helper
// thread, and a creation waits for it at most kAcquireWaitLimit: a slow performance service
// cannot hold up the camera's stream start-up.
#include "VERUZLib/GpuFrequencyLock.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "VERUZLib/VERUZLib.h"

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

// Longest time a creation waits for the service to grant the lock; a later grant is given back
// at once and the instance holds no lock.
constexpr std::chrono::milliseconds kAcquireWaitLimit{200};

// Loading runs under one lock so that concurrent first creations see a consistent state.
std::mutex gClientMutex;
bool gClientTried = false;
bool gClientAvailable = false;

bool LoadClientLocked() {
    if (gClientTried) return gClientAvailable;
    gClientTried = true;  // looked up once per process, found or not
    void* lib = dlopen(kClientLibrary, RTLD_NOW);
    if (lib == nullptr) return false;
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
    return gClientAvailable;
}

// One acquire on its helper thread, shared with the creation that waits for it.
struct PendingAcquire {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;       // the acquire returned; `handle` is its result
    bool abandoned = false;  // the creation stopped waiting; the helper gives the lock back
    int handle = 0;
};

// An abandoned acquire is still running: the service is not asked again until it returns.
std::atomic<bool> gAbandonedAcquireRunning{false};

// The helper threads run this library's code after a creation returned: keep it loaded.
void PinThisLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinThisLibrary), &info) != 0 && info.dli_fname != nullptr) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

void RunAcquire(const std::shared_ptr<PendingAcquire>& pending,
                int (*acquire)(int, int, int[], int), int (*release)(int)) {
    const int handle = acquire(0, 0, kLockRequests, 4);
    std::lock_guard<std::mutex> lock(pending->mutex);
    if (pending->abandoned) {
        if (handle != 0) release(handle);
        gAbandonedAcquireRunning = false;
        return;
    }
    pending->handle = handle;
    pending->done = true;
    pending->finished.notify_all();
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
    if (gAbandonedAcquireRunning) return 0;
    static std::once_flag pinned;
    std::call_once(pinned, PinThisLibrary);
    const auto pending = std::make_shared<PendingAcquire>();
    try {
        std::thread(RunAcquire, pending, perf_lock_acq_tarn, perf_lock_rel_tarn).detach();
    } catch (...) {
        return 0;  // no thread to wait on: no lock rather than an unbounded wait
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (pending->finished.wait_for(lock, kAcquireWaitLimit, [&] { return pending->done; })) {
        return pending->handle;
    }
    pending->abandoned = true;
    gAbandonedAcquireRunning = true;
    return 0;
}

void ReleaseGpuFrequencyLock(int handle) {
    if (handle != 0 && perf_lock_rel_tarn != nullptr) perf_lock_rel_tarn(handle);
}
}  // namespace veruz
