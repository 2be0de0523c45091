// Hostile and broken input to the motion library: each case gets its code, or a documented
// graceful result; every mesh it does return is finite and samples only inside the input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "reference/dewarp_reference.h"
#include "tests/motion/shake_path.h"
#include "tests/motion/test_lenses.h"

namespace {

// The checks below use this size both for the written pixels and for the input they sample, so
// they hold only while the output of a configuration is as large as its input.
constexpr int kW = 160, kH = 120;

// The valid starting point of the tests here: each one changes a field or two of its own copy, so
// an unexpected status can be put down to that change.
VzMotionConfig BaseConfig() {
    VzMotionConfig c = motion_test::ConfigFor(motion_test::kLensCases[2].lens, kW, kH);
    c.nodes_x = 9;
    c.nodes_y = 7;
    c.readout_ns = 20000000;
    // feed() announces every frame before it asks for the first mesh, about 54 of them for 0.1 to
    // 1.9 s. With a window smaller than that the early frames would be gone and give
    // VZ_MOTION_ERR_FRAME, as CallsOutOfTurn shows with 4.
    c.frame_capacity = 256;
    return c;
}

// Every written pixel's interpolated source (the kernels' walk) inside the input, every value
// finite.
void ExpectSoundMesh(const std::vector<float>& coords, int nx, int ny) {
    // Checked first, so that a NaN or infinity is reported as such and not as a pixel out of
    // range. A failed ASSERT leaves only this helper; feed() goes on with the next frame.
    for (float v : coords) ASSERT_TRUE(std::isfinite(v));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x + 3 < kW; x += 4) {
            // One walk serves a block of four pixels: it gives the source of the first and the
            // step to the next. With 160 columns the blocks start at x = 0, 4, ..., 156, so each
            // row takes 40 walks and no pixel is left over.
            const veruz::reference::DewarpWalk w =
                veruz::reference::DewarpBlockWalk(coords.data(), x, y, kW, kH, nx, ny);
            float px = w.firstX, py = w.firstY;
            // The step is added up in float rather than multiplied by i, so rounding builds up
            // over the block and is part of what is tested. The bounds are inclusive: 0 to 159
            // across and 0 to 119 down.
            for (int i = 0; i < 4; ++i, px += w.stepX, py += w.stepY)
                ASSERT_TRUE(px >= 0 && px <= float(kW - 1) && py >= 0 && py <= float(kH - 1))
                    << x + i << "," << y << " samples " << px << "," << py;
        }
}

// What one run gave, for the test to judge. A refused sample is the expected outcome of some
// cases, so the gyro status is handed back here instead of being checked in feed().
struct Fed {
    int32_t gyroStatus = VZ_MOTION_OK;
    size_t accepted = 0;
    // Frames without a mesh get an entry too, here and in results, so index k means the same frame
    // in both and in the caller's list of start times.
    std::vector<int32_t> meshStatus;  // per frame
    std::vector<VzFrameResult> results;
};

// Feeds `log` in one call, frames at `frames` (start times, s), then asks for every mesh (offline
// after VzMotionFinish), checking each returned mesh.
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
Fed feed(const VzMotionConfig& c, const std::vector<VzGyroSample>& log,
         const std::vector<double>& frames) {
    Fed f;
    VzMotion* m = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void; the null check below does the early return instead.
    EXPECT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    if (m == nullptr) return f;
    // If a sample is refused the run still goes on: the samples before it were kept, and the
    // frames they cover should get their meshes.
    f.gyroStatus = VzMotionAddGyro(m, log.data(), log.size(), &f.accepted);
    for (double t : frames)
        EXPECT_EQ(VzMotionAddFrame(m, motion_test::Ns(t), 0, nullptr), VZ_MOTION_OK);
    // Only an offline handle is finished. It gives no mesh before that, and a causal one answers
    // the call with VZ_MOTION_ERR_STATE.
    if (c.mode == VZ_MODE_OFFLINE) {
        EXPECT_EQ(VzMotionFinish(m), VZ_MOTION_OK);
    }
    const size_t n = size_t(c.nodes_x) * size_t(c.nodes_y);
    // One buffer holds all x coordinates and then all y, the layout the reference walk reads: for
    // 9 x 7 nodes, x in 0 to 62 and y in 63 to 125.
    std::vector<float> coords(2 * n);
    for (size_t k = 0; k < frames.size(); ++k) {
        VzFrameResult r{};
        const int32_t s = VzMotionGetMesh(m, int64_t(k), coords.data(), coords.data() + n, n, &r);
        f.meshStatus.push_back(s);
        f.results.push_back(r);
        // The buffer is reused from frame to frame, so after any other status its contents say
        // nothing about this frame.
        if (s == VZ_MOTION_OK) ExpectSoundMesh(coords, c.nodes_x, c.nodes_y);
    }
    VzMotionDestroy(m);
    return f;
}

