// Concurrency: two instances (separate engines) driven from two threads at once give the outputs
// they give one after the other; the frequency-lock client and the runtime loader, first used
// from several threads at once, end up in one consistent state.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/reliability/workload.h"

namespace {

constexpr int kSteps = 24;

// Dewarp and fusion outputs of kSteps steps of one instance.
std::vector<uint64_t> RunSteps(reliability::Workload& w, bool* allOk) {
    std::vector<uint64_t> hashes;
    for (int i = 0; i < kSteps; ++i) {
        bool ok = false;
        hashes.push_back(w.Dewarp(i, &ok));
        *allOk = *allOk && ok;
        hashes.push_back(w.Fuse(i, &ok));
        *allOk = *allOk && ok;
    }
    return hashes;
}

TEST(Concurrency, TwoInstancesOnTwoThreadsMatchSequentialRuns) {
    void* a = ZMCDeWarpCreate();
    void* b = ZMCDeWarpCreate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    {
        reliability::Workload wa(a, 100), wb(b, 200);
        ASSERT_EQ(wa.Init(9, 7), 1);
        ASSERT_EQ(wb.Init(5, 5), 1);
        bool okA = true, okB = true;
        const std::vector<uint64_t> seqA = RunSteps(wa, &okA);
        const std::vector<uint64_t> seqB = RunSteps(wb, &okB);
        ASSERT_TRUE(okA && okB);
        ASSERT_NE(seqA, seqB);  // different work, so a mix-up between instances shows

        for (int round = 0; round < 3; ++round) {
            std::vector<uint64_t> parA, parB;
            bool pokA = true, pokB = true;
            std::atomic<int> ready{0};
            auto go = [&ready](reliability::Workload& w, std::vector<uint64_t>* out, bool* ok) {
                ++ready;
                while (ready.load() < 2) {
                }
                *out = RunSteps(w, ok);
            };
            std::thread ta(go, std::ref(wa), &parA, &pokA);
            std::thread tb(go, std::ref(wb), &parB, &pokB);
            ta.join();
            tb.join();
            EXPECT_TRUE(pokA && pokB);
            EXPECT_EQ(parA, seqA) << "round " << round;
            EXPECT_EQ(parB, seqB) << "round " << round;
        }
        EXPECT_TRUE(wa.FramesClean() && wb.FramesClean());
        EXPECT_EQ(ZMCDeWarpUnInit(a), 1);
        EXPECT_EQ(ZMCDeWarpUnInit(b), 1);
    }
    EXPECT_EQ(ZMCDeWarpDestroy(a), 1);
    EXPECT_EQ(ZMCDeWarpDestroy(b), 1);
    EXPECT_EQ(reliability::Live("all"), 0) << devicesim_control::live_summary();
}

// Runs `fn` on `n` threads released together.
template <typename Fn>
void AllAtOnce(size_t n, Fn fn) {
    std::atomic<size_t> ready{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < n) {
            }
            fn(t);
        });
    }
    for (auto& th : threads) th.join();
}

// Run as its own process (first OpenCL use of the process): see CMakeLists.txt.
TEST(ConcurrentFirstUse, RuntimeLoaderFromEightThreads) {
    constexpr size_t kThreads = 8;
    std::vector<cl_int> status(kThreads, 1);
    std::vector<cl_uint> count(kThreads, 0);
    std::vector<cl_platform_id> first(kThreads, nullptr);
    AllAtOnce(kThreads, [&](size_t t) { status[t] = clGetPlatformIDs(1, &first[t], &count[t]); });
    for (size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(status[t], CL_SUCCESS) << t;
        EXPECT_GE(count[t], 1u) << t;
        EXPECT_EQ(first[t], first[0]) << t;
    }
    EXPECT_TRUE(devsim_available());
}

TEST(ConcurrentFirstUse, LockClientFromEightThreads) {
    constexpr size_t kThreads = 8;
    std::vector<int> available(kThreads, -1);
    AllAtOnce(kThreads, [&](size_t t) { available[t] = initTarnClient() ? 1 : 0; });
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(available[t], 1) << t;
    // Resolved once and for all: the entry points are set and a later call agrees.
    EXPECT_NE(perf_lock_acq_tarn, nullptr);
    EXPECT_NE(perf_lock_rel_tarn, nullptr);
    EXPECT_NE(perf_hint_tarn, nullptr);
    EXPECT_TRUE(initTarnClient());
}

}  // namespace
