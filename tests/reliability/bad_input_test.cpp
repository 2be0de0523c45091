// Bad input through the exported API: every row is one malformed call on a valid scene of
// guarded memfd frames. Each row must give its defined result, leave the frames untouched where
// nothing may be written (and never write past a frame's end or into the input), and leave no
// per-call object behind; destroying the instance leaves nothing alive in the runtime.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "tests/reliability/reliability_support.h"
#include "tests/support/instance_suite.h"
#include "tests/support/sim_profile.h"

namespace {

using end_to_end::Buffer;

// At one byte per sample and half as much chroma again, 256 x 128 x 3 / 2 = 49152 bytes, which is
// 12 x 4096 with no remainder. The 16-bit frames double the stride to 512 and take 24 pages. The
// cropped output of 192 x 96 takes 27648 bytes, 6.75 pages, so its last page has a tail that must
// stay zero.
constexpr int kW = 256, kH = 128;  // 8-bit frames of 256 x 128: 12 pages each, guarded exactly

// A descriptor whose memfd is only `bytes` long; the mapping is a separate full-size frame.
struct ShortDescriptor {
    // A scene holds this object through a unique_ptr, so the small frame lives until its row is
    // finished and the borrowed fd number stays valid during the call.
    explicit ShortDescriptor(size_t bytes) : frame(bytes) {}
    veruz::Frame frame;
};

// ---------------------------------------------------------------------------------------------
// Dewarp. Enum values stay within the enums' range (0 .. 0x7fffffff): anything else is not a
// value of the C++ type, and the sanitizer build reports the test's own load of it.

enum class DewarpBase { OneBuffer8, Cropped8, TwoBuffers8, Sixteen };

// One complete, valid dewarp call whose parts a row may then spoil one at a time. inArg and outArg
// point at members of the same object, so a scene must stay where it was built: a moved one would
// still point into the old object.
struct DewarpScene {
    explicit DewarpScene(DewarpBase base) {
        int W = kW, H = kH, w = kW, h = kH, stride = kW, outStride = kW;
        VImageFormat format = VIMAGE_FORMAT_YUV420SP;
        // The input stays 256 x 128 here. A region can therefore fit the input and still be too
        // large for the output, which the equal-sized bases cannot show.
        if (base == DewarpBase::Cropped8) w = 192, h = 96, outStride = 192;
        // Two bytes per sample: the stride is 512 bytes for 256 samples.
        if (base == DewarpBase::Sixteen) stride = outStride = 2 * kW, format = VIMAGE_FORMAT_P010;
        // Kept apart from the format in the two descriptors, so a row can spoil the format given
        // to init and leave the descriptors alone, or the other way round.
        initFormat = format;
        initW = W, initH = H, initw = w, inith = h;
        platform = reliability::FramePlatform();
        // This base replaces the platform chosen just above. Luma and chroma get their own
        // buffers, 32768 and 16384 bytes, so a row can break the chroma descriptor while the luma
        // one stays good.
        if (base == DewarpBase::TwoBuffers8) {
            platform = GPU_PLATFORM_SAMSUNG;
            in.reset(new Buffer(static_cast<size_t>(stride) * static_cast<size_t>(H), 1));
            inUVPlane.reset(
                new Buffer(static_cast<size_t>(stride) * static_cast<size_t>(H) / 2, 2));
            out.reset(new Buffer(static_cast<size_t>(outStride) * static_cast<size_t>(h), 3));
            outUVPlane.reset(
                new Buffer(static_cast<size_t>(outStride) * static_cast<size_t>(h) / 2, 4));
            din = end_to_end::DescribePlanes(format, W, H, stride, H, *in, *inUVPlane);
            dout = end_to_end::DescribePlanes(format, w, h, outStride, h, *out, *outUVPlane);
        } else {
            in.reset(new Buffer(end_to_end::FrameSize(stride, H), 1));
            out.reset(new Buffer(end_to_end::FrameSize(outStride, h), 3));
            din = end_to_end::Describe(format, W, H, stride, H, *in);
            dout = end_to_end::Describe(format, w, h, outStride, h, *out);
        }
    }
    // Filled in by the test before the row's change runs; setting it any later would undo the null
    // handle row.
    void* handle = nullptr;
    std::unique_ptr<Buffer> in, inUVPlane, out, outUVPlane;
    VImageEx din{}, dout{};
    VImageEx* inArg = &din;
    VImageEx* outArg = &dout;
    // Passed to the call only when useRoi is set; otherwise the call gets a null region. The order
    // is left, top, right, bottom.
    VRect roi{};
    bool useRoi = false;
    bool nullMeshX = false, nullMeshY = false;
    float meshValue = 0;  // non-zero: every node holds it instead of small random offsets
    gpu_platform_type_t platform;
    VImageFormat initFormat;
    int initW, initH, initw, inith;
    // Used for init and for sizing the mesh arrays: 5 x 5 gives 25 nodes.
    int bx = 5, by = 5;
    std::unique_ptr<ShortDescriptor> shortFd;
};

// The text is a plain pointer that the row does not own, so it must outlive the table: a string
// literal, or an entry of the static name list.
struct DewarpRow {
    const char* what;
    DewarpBase base;
    std::function<void(DewarpScene&)> mutate;
    int expected;   // 0: not processed, 1: processed
    bool mayWrite;  // the output may change (inside its frame)
};

// Gives a number that belonged to a real descriptor a moment ago. Should memfd_create fail,
// close(-1) does nothing and the result is -1, which is just as unusable.
int ClosedDescriptor() {
    const int fd = memfd_create("closed", 0);
    close(fd);
    return fd;
}

// Builds the table in three steps: hand-written rows for both profiles, generated rows that put
// extreme values into each size field, then rows that hold for one profile only. Each change must
// leave the scene's own buffers in place, because the test compares their bytes afterwards.
std::vector<DewarpRow> DewarpRows(bool mali) {
    using S = DewarpScene;
    const auto B8 = DewarpBase::OneBuffer8;
    // The large sizes each aim at one step of the arithmetic. 65536 x 65536 = 2^32 is 0 in 32
    // bits; 46341 squared = 2147488281 is just above 2^31; 40000 squared = 1.6e9 still fits an
    // int, but times 3/2 it is 2.4e9 and does not. For the mesh, 2^28 x 2 nodes of 8 bytes are
    // 2^32 bytes and are refused, while 2^20 x 2 nodes are 16 MiB and must be processed.
    std::vector<DewarpRow> rows = {
        {"valid frame (control)", B8, [](S&) {}, 1, true},
        {"null handle", B8, [](S& s) { s.handle = nullptr; }, 0, false},
        {"null input descriptor", B8, [](S& s) { s.inArg = nullptr; }, 0, false},
        {"null output descriptor", B8, [](S& s) { s.outArg = nullptr; }, 0, false},
        {"stride*scanline wraps to 0 in 32 bits", B8,
         [](S& s) { s.din.stride[0] = 65536, s.din.scanline[0] = 65536; }, 0, false},
        {"stride*scanline above 2^31", B8,
         [](S& s) { s.dout.stride[0] = 46341, s.dout.scanline[0] = 46341; }, 0, false},
        {"frame size *3/2 above 2^31", B8,
         [](S& s) { s.din.stride[0] = 40000, s.din.scanline[0] = 40000; }, 0, false},
        {"stride and scanline INT_MAX", B8,
         [](S& s) { s.dout.stride[0] = s.dout.scanline[0] = INT_MAX; }, 0, false},
        {"descriptor smaller than the frame", B8,
         [](S& s) {
             // One page stands in for a 12-page frame. Only the fd changes: plane[0] still maps
             // the full output, so the byte comparison afterwards still looks at the real frame.
             s.shortFd.reset(new ShortDescriptor(4096));
             s.dout.fd[0] = s.shortFd->frame.fd();
         },
         0, false},
        // Frames that cannot be imported are not processed: 0.
        {"scanline beyond the descriptor", B8, [](S& s) { s.din.scanline[0] = 4096; }, 0, false},
        {"input fd -1", B8, [](S& s) { s.din.fd[0] = -1; }, 0, false},
        {"output fd not open", B8, [](S& s) { s.dout.fd[0] = 9999; }, 0, false},
        {"output fd closed", B8, [](S& s) { s.dout.fd[0] = ClosedDescriptor(); }, 0, false},
        {"BlockNumX 0", B8, [](S& s) { s.bx = 0; }, 0, false},
        {"BlockNumY 0", B8, [](S& s) { s.by = 0; }, 0, false},
        {"BlockNumX 1", B8, [](S& s) { s.bx = 1; }, 0, false},
        {"mesh 1 x 1", B8, [](S& s) { s.bx = s.by = 1; }, 0, false},
        {"BlockNumX negative", B8, [](S& s) { s.bx = -5; }, 0, false},
        {"mesh nodes wrap 32 bits", B8, [](S& s) { s.bx = s.by = 65536; }, 0, false},
        {"mesh bytes above 2^31", B8, [](S& s) { s.bx = 1 << 28, s.by = 2; }, 0, false},
        {"mesh of 2^20 x 2 nodes", B8, [](S& s) { s.bx = 1 << 20, s.by = 2; }, 1, true},
        {"mesh X array null", B8, [](S& s) { s.nullMeshX = true; }, 1, true},
        {"mesh Y array null", B8, [](S& s) { s.nullMeshY = true; }, 1, true},
        {"mesh of NaN", B8, [](S& s) { s.meshValue = std::nanf(""); }, 1, true},
        {"mesh of +inf", B8, [](S& s) { s.meshValue = std::numeric_limits<float>::infinity(); }, 1,
         true},
        {"mesh of -3e38", B8, [](S& s) { s.meshValue = -3e38f; }, 1, true},
        {"region right of the input", B8,
         [](S& s) {
             // The left edge 300 lies beyond the width 256, so nothing of the region remains
             // inside the input. An empty region like this counts as processed (1) although no
             // byte may change.
             s.useRoi = true, s.roi = {300, 0, 400, kH};
         },
         1, false},
        {"region below the input", B8,
         [](S& s) {
             s.useRoi = true, s.roi = {0, 200, kW, 300};
         },
         1, false},
        {"region inverted", B8,
         [](S& s) {
             // Right 10 is less than left 200 and bottom 5 less than top 100: also empty, so again
             // 1 with nothing written.
             s.useRoi = true, s.roi = {200, 100, 10, 5};
         },
         1, false},
        {"region larger than both frames", B8,
         [](S& s) {
             // Overhangs on all four sides. With input and output of equal size the overhang is no
             // reason to refuse, so the result is 1 and writes must stay inside the frame.
             s.useRoi = true, s.roi = {-16, -16, 1000, 1000};
         },
         1, true},
        {"region INT_MIN..INT_MAX", B8,
         [](S& s) {
             // The width INT_MAX - INT_MIN is 2^32 - 1 and does not fit an int, so this row
             // catches a size computed from the raw edges.
             s.useRoi = true, s.roi = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
         },
         1, true},
        {"region wider than a smaller output", DewarpBase::Cropped8,
         [](S& s) {
             // The region fits the 256 x 128 input exactly but is 64 columns and 32 rows larger
             // than the 192 x 96 output, so the call is refused, not cut down.
             s.useRoi = true, s.roi = {0, 0, kW, kH};
         },
         0, false},
        {"region larger than a smaller output", DewarpBase::Cropped8,
         [](S& s) {
             // Cut to the input, the columns are 0 .. 256, wider than the output's 192. The rows
             // 16 .. 112 are 96, just what the output holds, so the width alone causes the
             // refusal.
             s.useRoi = true, s.roi = {-1000, 16, 1000, 112};
         },
         0, false},
        // The kernels skip pixels from ROI_RIGHT - 3 on: a right edge within 3 of INT_MIN must
        // not wrap around into "everything", which would write past the smaller output's rows.
        {"region right edge INT_MIN, smaller output", DewarpBase::Cropped8,
         [](S& s) {
             // In 32 bits INT_MIN - 3 wraps to 2147483645, a limit that no column reaches.
             s.useRoi = true, s.roi = {32, 16, INT_MIN, 112};
         },
         0, false},
        {"region right edge INT_MIN+2", B8,
         [](S& s) {
             // INT_MIN + 2 is the last value that wraps: minus 3 it becomes INT_MAX. The result is
             // 0 here, unlike the ordinary empty regions above, which give 1.
             s.useRoi = true, s.roi = {0, 0, INT_MIN + 2, kH};
         },
         0, false},
        {"unknown platform 3", B8, [](S& s) { s.platform = static_cast<gpu_platform_type_t>(3); },
         0, false},
        {"platform 0x7fffffff", B8, [](S& s) { s.platform = GPU_PLATFORM_FORCE_32BIT; }, 0, false},
        {"unknown dewarp format takes the 16-bit path: 8-bit stride too small", B8,
         [](S& s) { s.initFormat = static_cast<VImageFormat>(0x1234); }, 0, false},
        {"unknown descriptor formats (8-bit path, no swap)", B8,
         [](S& s) {
             // Two different unknown values, both within the enum's range. The init format stays
             // the valid 8-bit one, so the frame is still processed.
             s.din.format = static_cast<VImageFormat>(0x7ffffff0);
             s.dout.format = static_cast<VImageFormat>(0x7fffffff);
         },
         1, true},
        {"16-bit stride odd and too small", DewarpBase::Sixteen,
         [](S& s) { s.din.stride[0] = 2 * kW - 1; }, 0, false},
        {"16-bit null host address", DewarpBase::Sixteen, [](S& s) { s.dout.plane[0] = nullptr; },
         0, false},
    };
    // Sizes: each of the four dimensions and both strides and scanlines, zero, negative, huge
    // and one short.
    struct Field {
        const char* name;
        // Returns the field's address inside whichever scene it is handed, so one table entry
        // serves the fresh scene of each row.
        int32_t* (*at)(S&);
    };
    // clang-format off
    const Field fields[] = {
        {"input width", [](S& s) { return &s.din.width; }},
        {"input height", [](S& s) { return &s.din.height; }},
        {"output width", [](S& s) { return &s.dout.width; }},
        {"output height", [](S& s) { return &s.dout.height; }},
        {"input stride", [](S& s) { return &s.din.stride[0]; }},
        {"output stride", [](S& s) { return &s.dout.stride[0]; }},
        {"input scanline", [](S& s) { return &s.din.scanline[0]; }},
        {"output scanline", [](S& s) { return &s.dout.scanline[0]; }},
    };
    // clang-format on
    static std::vector<std::string> names;  // row texts live as long as the table
    // Rows keep c_str() pointers into these strings, and a growing vector would move the strings
    // and leave the pointers dangling. The list is static and gains 8 x 5 = 40 names per call, so
    // the total has to stay within the reserved 200.
    names.reserve(200);
    for (const Field& f : fields) {
        for (const int32_t value : {0, -1, INT_MIN, 1 << 30, INT_MAX}) {
            names.push_back(std::string(f.name) + " " + std::to_string(value));
            // Copied so that the lambda can capture it by value: the change runs after this
            // function has returned and the field table is gone.
            auto at = f.at;
            rows.push_back(
                {names.back().c_str(), B8, [at, value](S& s) { *at(s) = value; }, 0, false});
        }
    }
    // A stride or scanline one short of the width or height.
    rows.push_back(
        {"input stride below width", B8, [](S& s) { s.din.stride[0] = kW - 1; }, 0, false});
    // 127 rows for a height of 128. The buffer itself would be large enough, so only the
    // comparison of scanline with height can refuse this.
    rows.push_back(
        {"output scanline below height", B8, [](S& s) { s.dout.scanline[0] = kH - 1; }, 0, false});
    // Separate luma and chroma buffers are tried on the Mali profile only. The control row comes
    // first and shows that the unspoiled two-buffer scene is processed, so each 0 after it is due
    // to the row's own change.
    if (mali) {
        const auto B2 = DewarpBase::TwoBuffers8;
        rows.push_back({"samsung two buffers (control)", B2, [](S&) {}, 1, true});
        rows.push_back(
            {"samsung chroma fd not open", B2, [](S& s) { s.dout.fd[1] = 9999; }, 0, false});
        // A separate-plane frame without a valid chroma descriptor is refused before any upload.
        rows.push_back(
            {"samsung input chroma fd -1", B2, [](S& s) { s.din.fd[1] = -1; }, 0, false});
        // 0 is a number the system can hand out, but it is also what a zero-initialised descriptor
        // holds, so here it counts as no chroma buffer given.
        rows.push_back(
            {"samsung output chroma fd 0", B2, [](S& s) { s.dout.fd[1] = 0; }, 0, false});
        rows.push_back({"samsung chroma descriptor too small", B2,
                        [](S& s) {
                            // 4096 bytes against the 16384 that the output chroma needs; the luma
                            // descriptor stays good.
                            s.shortFd.reset(new ShortDescriptor(4096));
                            s.dout.fd[1] = s.shortFd->frame.fd();
                        },
                        0, false});
        // 256 rows of 256 bytes are 65536, twice the size of the luma buffer.
        rows.push_back({"samsung scanline beyond the luma buffer", B2,
                        [](S& s) { s.din.scanline[0] = 2 * kH; }, 0, false});
    } else {
        rows.push_back(
            {"qualcomm null host address", B8, [](S& s) { s.din.plane[0] = nullptr; }, 0, false});
    }
    return rows;
}

// The rows run on the suite's shared instance, so state that a refused call leaves behind can also
// show up in the rows after it.
class BadInput : public veruz::test::InstanceSuite<BadInput> {
  protected:
    static void TearDownTestSuite() {
        // This function hides the base class's one, so the base must be called by hand, and first:
        // until the instance is destroyed, its own objects still count as live.
        InstanceSuite::TearDownTestSuite();
        // Nothing of the instance or any call is left in the runtime.
        EXPECT_EQ(reliability::Live("all"), 0) << devicesim_control::live_summary();
        if (veruz::test::OnMaliProfile()) {
            EXPECT_EQ(devicesim_control::settled_import_mappings(), 0);
        }
    }
};

// Each row runs a whole init, process, uninit cycle on a fresh scene. The handle is set before the
// row's change and the buffers are copied after it, so the copies are the state just before the
// calls.
TEST_F(BadInput, DewarpRowsGiveTheirResultAndWriteNothingOutside) {
    ASSERT_NE(suiteHandle, nullptr);
    ASSERT_TRUE(devsim_available());
    const std::vector<DewarpRow> rows = DewarpRows(veruz::test::OnMaliProfile());
    for (const DewarpRow& row : rows) {
        SCOPED_TRACE(row.what);
        DewarpScene s(row.base);
        s.handle = suiteHandle;
        row.mutate(s);
        const std::vector<uint8_t> in0 = s.in->Bytes(), out0 = s.out->Bytes();
        const std::vector<uint8_t> outUV0 =
            s.outUVPlane ? s.outUVPlane->Bytes() : std::vector<uint8_t>();

        // Multiplied in 64 bits because rows use 65536 x 65536, which would be 0 in 32.
        const long long nodes = static_cast<long long>(s.bx) * s.by;
        // The arrays get the real node count up to 2^22: 2^20 x 2 gives 2097152 nodes, since that
        // row is processed. Zero, negative (-5 x 5) and larger counts fall back to 25 nodes,
        // because those rows expect a refusal.
        const size_t n = nodes > 0 && nodes <= (1 << 22) ? static_cast<size_t>(nodes) : 25;
        veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({1, static_cast<int>(n)}, 6.0f, 5);
        // Also true for NaN, which compares unequal to everything, so the NaN row does fill the
        // mesh.
        if (s.meshValue != 0) {
            std::fill(mesh.values.begin(), mesh.values.end(), s.meshValue);
        }

        // Init returns 1 even for sizes, formats and block counts that make the frame impossible;
        // only a null handle gives 0. The refusal has to come from the process call.
        EXPECT_EQ(
            ZMCDeWarpInit(s.handle, s.initW, s.initH, s.initw, s.inith, s.initFormat, s.bx, s.by),
            s.handle != nullptr ? 1 : 0);
        const int got =
            ZMCDeWarpProcess(s.handle, s.inArg, s.outArg, s.nullMeshX ? nullptr : mesh.XPlane(),
                             s.nullMeshY ? nullptr : mesh.YPlane(), 0, s.useRoi ? &s.roi : nullptr,
                             nullptr, s.platform);
        EXPECT_EQ(got, row.expected);
        // Must come before the live counts below, which expect the dewarp's mesh buffer to be gone
        // as well.
        EXPECT_EQ(ZMCDeWarpUnInit(s.handle), s.handle != nullptr ? 1 : 0);

        // Checked in each row, whether or not the output may change.
        EXPECT_TRUE(s.in->Bytes() == in0) << "input written";
        if (!row.mayWrite) {
            EXPECT_TRUE(s.out->Bytes() == out0) << "output written";
            if (s.outUVPlane) {
                EXPECT_TRUE(s.outUVPlane->Bytes() == outUV0) << "output chroma written";
            }
        }
        // Not tied to mayWrite: a processed row may change the frame but not the bytes behind it.
        EXPECT_TRUE(reliability::SlackIsZero(s.out->frame)) << "write past the output frame";
        if (s.outUVPlane) {
            EXPECT_TRUE(reliability::SlackIsZero(s.outUVPlane->frame));
        }
        // The instance is still alive at this point, so the count covers what this row's calls
        // created and did not release.
        EXPECT_EQ(reliability::Live("mem"), 0) << devicesim_control::live_summary();
        EXPECT_EQ(reliability::Live("image"), 0);
        if (veruz::test::OnMaliProfile()) {
            EXPECT_EQ(devicesim_control::settled_import_mappings(), 0);
        }
    }
    // Goes into the test report as a property; the number differs between the profiles because of
    // the rows added at the end of the table.
    RecordProperty("dewarp_rows", static_cast<int>(rows.size()));
    std::printf("dewarp bad-input rows: %zu\n", rows.size());
}

// A mesh of INT_MAX x INT_MAX nodes: its byte size overflows even 64 bits once multiplied by 8.
// Refused, with no mesh buffer and no sanitizer report (its own entry in CTest: the sanitizer
// build stops the process at the first report).
TEST_F(BadInput, MeshNodeCountOverflowIsRefused) {
    ASSERT_NE(suiteHandle, nullptr);
    DewarpScene s(DewarpBase::OneBuffer8);
    const std::vector<uint8_t> out0 = s.out->Bytes();
    veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({5, 5}, 1.0f, 3);
    // INT_MAX squared is a little under 2^62 and fits a signed 64-bit number, but times 8 it does
    // not. 2^30 squared is 2^60, and times 8 it is exactly 2^63, one more than the signed maximum.
    for (const int n : {INT_MAX, 1 << 30}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ZMCDeWarpInit(suiteHandle, kW, kH, kW, kH, VIMAGE_FORMAT_YUV420SP, n, n), 1);
        // Has to be looked at between init and uninit; after uninit a buffer that was wrongly
        // created could already be released again.
        EXPECT_EQ(reliability::Live("mem"), 0) << "a mesh buffer was created";
        // The arrays hold only 25 nodes, so the refusal must come before the mesh is read with the
        // claimed size.
        EXPECT_EQ(ZMCDeWarpProcess(suiteHandle, &s.din, &s.dout, mesh.XPlane(), mesh.YPlane(), 0,
                                   nullptr, nullptr, s.platform),
                  0);
        EXPECT_EQ(ZMCDeWarpUnInit(suiteHandle), 1);
    }
    EXPECT_TRUE(s.out->Bytes() == out0);
}