// Start times from `from` up to but not including `to`. The step is summed in floating point, so
// rounding can decide whether a time next to `to` is in; callers go by the size of the list, not
// by a computed count.
std::vector<double> FrameTimes(double from, double to) {
    std::vector<double> t;
    for (double s = from; s < to; s += 1 / 30.0) t.push_back(s);
    return t;
}

// Drops the samples in the closed interval. Those left on either side lie strictly outside it, so
// their distance is larger than to - from, which is what the search for the hole in gapFrames
// relies on.
std::vector<VzGyroSample> Without(std::vector<VzGyroSample> log, double from, double to) {
    std::vector<VzGyroSample> out;
    for (const VzGyroSample& s : log)
        if (double(s.t_ns) * 1e-9 < from || double(s.t_ns) * 1e-9 > to) out.push_back(s);
    return out;
}

TEST(MotionInput, GyroLogsWithFaults) {
    const motion_test::ShakePath path = motion_test::HandShake(1.0);
    const auto log = motion_test::GyroLog(path, 0.0, 2.0, 1000, 0.3);
    const auto frames = FrameTimes(0.1, 1.9);
    // Frames whose readout (20 ms) overlaps the bridged interval report one gap, the others none.
    const auto gapFrames = [&](const Fed& f, const std::vector<VzGyroSample>& cut, double hole) {
        // The spacing of the log is irregular, so the real edges of the hole are looked up in the
        // timestamps rather than taken from the nominal cut.
        double from = 0, to = 0;  // the samples either side of the hole
        for (size_t k = 1; k < cut.size(); ++k)
            if (double(cut[k].t_ns - cut[k - 1].t_ns) * 1e-9 >= hole) {
                from = double(cut[k - 1].t_ns) * 1e-9;
                to = double(cut[k].t_ns) * 1e-9;
            }
        // Both are still 0 if no interval was long enough; the frames would then be compared
        // against a gap that is not there.
        ASSERT_GT(to, from);
        for (size_t k = 0; k < frames.size(); ++k) {
            ASSERT_EQ(f.meshStatus[k], VZ_MOTION_OK);
            // Goes through whole nanoseconds, as the library received the start time, so that both
            // sides judge the overlap from the same value.
            const double start = double(motion_test::Ns(frames[k])) * 1e-9;
            // The last row is read at 119/120 of the readout, 19.83 ms after the start. For the 50
            // ms hole, the frame at 0.467 s ends at 0.487 s, before the hole; those at 0.5 and
            // 0.533 s overlap it; the one at 0.567 s starts after it.
            const bool overlaps = start < to && start + 0.02 * (kH - 1) / kH > from;
            EXPECT_EQ(f.results[k].gaps_bridged, overlaps ? 1 : 0) << k;
        }
    };
    {
        SCOPED_TRACE("gap of 50 ms");
        const auto cut = Without(log, 0.5, 0.55);
        const Fed f = feed(BaseConfig(), cut, frames);
        EXPECT_EQ(f.gyroStatus, VZ_MOTION_OK);
        gapFrames(f, cut, 0.05);
    }
    {
        SCOPED_TRACE("gap of 1 s, offline");
        VzMotionConfig c = BaseConfig();
        c.mode = VZ_MODE_OFFLINE;
        // About 30 frames start inside this hole and have no sample of their own during readout.
        // Each must still give a mesh and count the hole as a single gap.
        const auto cut = Without(log, 0.4, 1.4);
        const Fed f = feed(c, cut, frames);
        gapFrames(f, cut, 1.0);
    }
    {
        SCOPED_TRACE("saturated samples (full scale on every axis for 30 ms)");
        auto bad = log;
        // At 1 kHz these are the samples from about 0.5 to 0.53 s. 34.9 is still accepted, while
        // 36 is refused further down. On three axes it makes about 60 rad/s, so 30 ms turn the
        // camera by some 1.8 rad, far more than the margin can hide: the smoothing has to give way
        // on some frame.
        for (size_t k = 500; k < 530; ++k)
            for (double& w : bad[k].w) w = 34.9;
        const Fed f = feed(BaseConfig(), bad, frames);
        EXPECT_EQ(f.gyroStatus, VZ_MOTION_OK);
        int limited = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(f.meshStatus[k], VZ_MOTION_OK);
            limited += f.results[k].limited;
        }
        EXPECT_GT(limited, 0);
    }
    {
        SCOPED_TRACE("rate change from 1 kHz to 200 Hz");
        auto mixed = motion_test::GyroLog(path, 0.0, 1.0, 1000);
        // The second log starts 5 ms after the end of the first, which keeps the timestamps
        // strictly increasing across the join; a repeated one would be refused.
        for (const VzGyroSample& s : motion_test::GyroLog(path, 1.005, 2.0, 200))
            mixed.push_back(s);
        const Fed f = feed(BaseConfig(), mixed, frames);
        EXPECT_EQ(f.gyroStatus, VZ_MOTION_OK);
        for (int32_t s : f.meshStatus) EXPECT_EQ(s, VZ_MOTION_OK);
    }
    // Samples refused: the call stops there, the samples before it are kept.
    const struct {
        const char* name;
        // The sample before is passed along because the order faults are relative to it; the
        // spacing is not known in advance.
        std::function<void(VzGyroSample&, const VzGyroSample& previous)> spoil;
        int32_t want;
    } refused[] = {
        {"timestamp going backwards",
         [](VzGyroSample& s, const VzGyroSample& p) { s.t_ns = p.t_ns - 1000; },
         VZ_MOTION_ERR_SAMPLE_ORDER},
        {"duplicated timestamp", [](VzGyroSample& s, const VzGyroSample& p) { s.t_ns = p.t_ns; },
         VZ_MOTION_ERR_SAMPLE_ORDER},
        {"not a number", [](VzGyroSample& s, const VzGyroSample&) { s.w[1] = NAN; },
         VZ_MOTION_ERR_SAMPLE_VALUE},
        {"infinite", [](VzGyroSample& s, const VzGyroSample&) { s.w[2] = -INFINITY; },
         VZ_MOTION_ERR_SAMPLE_VALUE},
        {"past full scale (36 rad/s)", [](VzGyroSample& s, const VzGyroSample&) { s.w[0] = 36; },
         VZ_MOTION_ERR_SAMPLE_VALUE},
        {"time overflowing with the offset",
         [](VzGyroSample& s, const VzGyroSample&) { s.t_ns = INT64_MAX - 5; },
         VZ_MOTION_ERR_SAMPLE_VALUE},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto bad = log;
        r.spoil(bad[700], bad[699]);
        const Fed f = feed(BaseConfig(), bad, frames);
        EXPECT_EQ(f.gyroStatus, r.want);
        // Samples 0 to 699 are kept, which reach to about 0.699 s. Frame 17 starts at 0.667 s and
        // is read by 0.687 s, so it has a mesh; frame 18 starts at 0.7 s and has to wait.
        EXPECT_EQ(f.accepted, 700u);
        // The frames the kept samples cover are made; the later ones wait for samples.
        for (size_t k = 0; k < frames.size(); ++k)
            EXPECT_EQ(f.meshStatus[k],
                      frames[k] + 0.02 < 0.699 ? VZ_MOTION_OK : VZ_MOTION_ERR_NOT_READY)
                << k;
    }
}

