// After VzMotionCreate the motion library allocates nothing: every operator new of this program
// is counted while a causal run with lookahead, accelerometer and horizon lock feeds samples
// and frames, makes meshes and measures their error. (The library calls no malloc of its own;
// its only allocations are the containers of the handle.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "tests/motion/shake_path.h"
#include "tests/motion/test_lenses.h"

// The replacements pair malloc with free themselves; GCC cannot see that through operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(MotionAllocation, NoneAfterCreate) {
    const motion_test::ShakePath path = motion_test::HandShake(3.0, 0.1);
    const auto log = motion_test::GyroLog(path, 0.0, 2.0, 2000, 0.2);
    std::vector<VzAccelSample> accel;
    for (const VzGyroSample& g : log) {
        VzAccelSample a{};
        a.t_ns = g.t_ns;
        a.a[1] = -9.81;
        accel.push_back(a);
    }
    VzMotionConfig c = motion_test::ConfigFor(motion_test::kLensCases[5].lens, 160, 120);
    c.readout_ns = 20000000;
    c.lookahead_frames = 3;
    c.horizon_lock = 1;
    c.margin = 0.05;        // the smoothing gives way on some frames: that path too
    c.gyro_capacity = 512;  // the ring wraps
    c.frame_capacity = 8;
    VzMotion* m = nullptr;
    ASSERT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    const size_t n = size_t(c.nodes_x) * size_t(c.nodes_y);
    std::vector<float> mx(n), my(n);
    size_t next = 0;
    int made = 0, limited = 0;
    counting = true;
    for (int64_t k = 0; k < 50; ++k) {
        const double start = 0.1 + double(k) / 30;
        const size_t from = next;
        while (next < log.size() && double(log[next].t_ns) * 1e-9 < start + 0.04) ++next;
        ASSERT_EQ(VzMotionAddGyro(m, log.data() + from, next - from, nullptr), VZ_MOTION_OK);
        ASSERT_EQ(VzMotionAddAccel(m, accel.data() + from, next - from, nullptr), VZ_MOTION_OK);
        ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(start), 1000000, nullptr), VZ_MOTION_OK);
        if (k < c.lookahead_frames) continue;
        VzFrameResult r{};
        ASSERT_EQ(VzMotionGetMesh(m, k - c.lookahead_frames, mx.data(), my.data(), n, &r),
                  VZ_MOTION_OK);
        ++made;
        limited += r.limited;
        if (k % 10 == 0) {
            VzMeshError e{};
            ASSERT_EQ(VzMotionMeshError(m, k - c.lookahead_frames, 9, 7, &e), VZ_MOTION_OK);
        }
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(made, 40);
    EXPECT_GT(limited, 0);
    VzMotionDestroy(m);
}

}  // namespace