// ---------------------------------------------------------------------------------------------
// Warp fusion

enum class FusionBase { Eight, Sixteen, Packed10 };

// The warp-fusion counterpart of the dewarp scene, with the same rule: the argument pointers refer
// to the scene's own members, so it must not be moved.
struct FusionScene {
    explicit FusionScene(FusionBase base) {
        VImageFormat format = VIMAGE_FORMAT_YUV420SP;
        int stride = kW;
        if (base == FusionBase::Sixteen) format = VIMAGE_FORMAT_P010, stride = 2 * kW;
        // Four 10-bit samples share five bytes, so 256 samples take 5 x 256 / 4 = 320 bytes per
        // row.
        if (base == FusionBase::Packed10) format = VIMAGE_FORMAT_PACKED10, stride = 5 * kW / 4;
        const size_t bytes = end_to_end::FrameSize(stride, kH);
        left.reset(new Buffer(bytes, 11));
        right.reset(new Buffer(bytes, 12));
        out.reset(new Buffer(bytes, 13));
        dl = end_to_end::Describe(format, kW, kH, stride, kH, *left);
        dr = end_to_end::Describe(format, kW, kH, stride, kH, *right);
        dout = end_to_end::Describe(format, kW, kH, stride, kH, *out);
        // 64 x 32 is a quarter of the frame in each direction. The mask points straight into this
        // vector, so a change must not resize it.
        maskBytes.assign(64 * 32, 0x80);
        mask.width = 64;
        mask.height = 32;
        mask.stride[0] = 64;
        mask.plane[0] = maskBytes.data();
        // The packed format always runs as MTK; the other two use the platform that belongs to the
        // profile.
        platform = base == FusionBase::Packed10 ? GPU_PLATFORM_MTK : reliability::FramePlatform();
    }
    void* handle = nullptr;
    std::unique_ptr<Buffer> left, right, out;
    VImageEx dl{}, dr{}, dout{};
    VImageEx *lArg = &dl, *rArg = &dr, *oArg = &dout;
    std::vector<uint8_t> maskBytes;
    VImage mask{};
    VImage* maskArg = &mask;
    // The left transform is the identity and the right one a slight rotation with a shift. The
    // pointers below exist so that a row can pass null for one array and keep the others.
    double aLeft[4] = {1, 0, 0, 1}, bLeft[2] = {0, 0}, aRight[4] = {0.99, 0.01, -0.01, 0.99},
           bRight[2] = {1.5, -2};
    double *aL = aLeft, *bL = bLeft, *aR = aRight, *bR = bRight;
    int leftWeight = 128;
    gpu_platform_type_t platform;
    std::unique_ptr<ShortDescriptor> shortFd;
};