TEST(MotionInput, FramesOutsideTheGyroLog) {
    const motion_test::ShakePath path = motion_test::HandShake(1.0);
    const auto log = motion_test::GyroLog(path, 0.5, 1.5, 1000);
    // The log covers 0.5 to 1.5 s and a readout takes 20 ms. Only 0.8 lies wholly inside; 0.49 and
    // 1.49 start or end outside, and a partly covered readout counts as an uncovered one.
    const std::vector<double> frames = {0.2, 0.49, 0.8, 1.49, 1.7};
    for (const int32_t mode : {VZ_MODE_CAUSAL, VZ_MODE_OFFLINE}) {
        SCOPED_TRACE(mode);
        VzMotionConfig c = BaseConfig();
        c.mode = mode;
        // Without a lookahead no frame waits for later frames, so VZ_MOTION_ERR_NOT_READY can only
        // come from the missing samples.
        c.lookahead_frames = 0;
        const Fed f = feed(c, log, frames);
        // In a causal run the samples after 1.5 s could still arrive, so the answer is to wait.
        // After VzMotionFinish none can, and the same frames have no data for good. Before the
        // start of the log both modes say so at once.
        const int32_t after =
            mode == VZ_MODE_CAUSAL ? VZ_MOTION_ERR_NOT_READY : VZ_MOTION_ERR_NO_DATA;
        const int32_t want[] = {VZ_MOTION_ERR_NO_DATA, VZ_MOTION_ERR_NO_DATA, VZ_MOTION_OK, after,
                                after};
        for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(f.meshStatus[k], want[k]) << k;
    }
}

