// Concurrent first calls of OpenclSymbols::get() construct the one instance once. The process finds
// the recording fake as "libOpenCL.so" and a Mali stand-in as "libGLES_mali.so" on its library
// path, so every construction would make one extension lookup in the fake.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "clruntime/OpenclSymbols.h"
#include "tests/loader/fake_record.h"

namespace {

using tarnGpuBase::OpenclSymbols;

TEST(LoaderOnce, EightThreadsCallingGetAtOnceConstructOneInstance) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<OpenclSymbols*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            seen[static_cast<size_t>(i)] = &OpenclSymbols::get();
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();

    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], seen[0]) << "thread " << i;
    ASSERT_NE(seen[0], nullptr);
    EXPECT_TRUE(seen[0]->openclLoaded);
    EXPECT_TRUE(seen[0]->maliLoaded);

    void* fake = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    const fake_opencl::State* state =
        reinterpret_cast<FakeclStateFn>(dlsym(fake, "fakecl_state"))();
    EXPECT_STREQ(state->library, "runtime");
    EXPECT_EQ(state->extensionLookups, 1) << "the loading sequence ran more than once";
    EXPECT_EQ(&OpenclSymbols::get(), seen[0]);
    EXPECT_EQ(state->extensionLookups, 1);
    dlclose(fake);
}

}  // namespace