// Success is 0 here, the opposite of the dewarp rows, where 0 means not processed. The two result
// columns hold the same value in each row of the present table.
struct FusionRow {
    const char* what;
    FusionBase base;
    std::function<void(FusionScene&)> mutate;
    int expectedQualcomm, expectedMali;
    bool mayWrite;
};

// Same construction as the dewarp table. Three kinds of refusal are told apart: an fd of 0 or -1
// gives -38, a platform that the path does not serve gives -32, and the remaining bad arguments
// give -30, including a positive fd that is not open.
std::vector<FusionRow> FusionRows(bool mali) {
    using S = FusionScene;
    const auto E = FusionBase::Eight;
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Mask sizes are pushed over the same limits as frames: 2^20 x 2^12 is 2^32, 0 in 32 bits, and
    // 2^30 x 2 is 2^31. Odd transforms are not refused: NaN, infinities, and 1e300 or -1e39, both
    // beyond the float maximum of about 3.4e38, must still return 0 and keep all writes inside the
    // output.
    std::vector<FusionRow> rows = {
        {"valid 8-bit (control)", E, [](S&) {}, 0, 0, true},
        {"valid 16-bit (control)", FusionBase::Sixteen, [](S&) {}, 0, 0, true},
        {"null handle", E, [](S& s) { s.handle = nullptr; }, -30, -30, false},
        {"null left", E, [](S& s) { s.lArg = nullptr; }, -30, -30, false},
        {"null right", E, [](S& s) { s.rArg = nullptr; }, -30, -30, false},
        {"null output", E, [](S& s) { s.oArg = nullptr; }, -30, -30, false},
        {"null mask", E, [](S& s) { s.maskArg = nullptr; }, -30, -30, false},
        {"null aLeft", E, [](S& s) { s.aL = nullptr; }, -30, -30, false},
        {"null bLeft", E, [](S& s) { s.bL = nullptr; }, -30, -30, false},
        {"null aRight", E, [](S& s) { s.aR = nullptr; }, -30, -30, false},
        {"null bRight", E, [](S& s) { s.bR = nullptr; }, -30, -30, false},
        {"left fd 0", E, [](S& s) { s.dl.fd[0] = 0; }, -38, -38, false},
        {"right fd -1", E, [](S& s) { s.dr.fd[0] = -1; }, -38, -38, false},
        {"output fd 0", E, [](S& s) { s.dout.fd[0] = 0; }, -38, -38, false},
        {"left fd not open", E, [](S& s) { s.dl.fd[0] = 9999; }, -30, -30, false},
        {"output fd closed", E, [](S& s) { s.dout.fd[0] = ClosedDescriptor(); }, -30, -30, false},
        {"output descriptor smaller than the frame", E,
         [](S& s) {
             // Again one page for a 12-page frame; the next row does the same to an input, since
             // both directions need the size check.
             s.shortFd.reset(new ShortDescriptor(4096));
             s.dout.fd[0] = s.shortFd->frame.fd();
         },
         -30, -30, false},
        {"right descriptor smaller than the frame", E,
         [](S& s) {
             s.shortFd.reset(new ShortDescriptor(4096));
             s.dr.fd[0] = s.shortFd->frame.fd();
         },
         -30, -30, false},
        {"scanlines beyond the descriptors", E,
         [](S& s) { s.dl.scanline[0] = s.dr.scanline[0] = 4 * kH; }, -30, -30, false},
        {"stride*scanline wraps to 0", E,
         [](S& s) { s.dl.stride[0] = 65536, s.dl.scanline[0] = 65536; }, -30, -30, false},
        {"frame size *3/2 above 2^31", E,
         [](S& s) { s.dout.stride[0] = 40000, s.dout.scanline[0] = 40000; }, -30, -30, false},
        {"stride and scanline INT_MAX", E,
         [](S& s) { s.dl.stride[0] = s.dl.scanline[0] = INT_MAX; }, -30, -30, false},
        {"right frame smaller than the left", E, [](S& s) { s.dr.scanline[0] = kH / 2; }, -30, -30,
         false},
        {"output stride below width", E, [](S& s) { s.dout.stride[0] = kW - 2; }, -30, -30, false},
        {"16-bit stride below two bytes per sample", FusionBase::Sixteen,
         [](S& s) { s.dl.stride[0] = 2 * kW - 1; }, -30, -30, false},
        {"mask 0 x 0", E, [](S& s) { s.mask.width = s.mask.height = 0; }, -30, -30, false},
        {"mask 1 x 1", E, [](S& s) { s.mask.width = s.mask.height = 1; }, -30, -30, false},
        {"mask stride below width", E, [](S& s) { s.mask.stride[0] = 63; }, -30, -30, false},
        {"mask negative size", E, [](S& s) { s.mask.width = -64; }, -30, -30, false},
        {"mask without plane", E, [](S& s) { s.mask.plane[0] = nullptr; }, -30, -30, false},
        {"mask bytes wrap 32 bits", E,
         [](S& s) { s.mask.stride[0] = 1 << 20, s.mask.height = 1 << 12; }, -30, -30, false},
        {"mask bytes above 2^31", E,
         [](S& s) { s.mask.width = s.mask.stride[0] = 1 << 30, s.mask.height = 2; }, -30, -30,
         false},
        {"format 16", E, [](S& s) { s.dl.format = static_cast<VImageFormat>(16); }, -30, -30,
         false},
        {"format 0", E, [](S& s) { s.dl.format = static_cast<VImageFormat>(0); }, -30, -30, false},
        {"format 0x7fffffff", E, [](S& s) { s.dl.format = VIMAGE_FORMAT_FORCE_32BIT; }, -30, -30,
         false},
        // Platforms a path does not serve: CL_INVALID_PLATFORM, the output not written.
        {"platform samsung", E, [](S& s) { s.platform = GPU_PLATFORM_SAMSUNG; }, -32, -32, false},
        {"platform 7", E, [](S& s) { s.platform = static_cast<gpu_platform_type_t>(7); }, -32, -32,
         false},
        {"platform 0x7fffffff", E, [](S& s) { s.platform = GPU_PLATFORM_FORCE_32BIT; }, -32, -32,
         false},
        {"packed-10 on qualcomm", FusionBase::Packed10,
         [](S& s) { s.platform = GPU_PLATFORM_QUALCOMM; }, -32, -32, false},
        {"NaN transforms", E,
         [nan](S& s) { s.aLeft[0] = s.aRight[3] = s.bLeft[1] = s.bRight[0] = nan; }, 0, 0, true},
        {"infinite transforms", E,
         [inf](S& s) { s.aLeft[1] = inf, s.aRight[0] = -inf, s.bRight[1] = inf; }, 0, 0, true},
        {"transforms beyond float range", E, [](S& s) { s.aLeft[0] = 1e300, s.bRight[0] = -1e39; },
         0, 0, true},
        {"left weight out of range", E, [](S& s) { s.leftWeight = -100000; }, 0, 0, true},
    };
    struct Field {
        const char* name;
        int32_t* (*at)(S&);
    };
    // clang-format off
    const Field fields[] = {
        {"left width", [](S& s) { return &s.dl.width; }},
        {"left height", [](S& s) { return &s.dl.height; }},
        {"left stride", [](S& s) { return &s.dl.stride[0]; }},
        {"left scanline", [](S& s) { return &s.dl.scanline[0]; }},
        {"right stride", [](S& s) { return &s.dr.stride[0]; }},
        {"output stride", [](S& s) { return &s.dout.stride[0]; }},
        {"output scanline", [](S& s) { return &s.dout.scanline[0]; }},
    };
    // clang-format on
    static std::vector<std::string> names;
    // Same rule as in the dewarp table: the rows point into these strings, so the vector must not
    // reallocate. Each call adds 7 x 4 = 28 names.
    names.reserve(200);
    for (const Field& f : fields) {
        for (const int32_t value : {0, -1, INT_MIN, 1 << 30}) {
            names.push_back(std::string(f.name) + " " + std::to_string(value));
            auto at = f.at;
            rows.push_back(
                {names.back().c_str(), E, [at, value](S& s) { *at(s) = value; }, -30, -30, false});
        }
    }
    // The control row leads here too. After it has succeeded the instance holds its scratch
    // buffers, so the refused packed-10 rows also show that a refusal leaves that set alone.
    if (mali) {
        const auto P = FusionBase::Packed10;
        rows.push_back({"packed-10 (control)", P, [](S&) {}, 0, 0, true});
        // 319 bytes, one short of the 64 groups of five that a row of 256 samples needs.
        rows.push_back({"packed-10 stride below the groups", P,
                        [](S& s) { s.dl.stride[0] = 5 * kW / 4 - 1; }, -30, -30, false});
        rows.push_back({"packed-10 right plane taller than left", P,
                        [](S& s) { s.dr.scanline[0] = kH + 2; }, -30, -30, false});
        // 128 against the left frame's 256; stride and buffer stay large enough, so only the
        // comparison of widths can refuse it.
        rows.push_back({"packed-10 output width below left", P, [](S& s) { s.dout.width = kW / 2; },
                        -30, -30, false});
        // Chroma samples come in pairs, so the second pair covers columns 2 and 3, and column 3 is
        // already outside a width of 3.
        rows.push_back({"packed-10 width 3: chroma pairs read past the scratch frame", P,
                        [](S& s) { s.dl.width = s.dr.width = s.dout.width = 3; }, -30, -30, false});
    }
    return rows;
}