TEST(MotionInput, ConfigurationsRefused) {
    const struct {
        const char* name;
        std::function<void(VzMotionConfig&)> spoil;
        int32_t want;
    } cases[] = {
        {"negative margin (the barrel lens would fit)", [](VzMotionConfig& c) { c.margin = -0.01; },
         VZ_MOTION_ERR_CONFIG},
        {"margin not a number", [](VzMotionConfig& c) { c.margin = NAN; }, VZ_MOTION_ERR_CONFIG},
        {"margin 5 (6 x zoom)", [](VzMotionConfig& c) { c.margin = 5; }, VZ_MOTION_ERR_CONFIG},
        {"margin 0, no distortion, principal point off centre",
         [](VzMotionConfig& c) { c.lens = motion_test::kLensCases[0].lens, c.margin = 0; },
         VZ_MOTION_ERR_CONFIG},
        {"one node column", [](VzMotionConfig& c) { c.nodes_x = 1; }, VZ_MOTION_ERR_CONFIG},
        {"two million nodes", [](VzMotionConfig& c) { c.nodes_x = 2048, c.nodes_y = 1024; },
         VZ_MOTION_ERR_CONFIG},
        {"output larger than input", [](VzMotionConfig& c) { c.out_width = kW + 2; },
         VZ_MOTION_ERR_CONFIG},
        {"negative readout", [](VzMotionConfig& c) { c.readout_ns = -1; }, VZ_MOTION_ERR_CONFIG},
        {"readout direction 2", [](VzMotionConfig& c) { c.readout_direction = 2; },
         VZ_MOTION_ERR_CONFIG},
        {"gyro axes not a rotation (mirrored)", [](VzMotionConfig& c) { c.gyro_to_camera[0] = -1; },
         VZ_MOTION_ERR_CONFIG},
        {"smoothing not a number", [](VzMotionConfig& c) { c.smoothing_s = NAN; },
         VZ_MOTION_ERR_CONFIG},
        {"negative lookahead", [](VzMotionConfig& c) { c.lookahead_frames = -1; },
         VZ_MOTION_ERR_CONFIG},
        {"frame capacity below the lookahead",
         [](VzMotionConfig& c) { c.lookahead_frames = 10, c.frame_capacity = 8; },
         VZ_MOTION_ERR_CONFIG},
        {"unknown mode", [](VzMotionConfig& c) { c.mode = 7; }, VZ_MOTION_ERR_CONFIG},
        {"bias window negative", [](VzMotionConfig& c) { c.bias_still_s = -1; },
         VZ_MOTION_ERR_CONFIG},
        {"lens without a focal length", [](VzMotionConfig& c) { c.lens.camera[0] = 0; },
         VZ_MOTION_ERR_LENS},
        {"default configuration (no lens, no size)",
         [](VzMotionConfig& c) { VzMotionDefaultConfig(&c); }, VZ_MOTION_ERR_LENS},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        VzMotionConfig c = BaseConfig();
        cs.spoil(c);
        // A recognisable value that is not null and is only compared, never used as a handle. A
        // refused create must leave it alone, so a caller cannot count on its pointer being set to
        // null.
        VzMotion* m = reinterpret_cast<VzMotion*>(&c);
        EXPECT_EQ(VzMotionCreate(&c, &m), cs.want);
        EXPECT_EQ(m, reinterpret_cast<VzMotion*>(&c));  // untouched
    }
    VzMotionConfig c = BaseConfig();
    EXPECT_EQ(VzMotionCreate(nullptr, nullptr), VZ_MOTION_ERR_NULL);
    EXPECT_EQ(VzMotionCreate(&c, nullptr), VZ_MOTION_ERR_NULL);
}

