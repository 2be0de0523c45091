// Soak: dewarp and fusion frames alternating on one instance, the mesh changing every frame and
// its node count every 250 frames (mesh buffer re-created). Per frame: the defined result, no
// write past a frame, no per-call object left. Over the run: resident memory stays flat.
// VERUZ_SOAK_FRAMES sets the frame count (default 2000).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/reliability/workload.h"

#if defined(__SANITIZE_ADDRESS__)
#define VERUZ_SOAK_ASAN 1  // freed memory sits in the sanitizer's quarantine: RSS grows anyway
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VERUZ_SOAK_ASAN 1
#endif
#endif

namespace {

TEST(Soak, AlternatingFramesKeepMemoryFlatAndLeaveNothingBehind) {
    const char* env = std::getenv("VERUZ_SOAK_FRAMES");
    const int frames = env != nullptr ? std::atoi(env) : 2000;
    ASSERT_GE(frames, 2);
    void* h = ZMCDeWarpCreate();
    ASSERT_NE(h, nullptr);
    const int meshes[][2] = {{5, 5}, {9, 7}, {17, 9}, {33, 17}};
    long rssAfterWarmUp = -1, rssPeak = 0;
    const int warmUp = frames / 10;
    int failures = 0;
    {
        reliability::Workload w(h, 7);
        for (int i = 0; i < frames; ++i) {
            if (i % 250 == 0) {
                if (i > 0) ZMCDeWarpUnInit(h);
                const int* m = meshes[(i / 250) % 4];
                ASSERT_EQ(w.Init(m[0], m[1]), 1);
            }
            bool ok = false;
            if (i % 2 == 0) {
                w.Dewarp(i, &ok);
            } else {
                w.Fuse(i, &ok);
            }
            failures += !ok;
            // Only the mesh buffer outlives a call.
            if (reliability::Live("mem") != 1) {
                ADD_FAILURE() << "frame " << i << ": " << devicesim_control::live_summary();
                break;
            }
            if (i == warmUp) rssAfterWarmUp = reliability::ResidentBytes();
            if (i > warmUp) rssPeak = std::max(rssPeak, reliability::ResidentBytes());
        }
        EXPECT_TRUE(w.FramesClean());
        EXPECT_EQ(ZMCDeWarpUnInit(h), 1);
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ZMCDeWarpDestroy(h), 1);
    EXPECT_EQ(reliability::Live("all"), 0) << devicesim_control::live_summary();
    const long growth = rssPeak - rssAfterWarmUp;
    std::printf("soak: %d frames, resident %ld KiB after %d frames, peak growth %ld KiB\n", frames,
                rssAfterWarmUp / 1024, warmUp, growth / 1024);
    RecordProperty("rss_growth_kib", static_cast<int>(growth / 1024));
#ifndef VERUZ_SOAK_ASAN
    // A leak of one frame-sized host buffer per call would pass 16 MiB long before 2000 frames.
    EXPECT_LT(growth, 4L << 20) << "resident memory grew by " << growth << " bytes";
#endif
}

}  // namespace
