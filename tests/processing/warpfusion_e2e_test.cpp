// Warp fusion through the exported API on the emulated runtimes, frames in memfd descriptors:
// results equal the reference model; in-place outputs, unserved platforms and refused arguments.
#include <gtest/gtest.h>

#include "devicesim/devsim_control.h"
#include "reference/packed10_reference.h"
#include "reference/warpfusion_reference.h"
#include "tests/processing/e2e_support.h"
#include "tests/support/instance_suite.h"
#include "tests/support/sim_profile.h"

namespace {

using end_to_end::Buffer;

using veruz::FusionTransforms;

// Unit matrices with no shift or start offset and a weight of 128, so the mask and the blend are
// exercised without any geometric change.
const FusionTransforms kIdentity = {
    {{1, 0, 0, 1}, {0, 0}, 0, 0}, {{1, 0, 0, 1}, {0, 0}, 0, 0}, 128};
// A slight rotation and shift of each frame, starts off the origin.
const FusionTransforms kWarped = {{{0.998f, -0.035f, 0.035f, 0.998f}, {3.25f, -1.5f}, 10.5f, 4.0f},
                                  {{1.01f, 0.02f, -0.02f, 0.99f}, {-2.75f, 4.125f}, -6.0f, 2.5f},
                                  160};

// Owns the mask bytes and a descriptor pointing into them. A copy's descriptor would still point
// at the original's bytes, so pass it by reference and keep it alive for the whole call.
struct Mask {
    Mask(int w, int h, int stride, uint32_t seed)
        : bytes(static_cast<size_t>(stride) * static_cast<size_t>(h)) {
        uint32_t v = seed;
        // A linear congruential step modulo 2^32, of which the top eight bits are kept; the same
        // seed gives the same mask. The fill covers the whole stride, so with width 50 and stride
        // 64 the 14 spare bytes of a row hold noise, and code that mixed up width and stride would
        // give a different result.
        for (auto& b : bytes) b = static_cast<uint8_t>((v = v * 1664525u + 1013904223u) >> 24);
        image.width = w;
        image.height = h;
        image.stride[0] = stride;
        image.plane[0] = bytes.data();
    }
    std::vector<uint8_t> bytes;
    VImage image{};
};

// Converts the transforms to the caller's form and makes the exported call. ReferenceBlend
// receives the same FusionTransforms unconverted, so a comparison of the two also covers the
// library's handling of the caller's form.
int Fuse(void* h, VImageEx* l, VImageEx* r, VImage* m, VImageEx* o, const FusionTransforms& t,
         gpu_platform_type_t platform) {
    veruz::CallerAffine cl = veruz::CallerFromAffine(t.left), cr = veruz::CallerFromAffine(t.right);
    return ZMCWarpFusionProcess(h, l, r, m, o, cl.a, cl.b, cr.a, cr.b, t.leftWeight, cl.startX,
                                cl.startY, cr.startX, cr.startY, platform);
}

// Computes the expected blend with the reference kernel for the sample type. Strides and chroma
// offsets count samples of T, not bytes, so callers with 16-bit frames halve their byte strides
// first. Samples that the kernel does not write keep what res held before.
template <typename T>
void ReferenceBlend(bool sixteen, const T* left, const T* right, T* res, int W, int H, int inStride,
                    int outStride, int uvIn, int uvOut, const Mask& m, const FusionTransforms& t) {
    (void)sixteen;
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    const veruz::FusionLaunch launch{{u(W), u(H), u(inStride), u(outStride), uvIn, uvOut,
                                      u(m.image.width), u(m.image.height), u(m.image.stride[0])},
                                     t};
    // The launch covers half the columns and half the rows, rounded down: 333 x 250 gives 166 x
    // 125, so an odd last column gets no work item of its own.
    const size_t gx = static_cast<size_t>(W >> 1), gy = static_cast<size_t>(H >> 1);
    // Only the branch for this T is instantiated, so pointers of one sample width never meet the
    // kernel of the other.
    if constexpr (sizeof(T) == 1) {
        veruz::reference::warpfusion_8bit_ION(left, right, res, m.bytes.data(), launch, gx, gy);
    } else {
        veruz::reference::warpfusion_16bit_ION(left, right, res, m.bytes.data(), launch, gx, gy);
    }
}

// The tests that use suiteHandle share one instance, so each has to leave no device memory behind
// for the live counts of the next to hold.
class WarpFusionEndToEnd : public veruz::test::InstanceSuite<WarpFusionEndToEnd> {
  protected:
    gpu_platform_type_t Platform() const {
        return veruz::test::OnQualcommProfile() ? GPU_PLATFORM_QUALCOMM : GPU_PLATFORM_MTK;
    }
};

TEST_F(WarpFusionEndToEnd, EightAndSixteenBitEqualReference) {
    ASSERT_NE(suiteHandle, nullptr);
    // One initialisation with an 8-bit format and zero sizes serves all the cases, including the
    // P010 ones and those with other dimensions.
    ASSERT_EQ(ZMCWarpFusionInit(suiteHandle, 0, 0, 0, 0, 0, 0, VIMAGE_FORMAT_YUV420SP), 1);
    const struct {
        const char* name;
        VImageFormat format;
        // Strides are in bytes for both formats: the P010 rows of 704 bytes hold 352 samples, of
        // which 320 are picture.
        int W, H, stride, scanline, outStride, outScanline;
        int maskW, maskH, maskStride;
        const FusionTransforms* t;
        bool unreadSizesZero;  // output and right width and height 0: those fields are not read
    } cases[] = {
        {"8-bit identity", VIMAGE_FORMAT_YUV420SP, 320, 240, 320, 240, 320, 240, 80, 60, 80,
         &kIdentity, false},
        {"8-bit warped, odd width, small mask", VIMAGE_FORMAT_YUV420SP_SWAPPED, 333, 250, 352, 256,
         336, 250, 50, 40, 64, &kWarped, false},
        {"16-bit warped", VIMAGE_FORMAT_P010, 320, 240, 704, 240, 640, 240, 100, 75, 100, &kWarped,
         false},
        {"8-bit, output and right sizes 0", VIMAGE_FORMAT_YUV420SP, 333, 250, 352, 256, 336, 250,
         50, 40, 64, &kWarped, true},
        {"16-bit, output and right sizes 0", VIMAGE_FORMAT_P010, 320, 240, 704, 240, 640, 240, 100,
         75, 100, &kWarped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool sixteen = c.format == VIMAGE_FORMAT_P010;
        // Different seeds keep left, right and output distinct, so swapped inputs or an unwritten
        // output cannot match the reference by accident.
        Buffer left(end_to_end::FrameSize(c.stride, c.scanline), 11), right(left.frame.size(), 12);
        Buffer out(end_to_end::FrameSize(c.outStride, c.outScanline), 13);
        Mask mask(c.maskW, c.maskH, c.maskStride, 5);
        if (sixteen) {  // 10-bit samples in the low bits, like a P010 frame
            for (Buffer* b : {&left, &right}) {
                auto* s = reinterpret_cast<uint16_t*>(b->frame.data());
                // Random 16-bit values are cut to ten bits, for example 0xABCD to 0x3CD. This has
                // to come before the snapshots below, which feed the reference.
                for (size_t i = 0; i < b->frame.size() / 2; ++i) s[i] &= 0x3ff;
            }
        }
        VImageEx dl = end_to_end::Describe(c.format, c.W, c.H, c.stride, c.scanline, left);
        VImageEx dr = end_to_end::Describe(c.format, c.W, c.H, c.stride, c.scanline, right);
        VImageEx dout = end_to_end::Describe(c.format, c.W, c.H, c.outStride, c.outScanline, out);
        // The fields are zeroed after Describe, so strides, scanlines and descriptors stay valid.
        // The reference still works with the case's W and H, which means the call must take its
        // size from the left frame.
        if (c.unreadSizesZero) dout.width = dout.height = dr.width = dr.height = 0;
        // The expected frame starts from the output's bytes before the call, so row padding and
        // anything else the kernel skips must come through unchanged.
        std::vector<uint8_t> expected = out.Bytes();
        const std::vector<uint8_t> l = left.Bytes(), r = right.Bytes();
        // Tracing is switched on and emptied right before the call, so the import counts below
        // belong to this case alone.
        devsim_trace_enable(1);
        devsim_trace_clear();
        ASSERT_EQ(Fuse(suiteHandle, &dl, &dr, &mask.image, &dout, *c.t, Platform()), 0);
        devsim_trace_enable(0);
        // On this path nothing is kept between calls, unlike packed-10 with its scratch set; a
        // live memory object here would be a leak.
        EXPECT_EQ(devsim_live_count("mem"), 0) << devicesim_control::live_summary();
        // Left and right are imported read-only, the output as the import functions do.
        const end_to_end::ImportFlags imports =
            end_to_end::CountImports(devicesim_control::trace_lines());
        EXPECT_EQ(imports.readOnly, 2);
        EXPECT_EQ(imports.written, 1);
        EXPECT_EQ(imports.other, 0);
        if (sixteen) {
            // Byte strides become sample strides: 704 / 2 = 352 in and 640 / 2 = 320 out. Chroma
            // then starts 240 * 352 = 84480 samples into the input.
            const int in = c.stride / 2, o = c.outStride / 2;
            ReferenceBlend(true, reinterpret_cast<const uint16_t*>(l.data()),
                           reinterpret_cast<const uint16_t*>(r.data()),
                           reinterpret_cast<uint16_t*>(expected.data()), c.W, c.H, in, o,
                           c.scanline * in, c.outScanline * o, mask, *c.t);
        } else {
            // Bytes and samples coincide here. Chroma begins after the scanline count, not the
            // picture height: with stride 352, scanline 256 and height 250 it lies at 352 * 256 =
            // 90112.
            ReferenceBlend(false, l.data(), r.data(), expected.data(), c.W, c.H, c.stride,
                           c.outStride, c.stride * c.scanline, c.outStride * c.outScanline, mask,
                           *c.t);
        }
        // Whole buffers are compared, padding included, so a write outside the picture fails as
        // well.
        EXPECT_EQ(out.Bytes(), expected);
        EXPECT_EQ(left.Bytes(), l);
        EXPECT_EQ(right.Bytes(), r);
    }
    EXPECT_EQ(ZMCWarpFusionUnInit(suiteHandle), 1);
}

// The packed result of left, right and mask, computed by the reference kernels.
std::vector<uint8_t> ReferencePacked10(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r,
                                       std::vector<uint8_t> dst, int W, int S, int stride,
                                       const Mask& m, const FusionTransforms& t) {
    // Luma plus half as many chroma samples: 320 x 240 gives 115200.
    const size_t samples = static_cast<size_t>(S) * static_cast<size_t>(W) * 3 / 2;
    std::vector<uint16_t> l16(samples), r16(samples), o16(samples);
    // One group holds four 10-bit samples, that is five bytes. A width of 320 makes 80 groups, or
    // 400 bytes a row, and 240 rows make 120 pairs.
    const size_t groupsX = static_cast<size_t>(W >> 2), rowPairs = static_cast<size_t>(S >> 1);
    // Unpacks into tight 16-bit rows. The packed stride and the 2 * W are both byte counts, while
    // the blend below takes W because it counts samples.
    veruz::reference::parsepacked10data(l.data(), l16.data(), W, S, stride, 2 * W, groupsX,
                                        rowPairs);
    veruz::reference::parsepacked10data(r.data(), r16.data(), W, S, stride, 2 * W, groupsX,
                                        rowPairs);
    ReferenceBlend(true, l16.data(), r16.data(), o16.data(), W, S, W, W, S * W, S * W, m, t);
    // Packing goes into dst, which was passed by value holding the destination's earlier bytes, so
    // the spare bytes at each row's end are expected to survive.
    veruz::reference::savepacked10data(dst.data(), o16.data(), W, S, stride, 2 * W, groupsX,
                                       rowPairs);
    return dst;
}

// The packed-10 path keeps its three scratch buffers from one call to the next of the same
// geometry: one set, no per-frame creation, replaced when the geometry changes, gone with the
// instance. An instance of its own, so that the set's release is seen.
TEST_F(WarpFusionEndToEnd, Packed10EqualsReferenceAndWritesInPlaceByDescriptor) {
    if (!veruz::test::OnMaliProfile()) GTEST_SKIP() << "packed-10 fusion serves MediaTek only";
    // The new instance goes straight to fusion without ZMCWarpFusionInit, so the scratch buffers
    // have to be created by the processing call itself.
    void* handle = ZMCDeWarpCreate();
    ASSERT_NE(handle, nullptr);
    constexpr int kScratchSet = 3;
    const int W = 320, S = 240, stride = 416;  // padded rows: 400 bytes of groups, 16 spare
    Buffer left(end_to_end::FrameSize(stride, S), 21), right(left.frame.size(), 22);
    Buffer out(left.frame.size(), 23);
    Mask mask(64, 48, 64, 9);
    VImageEx dl = end_to_end::Describe(VIMAGE_FORMAT_PACKED10, W, S, stride, S, left);
    VImageEx dr = end_to_end::Describe(VIMAGE_FORMAT_PACKED10, W, S, stride, S, right);
    VImageEx dout = end_to_end::Describe(VIMAGE_FORMAT_PACKED10, W, S, stride, S, out);
    // A smaller geometry first: its set is replaced by the larger one below, never added to.
    const int w = 160, s = 120;
    // The small run borrows the big run's right and output buffers as its inputs and writes only
    // to its own buffer. Its rows use 160 / 4 * 5 = 200 bytes of the same 416-byte stride.
    VImageEx sl = end_to_end::Describe(VIMAGE_FORMAT_PACKED10, w, s, stride, s, right);
    VImageEx sr = end_to_end::Describe(VIMAGE_FORMAT_PACKED10, w, s, stride, s, out);
    Buffer small(left.frame.size(), 24);
    VImageEx so = end_to_end::Describe(VIMAGE_FORMAT_PACKED10, w, s, stride, s, small);
    // Taken before the call, since the reference needs the inputs and the destination as they
    // were.
    const std::vector<uint8_t> r2 = right.Bytes(), o2 = out.Bytes(), s0 = small.Bytes();
    ASSERT_EQ(Fuse(handle, &sl, &sr, &mask.image, &so, kWarped, GPU_PLATFORM_MTK), 0);
    EXPECT_EQ(small.Bytes(), ReferencePacked10(r2, o2, s0, w, s, stride, mask, kWarped));
    // The three scratch buffers are all that may outlive the call; imports, mask buffer and other
    // temporaries must be gone.
    EXPECT_EQ(devsim_live_count("mem"), kScratchSet) << devicesim_control::live_summary();

    const std::vector<uint8_t> l = left.Bytes(), r = right.Bytes(), o = out.Bytes();
    ASSERT_EQ(Fuse(handle, &dl, &dr, &mask.image, &dout, kWarped, GPU_PLATFORM_MTK), 0);
    // Still three and not six: the set for 160 x 120 was released when the one for 320 x 240 took
    // its place.
    EXPECT_EQ(devsim_live_count("mem"), kScratchSet) << devicesim_control::live_summary();
    EXPECT_EQ(out.Bytes(), ReferencePacked10(l, r, o, W, S, stride, mask, kWarped));
    EXPECT_EQ(left.Bytes(), l);

    // Output given as the left frame itself: the packed result lands in the left buffer, with no
    // host copy (no mapping of a device buffer). The scratch set of the call before serves: the
    // only plain buffers created are the mask's and the in-place output's.
    devsim_trace_enable(1);
    devsim_trace_clear();
    ASSERT_EQ(Fuse(handle, &dl, &dr, &mask.image, &dl, kWarped, GPU_PLATFORM_MTK), 0);
    EXPECT_EQ(devicesim_control::trace_calls("clEnqueueMapBuffer").size(), 0u);
    // Four launches match the steps of ReferencePacked10: unpack left, unpack right, blend, pack.
    EXPECT_EQ(devicesim_control::trace_calls("clEnqueueNDRangeKernel").size(), 4u);
    EXPECT_EQ(devicesim_control::trace_calls("clCreateBuffer").size(), 2u);
    devsim_trace_enable(0);
    // The left frame is packed into, so it is imported for writing; the right one only read.
    const end_to_end::ImportFlags imports =
        end_to_end::CountImports(devicesim_control::trace_lines());
    // Left and output are the same descriptor here and are imported once, for writing, which
    // leaves the right frame as the only read-only import.
    EXPECT_EQ(imports.readOnly, 1);
    EXPECT_EQ(imports.written, 1);
    // The snapshot l serves both as the left input and as the destination's earlier content,
    // because the live buffer has been overwritten by now.
    EXPECT_EQ(left.Bytes(), ReferencePacked10(l, r, l, W, S, stride, mask, kWarped));
    EXPECT_EQ(right.Bytes(), r);
    EXPECT_EQ(devsim_live_count("mem"), kScratchSet);

    // Destroying the instance must release the scratch set too, taking the live count from three
    // to zero.
    EXPECT_EQ(ZMCDeWarpDestroy(handle), 1);
    EXPECT_EQ(devsim_live_count("mem"), 0) << devicesim_control::live_summary();
}

// The output names a different descriptor but carries the left frame's plane addresses. The
// library must recognise this, blend into a device buffer of its own and copy the result to those
// addresses.
TEST_F(WarpFusionEndToEnd, InPlaceByAddressCopiesBackIntoBothPlanes) {
    const int W = 160, H = 120;
    Buffer left(end_to_end::FrameSize(W, H), 31), right(left.frame.size(), 32);
    Buffer other(left.frame.size(), 33);  // the output's own descriptor, never written
    Mask mask(40, 30, 40, 3);
    VImageEx dl = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, left);
    VImageEx dr = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, right);
    VImageEx dout = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, other);
    dout.plane[0] = dl.plane[0];  // shares the left frame's memory, not its descriptor
    dout.plane[1] = dl.plane[1];
    const std::vector<uint8_t> l = left.Bytes(), r = right.Bytes(), o = other.Bytes();

    devsim_trace_enable(1);
    devsim_trace_clear();
    ASSERT_EQ(Fuse(suiteHandle, &dl, &dr, &mask.image, &dout, kWarped, Platform()), 0);
    // A single mapping has to serve the copy of both luma and chroma.
    EXPECT_EQ(devicesim_control::trace_calls("clEnqueueMapBuffer").size(), 1u);
    devsim_trace_enable(0);
    // The blend of an in-place output starts from a fresh device buffer: compare only what the
    // kernel writes (everything here: even sizes, tight stride).
    std::vector<uint8_t> expected(l.size());
    // The left input comes from the snapshot, as the live frame now holds the result. With tight
    // rows the chroma offset is 160 * 120 = 19200 for input and output alike.
    ReferenceBlend(false, l.data(), r.data(), expected.data(), W, H, W, W, W * H, W * H, mask,
                   kWarped);
    EXPECT_EQ(left.Bytes(), expected);
    // The descriptor given for the output must stay untouched, since the result belongs at the
    // plane addresses.
    EXPECT_EQ(other.Bytes(), o);
    EXPECT_EQ(devsim_live_count("mem"), 0) << devicesim_control::live_summary();

    // Without a chroma address the result cannot be brought back: refused, nothing written.
    const std::vector<uint8_t> now = left.Bytes();
    // The luma address still matches the left frame, so the call still counts as in place and only
    // the missing chroma address can cause the refusal.
    dout.plane[1] = nullptr;
    EXPECT_EQ(Fuse(suiteHandle, &dl, &dr, &mask.image, &dout, kWarped, Platform()), -30);
    EXPECT_EQ(left.Bytes(), now);
    EXPECT_EQ(devsim_live_count("mem"), 0) << devicesim_control::live_summary();
}