// There is no init or uninit step here: each row is a single call. On Mali the scratch buffers
// stay with the instance afterwards, while the dewarp tests expect no live buffers at all, so
// those have to run before this one when they share the instance.
TEST_F(BadInput, WarpFusionRowsGiveTheirResultAndWriteNothingOutside) {
    ASSERT_NE(suiteHandle, nullptr);
    const bool mali = veruz::test::OnMaliProfile();
    const std::vector<FusionRow> rows = FusionRows(mali);
    // Once a packed-10 call ran, the instance keeps its scratch set of three buffers; refused
    // calls neither add to it nor release it.
    int scratchSet = 0;
    for (const FusionRow& row : rows) {
        SCOPED_TRACE(row.what);
        FusionScene s(row.base);
        s.handle = suiteHandle;
        row.mutate(s);
        const std::vector<uint8_t> l0 = s.left->Bytes(), r0 = s.right->Bytes(), o0 = s.out->Bytes();
        const int got =
            ZMCWarpFusionProcess(s.handle, s.lArg, s.rArg, s.maskArg, s.oArg, s.aL, s.bL, s.aR,
                                 s.bR, s.leftWeight, 0.5, -0.5, 1.0, 2.0, s.platform);
        EXPECT_EQ(got, mali ? row.expectedMali : row.expectedQualcomm);
        EXPECT_TRUE(s.left->Bytes() == l0) << "left written";
        EXPECT_TRUE(s.right->Bytes() == r0) << "right written";
        if (!row.mayWrite) {
            EXPECT_TRUE(s.out->Bytes() == o0) << "output written";
        }
        // Inputs are included: a write behind one of them would not show in the comparison of
        // their bytes alone.
        for (const Buffer* b : {s.left.get(), s.right.get(), s.out.get()}) {
            EXPECT_TRUE(reliability::SlackIsZero(b->frame)) << "write past a frame";
        }
        // Set by the first packed-10 success and never put back, as the instance keeps the buffers
        // for later calls. On the Qualcomm profile no packed-10 row succeeds and the count stays
        // 0.
        if (got == 0 && row.base == FusionBase::Packed10) scratchSet = 3;
        EXPECT_EQ(reliability::Live("mem"), scratchSet) << devicesim_control::live_summary();
        if (mali) {
            EXPECT_EQ(devicesim_control::settled_import_mappings(), 0);
        }
    }
    std::printf("warp-fusion bad-input rows: %zu\n", rows.size());
}

}  // namespace