// Limits that are accepted, with their documented result: a lens without distortion centred on
// the frame at margin 0 (the footprint is the whole frame, so any shake makes the smoothing give
// way), the smallest mesh, a global shutter read bottom to top.
TEST(MotionInput, EdgeConfigurationsStaySound) {
    const auto log = motion_test::GyroLog(motion_test::HandShake(1.0), 0.0, 1.2, 1000);
    const auto frames = FrameTimes(0.1, 1.0);
    const struct {
        const char* name;
        std::function<void(VzMotionConfig&)> set;
        // True requires the limited flag on every frame. False requires nothing about it: such a
        // case may or may not be limited.
        bool alwaysLimited;
    } cases[] = {
        {"centred lens without distortion, margin 0",
         [](VzMotionConfig& c) {
             c.lens = motion_test::kLensCases[0].lens;
             // The centre of the pixel grid, (160 - 1) / 2 and (120 - 1) / 2. Off centre, the same
             // lens at margin 0 is refused in ConfigurationsRefused. The lens has to be assigned
             // first, since that overwrites the whole matrix.
             c.lens.camera[2] = 79.5, c.lens.camera[5] = 59.5;
             c.margin = 0;
         },
         true},
        {"2 x 2 nodes", [](VzMotionConfig& c) { c.nodes_x = c.nodes_y = 2; }, false},
        {"global shutter", [](VzMotionConfig& c) { c.readout_ns = 0; }, false},
        {"bottom to top, offline, lookahead ignored",
         [](VzMotionConfig& c) {
             c.readout_direction = VZ_READOUT_BOTTOM_TO_TOP, c.mode = VZ_MODE_OFFLINE;
             // In a causal run the last three frames would wait for frames that never come; here
             // they must be made like the others.
             c.lookahead_frames = 3;
         },
         false},
        {"no smoothing", [](VzMotionConfig& c) { c.smoothing_s = 0; }, false},
        {"fisheye", [](VzMotionConfig& c) { c.lens = motion_test::kLensCases[6].lens; }, false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        VzMotionConfig c = BaseConfig();
        cs.set(c);
        const Fed f = feed(c, log, frames);
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(f.meshStatus[k], VZ_MOTION_OK);
            if (cs.alwaysLimited) {
                EXPECT_EQ(f.results[k].limited, 1);
            }
        }
    }
}

