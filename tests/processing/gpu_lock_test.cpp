// GPU frequency lock through the stand-in performance-service client. Each suite runs in its own
// process with its own library search path (client present, absent, slow, or lacking perf_hint).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "VERUZLib/GPUParam.h"
#include "devicesim/perf_stub.h"

namespace {

int LockHandle(void* instance) {
    return static_cast<GPUPARAM*>(instance)->perfLockHandle;
}

TEST(GpuLockPresent, TakenOnlyAfterTheSwitchAndGivenBackPerInstance) {
    void* plain = ZMCDeWarpCreate();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(LockHandle(plain), 0);
    EXPECT_EQ(perf_stub_lib(), nullptr) << "client opened without LockGpuMinimumFrequency";
    ZMCDeWarpDestroy(plain);

    LockGpuMinimumFrequency();
    EXPECT_EQ(DoGPULOCK, 1);
    void* first = ZMCDeWarpCreate();
    void* second = ZMCDeWarpCreate();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const int h1 = LockHandle(first), h2 = LockHandle(second);
    EXPECT_NE(h1, 0);
    EXPECT_NE(h2, 0);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(perf_stub_locks_held(), 2);

    ASSERT_EQ(perf_stub_count(), 2);
    for (int i = 0; i < 2; ++i) {
        PerfStubCall call{};
        ASSERT_EQ(perf_stub_get(i, &call), 0);
        EXPECT_STREQ(call.function, "perf_lock_acq");
        EXPECT_EQ(call.handle, 0);
        EXPECT_EQ(call.duration, 0);
        ASSERT_EQ(call.num_args, 4);
        EXPECT_EQ(call.list[0], 0x42804000);
        EXPECT_EQ(call.list[1], 9);
        EXPECT_EQ(call.list[2], 0x42808000);
        EXPECT_EQ(call.list[3], 9);
    }

    ZMCDeWarpDestroy(second);
    ZMCDeWarpDestroy(first);
    EXPECT_EQ(perf_stub_locks_held(), 0);
    ASSERT_EQ(perf_stub_count(), 4);
    PerfStubCall rel{};
    ASSERT_EQ(perf_stub_get(2, &rel), 0);
    EXPECT_STREQ(rel.function, "perf_lock_rel");
    EXPECT_EQ(rel.handle, h2);
    ASSERT_EQ(perf_stub_get(3, &rel), 0);
    EXPECT_EQ(rel.handle, h1);
    EXPECT_TRUE(initTarnClient());
}

TEST(GpuLockAbsent, CreationGoesOnAndTheClientIsLookedForOncePerProcess) {
    LockGpuMinimumFrequency();
    void* first = ZMCDeWarpCreate();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LockHandle(first), 0);
    EXPECT_FALSE(initTarnClient());

    // Make the client loadable by name: later creations do not look for it again.
    const std::string client = std::string(std::getenv("VERUZ_BUILD_DIR")) +
                               "/devicesim/perf-client/libtarn-tboostd-client.so";
    void* lib = dlopen(client.c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    void* second = ZMCDeWarpCreate();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(LockHandle(second), 0);
    EXPECT_FALSE(initTarnClient());
    EXPECT_EQ(perf_lock_acq_tarn, nullptr);
    EXPECT_EQ(perf_stub_count(), 0);
    ZMCDeWarpDestroy(second);
    ZMCDeWarpDestroy(first);
}

// Waits up to ten seconds for the client to have recorded `count` calls.
bool AwaitCalls(int count) {
    for (int i = 0; i < 1000 && perf_stub_count() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return perf_stub_count() >= count;
}

// A service that takes far longer than the library waits (VERUZ_PERF_ACQUIRE_DELAY_MS=2000):
// the creation goes on without a lock, the service is not asked again while it is still busy,
// and the late grant is given back; once the service answers promptly, locks are taken again.
TEST(GpuLockSlow, CreationDoesNotWaitForASlowServiceAndTheLateLockGoesBack) {
    LockGpuMinimumFrequency();
    void* first = ZMCDeWarpCreate();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LockHandle(first), 0) << "the creation waited for the service";
    void* second = ZMCDeWarpCreate();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(LockHandle(second), 0);

    ASSERT_TRUE(AwaitCalls(2)) << "the late grant was not given back";
    PerfStubCall acquired{}, released{};
    ASSERT_EQ(perf_stub_get(0, &acquired), 0);
    ASSERT_EQ(perf_stub_get(1, &released), 0);
    EXPECT_STREQ(acquired.function, "perf_lock_acq");
    EXPECT_STREQ(released.function, "perf_lock_rel");
    EXPECT_EQ(released.handle, acquired.result);
    EXPECT_EQ(perf_stub_locks_held(), 0);

    ASSERT_EQ(setenv("VERUZ_PERF_ACQUIRE_DELAY_MS", "0", 1), 0);
    void* third = ZMCDeWarpCreate();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(LockHandle(third), 0);
    EXPECT_EQ(perf_stub_locks_held(), 1);
    ZMCDeWarpDestroy(third);
    ZMCDeWarpDestroy(second);
    ZMCDeWarpDestroy(first);
    EXPECT_EQ(perf_stub_locks_held(), 0);
    EXPECT_EQ(perf_stub_count(), 4) << "one acquire while the service was busy, none more";
}

TEST(GpuLockNoHint, NoLockAndTheLookupsStopAtTheMissingName) {
    LockGpuMinimumFrequency();
    void* instance = ZMCDeWarpCreate();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(LockHandle(instance), 0);
    EXPECT_NE(perf_lock_acq_tarn, nullptr);
    EXPECT_EQ(perf_hint_tarn, nullptr);
    EXPECT_EQ(perf_lock_rel_tarn, nullptr);
    EXPECT_FALSE(initTarnClient());
    void* again = ZMCDeWarpCreate();
    EXPECT_EQ(LockHandle(again), 0);
    EXPECT_EQ(perf_stub_count(), 0);  // perf_lock_acq was never called
    ZMCDeWarpDestroy(again);
    ZMCDeWarpDestroy(instance);
}

}  // namespace