TEST_F(WarpFusionEndToEnd, RefusedAndUnservedCallsLeaveTheOutputUntouched) {
    const int W = 64, H = 32;
    Buffer left(end_to_end::FrameSize(W, H), 41), right(left.frame.size(), 42),
        out(left.frame.size(), 43);
    Mask mask(16, 8, 16, 1);
    VImageEx dl = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, left);
    VImageEx dr = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, right);
    VImageEx dout = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, out);
    // One snapshot serves all rows, because none of them may write to the output; a row that did
    // would also make the later ones fail.
    const std::vector<uint8_t> o = out.Bytes();
    veruz::CallerAffine cl = veruz::CallerFromAffine(kIdentity.left),
                        cr = veruz::CallerFromAffine(kIdentity.right);

    // Each of the following copies departs from a valid descriptor in one respect, so the code a
    // row gets can be traced to that departure.
    VImageEx format16 = dl;
    format16.format = static_cast<VImageFormat>(16);
    VImageEx packedLeft = dl;
    packedLeft.format = VIMAGE_FORMAT_PACKED10;
    // The tight packed stride for this width: 64 / 4 = 16 groups of five bytes make 80. The row is
    // thus refused for its platform with -32 and not for a short stride with -30.
    packedLeft.stride[0] = 80;
    VImageEx noFd = dout;
    noFd.fd[0] = 0;
    VImage tinyMask = mask.image;
    tinyMask.width = 1;
    VImageEx shortOut = dout;
    // 16 rows are declared for a picture 32 high, so chroma placed by the scanline would overlap
    // the luma.
    shortOut.scanline[0] = H / 2;

    const struct {
        const char* what;
        void* handle;
        VImageEx *l, *r, *o;
        VImage* m;
        bool nullTransform;
        gpu_platform_type_t platform;
        int expected;
    } rows[] = {
        {"null handle", nullptr, &dl, &dr, &dout, &mask.image, false, Platform(), -30},
        {"output fd 0", suiteHandle, &dl, &dr, &noFd, &mask.image, false, Platform(), -38},
        {"format 16", suiteHandle, &format16, &dr, &dout, &mask.image, false, Platform(), -30},
        // Platforms a path does not serve: the output is not written, and the call says so.
        {"samsung", suiteHandle, &dl, &dr, &dout, &mask.image, false, GPU_PLATFORM_SAMSUNG, -32},
        {"undefined platform", suiteHandle, &dl, &dr, &dout, &mask.image, false,
         static_cast<gpu_platform_type_t>(7), -32},
        {"packed-10 on qualcomm", suiteHandle, &packedLeft, &dr, &dout, &mask.image, false,
         GPU_PLATFORM_QUALCOMM, -32},
        {"null mask", suiteHandle, &dl, &dr, &dout, nullptr, false, Platform(), -30},
        {"mask 1 wide", suiteHandle, &dl, &dr, &dout, &tinyMask, false, Platform(), -30},
        {"null left", suiteHandle, nullptr, &dr, &dout, &mask.image, false, Platform(), -30},
        {"null transforms", suiteHandle, &dl, &dr, &dout, &mask.image, true, Platform(), -30},
        {"output scanline too small", suiteHandle, &dl, &dr, &shortOut, &mask.image, false,
         Platform(), -30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The exported function is called directly because the Fuse helper cannot pass null
        // transforms.
        const int got =
            row.nullTransform
                ? ZMCWarpFusionProcess(row.handle, row.l, row.r, row.m, row.o, nullptr, nullptr,
                                       nullptr, nullptr, 128, 0, 0, 0, 0, row.platform)
                : ZMCWarpFusionProcess(row.handle, row.l, row.r, row.m, row.o, cl.a, cl.b, cr.a,
                                       cr.b, 128, 0, 0, 0, 0, row.platform);
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(out.Bytes(), o);
        // A refusal must also release whatever was imported or created before the fault was
        // noticed, so the count is checked after every row.
        EXPECT_EQ(devsim_live_count("mem"), 0);
    }
    // With a null handle these two answer 0, while ZMCWarpFusionProcess answers -30 and uses 0 for
    // success; a caller cannot test all three the same way.
    EXPECT_EQ(ZMCWarpFusionInit(nullptr, 0, 0, 0, 0, 0, 0, VIMAGE_FORMAT_YUV420SP), 0);
    EXPECT_EQ(ZMCWarpFusionUnInit(nullptr), 0);
}

}  // namespace
