// The stand-in performance client and the memfd frame helper.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "devicesim/perf_stub.h"
#include "support/frames.h"

namespace {

typedef int (*AcqFn)(int, int, int*, int);
typedef int (*RelFn)(int);
typedef int (*HintFn)(int, const char*, int, int);

std::string ClientPath(const char* dir) {
    return std::string(std::getenv("VERUZ_BUILD_DIR")) + "/devicesim/" + dir +
           "/libtarn-tboostd-client.so";
}

TEST(PerfClient, RecordsEveryCallWithItsList) {
    void* h = dlopen(ClientPath("perf-client").c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    auto acq = reinterpret_cast<AcqFn>(dlsym(h, "perf_lock_acq"));
    auto rel = reinterpret_cast<RelFn>(dlsym(h, "perf_lock_rel"));
    auto hint = reinterpret_cast<HintFn>(dlsym(h, "perf_hint"));
    ASSERT_TRUE(acq && rel && hint);
    perf_stub_reset();
    int list[4] = {0x42804000, 9, 0x42808000, 9};
    int a = acq(0, 0, list, 4);
    int b = acq(0, 0, list, 4);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_EQ(perf_stub_locks_held(), 2);
    EXPECT_EQ(rel(a), 0);
    EXPECT_EQ(rel(a), -1) << "a handle is given back once";
    EXPECT_EQ(perf_stub_locks_held(), 1);
    hint(0x1203, "com.camera", 100, 1);
    // The refused second release is recorded as well: entries 0 and 1 are the acquires, 2 and 3
    // the releases, 4 the hint. Index 5 is therefore the first one out of range.
    ASSERT_EQ(perf_stub_count(), 5);
    PerfStubCall c;
    ASSERT_EQ(perf_stub_get(1, &c), 0);
    EXPECT_STREQ(c.function, "perf_lock_acq");
    EXPECT_EQ(c.num_args, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.list[i], list[i]);
    EXPECT_EQ(c.result, b);
    ASSERT_EQ(perf_stub_get(2, &c), 0);
    EXPECT_STREQ(c.function, "perf_lock_rel");
    EXPECT_EQ(c.handle, a);
    ASSERT_EQ(perf_stub_get(4, &c), 0);
    EXPECT_STREQ(c.function, "perf_hint");
    EXPECT_STREQ(c.pkg, "com.camera");
    EXPECT_EQ(c.hint, 0x1203);
    EXPECT_EQ(perf_stub_get(5, &c), -1);
    rel(b);
    dlclose(h);
}

TEST(PerfClient, NoHintVariantLacksOnlyPerfHint) {
    void* h = dlopen(ClientPath("perf-client-nohint").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_NE(dlsym(h, "perf_lock_acq"), nullptr);
    EXPECT_NE(dlsym(h, "perf_lock_rel"), nullptr);
    EXPECT_EQ(dlsym(h, "perf_hint"), nullptr);
    dlclose(h);
}

TEST(Frames, SharedMappingOfADescriptorOfTheFrameSize) {
    veruz::Frame f(10000);
    ASSERT_TRUE(f.ok());
    struct stat st;
    ASSERT_EQ(fstat(f.fd(), &st), 0);
    EXPECT_EQ(st.st_size, 10000);
    EXPECT_EQ(f.data()[0], 0);
    f.data()[9999] = 77;
    unsigned char b = 0;
    // Offset 9999 is the last byte of the 10000, so the whole length is backed by the descriptor.
    ASSERT_EQ(pread(f.fd(), &b, 1, 9999), 1);
    EXPECT_EQ(b, 77) << "writes through the mapping reach the descriptor";
    b = 5;
    ASSERT_EQ(pwrite(f.fd(), &b, 1, 0), 1);
    EXPECT_EQ(f.data()[0], 5) << "and the other way round";
    VeruzFrame bad;
    // A size of zero is refused, and the descriptor is set to -1 although the struct was not
    // initialised.
    EXPECT_EQ(veruz_frame_alloc(&bad, 0, 0), -EINVAL);
    EXPECT_EQ(bad.fd, -1);
    veruz_frame_free(&bad);  // harmless on a cleared frame
}

TEST(FramesDeathTest, GuardPagesFault) {
    // This style runs the test binary again for the dying statement instead of continuing in a
    // forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The size is a whole number of pages, so the first byte past it falls on the guard page. The
    // volatile pointer keeps the compiler from dropping the write.
    EXPECT_DEATH(
        {
            veruz::Frame f(2 * page);
            volatile unsigned char* p = f.data();
            p[2 * page] = 1;  // the first byte past the frame
        },
        "");
    EXPECT_DEATH(
        {
            veruz::Frame f(page, VERUZ_FRAME_GUARD_BEFORE);
            volatile unsigned char* p = f.data();
            p[-1] = 1;
        },
        "");
    // With 4096-byte pages the size is 4097, which takes two pages: index 8191 can be written and
    // index 8192 faults.
    veruz::Frame f(page + 1);  // the rest of the last page is accessible, the next is not
    f.data()[2 * page - 1] = 1;
    EXPECT_DEATH(
        {
            volatile unsigned char* p = f.data();
            p[2 * page] = 1;
        },
        "");
}

}  // namespace