TEST(MotionInput, CallsOutOfTurn) {
    const auto log = motion_test::GyroLog(motion_test::HandShake(1.0), 0.0, 1.0, 1000);
    VzMotionConfig c = BaseConfig();
    c.lookahead_frames = 2;
    c.frame_capacity = 4;
    VzMotion* m = nullptr;
    ASSERT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    const size_t n = size_t(c.nodes_x * c.nodes_y);
    std::vector<float> mx(n), my(n);
    // The refused call changes nothing: the handle goes on taking samples and frames below.
    EXPECT_EQ(VzMotionFinish(m), VZ_MOTION_ERR_STATE);  // causal
    EXPECT_EQ(VzMotionGetMesh(m, 0, mx.data(), my.data(), n, nullptr), VZ_MOTION_ERR_FRAME);
    ASSERT_EQ(VzMotionAddGyro(m, log.data(), log.size(), nullptr), VZ_MOTION_OK);
    int64_t index = -1;
    ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.1), 0, &index), VZ_MOTION_OK);
    // Start times must strictly increase; an equal one is refused too.
    EXPECT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.1), 0, nullptr), VZ_MOTION_ERR_FRAME_ORDER);
    EXPECT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.2), -5, nullptr), VZ_MOTION_ERR_CONFIG);
    // The two refused calls above used up no index and left the last start time alone: this frame,
    // earlier than 0.2 s, is accepted as frame 1. Had they counted, frame 0 would already have its
    // two later frames and the next check would fail.
    ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.133), 0, nullptr), VZ_MOTION_OK);
    // Frame 0 waits for frame 2 (lookahead 2).
    EXPECT_EQ(VzMotionGetMesh(m, 0, mx.data(), my.data(), n, nullptr), VZ_MOTION_ERR_NOT_READY);
    ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.166), 0, nullptr), VZ_MOTION_OK);
    // Frame 0 is ready from here on, so the two refusals are about the arguments alone, and the
    // good call after them shows that they cost nothing.
    EXPECT_EQ(VzMotionGetMesh(m, 0, mx.data(), my.data(), n - 1, nullptr), VZ_MOTION_ERR_BUFFER);
    EXPECT_EQ(VzMotionGetMesh(m, 0, nullptr, my.data(), n, nullptr), VZ_MOTION_ERR_NULL);
    VzFrameResult r{};
    EXPECT_EQ(VzMotionGetMesh(m, 0, mx.data(), my.data(), n, &r), VZ_MOTION_OK);
    EXPECT_NEAR(r.virtual_q[0] * r.virtual_q[0] + r.virtual_q[1] * r.virtual_q[1] +
                    r.virtual_q[2] * r.virtual_q[2] + r.virtual_q[3] * r.virtual_q[3],
                1.0, 1e-12);
    // Frames 3 and 4 push frame 0 out of the 4-frame window.
    ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.2), 0, nullptr), VZ_MOTION_OK);
    ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.233), 0, nullptr), VZ_MOTION_OK);
    EXPECT_EQ(VzMotionGetMesh(m, 0, mx.data(), my.data(), n, nullptr), VZ_MOTION_ERR_FRAME);
    // The window now holds frames 1 to 4. Frame 2 is the newest that can be made, as its lookahead
    // needs frame 4. A frame that has left the window and one never added give the same code.
    EXPECT_EQ(VzMotionGetMesh(m, 2, mx.data(), my.data(), n, nullptr), VZ_MOTION_OK);
    EXPECT_EQ(VzMotionGetMesh(m, 9, mx.data(), my.data(), n, nullptr), VZ_MOTION_ERR_FRAME);
    VzMotionDestroy(m);

    c.mode = VZ_MODE_OFFLINE;
    c.gyro_capacity = 16;
    c.frame_capacity = 0;
    ASSERT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    size_t accepted = 0;
    // Offline the gyro store does not wrap as it does in a causal run, since every sample is
    // needed until the end: it takes the first 16 and refuses the rest.
    EXPECT_EQ(VzMotionAddGyro(m, log.data(), log.size(), &accepted), VZ_MOTION_ERR_CAPACITY);
    EXPECT_EQ(accepted, 16u);
    ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.001), 0, nullptr), VZ_MOTION_OK);
    // The frame lies within the 16 samples kept, yet offline no mesh is given until the input is
    // declared complete.
    EXPECT_EQ(VzMotionGetMesh(m, 0, mx.data(), my.data(), n, nullptr), VZ_MOTION_ERR_STATE);
    EXPECT_EQ(VzMotionFinish(m), VZ_MOTION_OK);
    EXPECT_EQ(VzMotionFinish(m), VZ_MOTION_ERR_STATE);
    // The store is full and this sample is older than the last one kept, but the finished state is
    // reported ahead of either.
    EXPECT_EQ(VzMotionAddGyro(m, log.data(), 1, nullptr), VZ_MOTION_ERR_STATE);
    EXPECT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.5), 0, nullptr), VZ_MOTION_ERR_STATE);
    VzMotionDestroy(m);
    VzMotionDestroy(nullptr);
}

// A bias window longer than the gyro ring holds closes when the ring is full: frames are made.
TEST(MotionInput, BiasWindowLongerThanTheRing) {
    const auto log = motion_test::GyroLog(motion_test::HandShake(1.0), 0.0, 1.0, 1000);
    VzMotionConfig c = BaseConfig();
    c.gyro_capacity = 64;  // 64 ms at 1 kHz
    // The whole log is 1 s long, so this window can never end by time. If the frames waited for
    // it, none would be made.
    c.bias_still_s = 5;
    VzMotion* m = nullptr;
    ASSERT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    const size_t n = size_t(c.nodes_x * c.nodes_y);
    std::vector<float> mx(n), my(n);
    size_t next = 0;
    int made = 0;
    for (double t = 0.1; t < 0.9; t += 1 / 30.0) {
        // Samples go in by frame, up to 30 ms past its start, enough for the 20 ms readout. The
        // ring then reaches back about 34 ms before the frame; given the whole log at once, it
        // would hold only the last 64 ms.
        const size_t from = next;
        while (next < log.size() && double(log[next].t_ns) * 1e-9 < t + 0.03) ++next;
        ASSERT_EQ(VzMotionAddGyro(m, log.data() + from, next - from, nullptr), VZ_MOTION_OK);
        int64_t index = 0;
        ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(t), 0, &index), VZ_MOTION_OK);
        // Asked for at once, before later samples overwrite the ones this frame needs.
        made += VzMotionGetMesh(m, index, mx.data(), my.data(), n, nullptr) == VZ_MOTION_OK;
    }
    // The loop makes about 24 frames; the bound leaves room for a few without a mesh at the start.
    EXPECT_GE(made, 20);
    VzMotionDestroy(m);
}

// Handles share nothing: four threads, each with its own handle, make the same meshes as one
// thread alone.
TEST(MotionInput, HandlesOnSeparateThreadsAgree) {
    const auto log = motion_test::GyroLog(motion_test::HandShake(2.0), 0.0, 1.2, 1000);
    const auto frames = FrameTimes(0.1, 1.0);
    VzMotionConfig c = BaseConfig();
    c.lookahead_frames = 2;
    // Run by all threads at the same time. It only reads the log, the frame times and the
    // configuration, and whatever it writes is local, so no lock is needed.
    const auto meshes = [&]() {
        std::vector<float> all;
        VzMotion* m = nullptr;
        if (VzMotionCreate(&c, &m) != VZ_MOTION_OK) return all;
        const size_t n = size_t(c.nodes_x * c.nodes_y);
        std::vector<float> mx(n), my(n);
        size_t next = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            const size_t from = next;
            while (next < log.size() && double(log[next].t_ns) * 1e-9 < frames[k] + 0.03) ++next;
            VzMotionAddGyro(m, log.data() + from, next - from, nullptr);
            VzMotionAddFrame(m, motion_test::Ns(frames[k]), 0, nullptr);
            // Frame k completes the lookahead of frame k - 2. The test for k < 2 must come first,
            // as the unsigned subtraction would wrap. A mesh that fails is left out, which
            // shortens the result and so shows up in the comparison.
            if (k < 2 || VzMotionGetMesh(m, int64_t(k - 2), mx.data(), my.data(), n, nullptr))
                continue;
            all.insert(all.end(), mx.begin(), mx.end());
            all.insert(all.end(), my.begin(), my.end());
        }
        VzMotionDestroy(m);
        return all;
    };
    const std::vector<float> alone = meshes();
    // Creation failure gives an empty result; without this check five failures would compare as
    // equal.
    ASSERT_FALSE(alone.empty());
    // Given its full size before any thread starts, so the references the threads hold stay valid
    // and each writes to an element of its own.
    std::vector<std::vector<float>> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g, &meshes] { g = meshes(); });
    for (auto& t : threads) t.join();
    // Compared exactly, with no tolerance: the same input must give the same floats whatever else
    // is running.
    for (const auto& g : got) EXPECT_EQ(g, alone);
}

TEST(MotionInput, EveryStatusHasItsText) {
    // The codes run downwards from 0, so 1 is not among them and its text stands for an unknown
    // status. A code without a text of its own would match it. Codes below the loop's end are not
    // covered, so the bound has to move if one is added there.
    for (int32_t s = 0; s >= VZ_MOTION_ERR_UNREACHED; --s)
        EXPECT_STRNE(VzMotionStatusText(s), VzMotionStatusText(1)) << s;
}

}  // namespace
