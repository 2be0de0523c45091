/*
 * Recomputes a dewarp or fusion call on the host with the reference kernels and reports how many
 * samples of the device's frame differ. ReferenceDewarp and ReferenceFuse turn the frame geometry
 * into the launch structure the kernels take, in bytes or 16-bit samples depending on the format,
 * and write into a copy of the initial output frame. Both pick their arithmetic through
 * ToolArithmetic, and ReportCheck asks it again for its message, so the strict setting must stay
 * the same from the reference run to the report.
 */
#include "tools/check.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "devicesim/devsim_control.h"
#include "reference/device_arithmetic.h"
#include "reference/dewarp_reference.h"
#include "reference/packed10_reference.h"
#include "reference/warpfusion_reference.h"
#include "tools/compare.h"

namespace tool {

namespace {
// Joins byte pairs with the low byte first, whatever the host's byte order: 0x34, 0x12 becomes
// 0x1234. An odd last byte is dropped.
std::vector<uint16_t> To16(const Frame& f) {
    std::vector<uint16_t> v(f.bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(f.bytes[2 * i] | f.bytes[2 * i + 1] << 8);
    return v;
}
// Inverse of To16. It writes in place and does not resize, so f must already hold two bytes for
// each sample; the callers pass a copy of the frame the samples came from.
void From16(const std::vector<uint16_t>& v, Frame& f) {
    for (size_t i = 0; i < v.size(); ++i) {
        f.bytes[2 * i] = uint8_t(v[i]);
        f.bytes[2 * i + 1] = uint8_t(v[i] >> 8);
    }
}
// The reference model's arithmetic for the device the call ran on: the emulated runtime's strict
// profile has no fp64, so the kernels' double constants were float there.
veruz::reference::DeviceArithmetic ToolArithmetic() {
    veruz::reference::DeviceArithmetic a;
    // Only the value 1 turns fp64 off; any other answer keeps the constants in double.
    a.fp64 = devsim_get_strict("strict") != 1;
    return a;
}
// The launch the library makes for these frames and plan: strides and chroma offsets in samples
// (16-bit elements for P010, which has no chroma swap), no offsets on separate planes.
veruz::DewarpLaunch MakeDewarpLaunch(const FrameGeometry& in, const FrameGeometry& out,
                                     const Mesh& mesh, const DewarpPlan& p, bool sixteen,
                                     bool twoBuffers) {
    const auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
    // Strides and offsets arrive in bytes, and halving them gives 16-bit elements: a P010 stride
    // of 1280 bytes becomes 640.
    const int shift = sixteen ? 1 : 0;
    veruz::DewarpLaunch launch{};
    launch.geometry.width = u(in.width);
    launch.geometry.height = u(in.height);
    launch.geometry.inStride = u(in.stride >> shift);
    launch.geometry.outStride = u(out.stride >> shift);
    // With two buffers the caller passes chroma pointers already advanced by UvOffset, so an
    // offset here would be counted twice.
    launch.geometry.uvIn = twoBuffers ? 0 : u(UvOffset(in) >> shift);
    launch.geometry.uvOut = twoBuffers ? 0 : u(UvOffset(out) >> shift);
    launch.window = {u(p.top), u(p.bottom), u(p.left), u(p.right), p.cropX, p.cropY};
    launch.mesh = mesh.size;
    launch.uvExchange = sixteen ? 0 : p.uvSwap;
    return launch;
}
}  // namespace

Frame ReferenceDewarp(const Frame& in, const Frame& outInit, const Mesh& mesh, const DewarpPlan& p,
                      bool twoBuffers) {
    // This must be a named local: a temporary would be destroyed at the end of the statement,
    // before the kernels below run.
    const veruz::reference::ScopedArithmetic arithmetic(ToolArithmetic());
    // The kernels take one coordinate array, all x values followed by all y values. For a mesh of
    // 3x2 nodes, x fills entries 0 to 5 and y entries 6 to 11.
    std::vector<float> coords(mesh.x);
    coords.insert(coords.end(), mesh.y.begin(), mesh.y.end());
    const FrameGeometry& I = in.geo;
    const FrameGeometry& O = outInit.geo;
    // Starting from the initial output keeps samples the kernel leaves alone, such as those
    // outside the window, equal to what the device call started with.
    Frame out = outInit;
    const bool sixteen = I.format == kFormatP010;
    const veruz::DewarpLaunch launch = MakeDewarpLaunch(I, O, mesh, p, sixteen, twoBuffers);
    if (sixteen) {
        const std::vector<uint16_t> src = To16(in);
        std::vector<uint16_t> dst = To16(outInit);
        veruz::reference::dewarp_filter_16bit_ION(src.data(), coords.data(), dst.data(), launch);
        From16(dst, out);
    } else if (twoBuffers) {
        veruz::reference::dewarp_filter_SamsungION(in.bytes.data(), in.bytes.data() + UvOffset(I),
                                                   coords.data(), out.bytes.data(),
                                                   out.bytes.data() + UvOffset(O), launch);
    } else {
        veruz::reference::dewarp_filter_8bit_ION(in.bytes.data(), coords.data(), out.bytes.data(),
                                                 launch);
    }
    return out;
}

Frame ReferenceFuse(const Frame& left, const Frame& right, const GreyImage& mask, int maskStride,
                    const Frame& outInit, const veruz::FusionTransforms& t) {
    const veruz::reference::ScopedArithmetic arithmetic(ToolArithmetic());
    const FrameGeometry& L = left.geo;
    const FrameGeometry& O = outInit.geo;
    // Repacks the tightly stored mask to rows of maskStride bytes with zero padding. For a mask 5
    // wide and a stride of 8, row 1 moves from pixel 5 to m[8]. maskStride must be at least
    // mask.width, or the last row would run past the end of m.
    std::vector<uint8_t> m(size_t(maskStride) * size_t(mask.height), 0);
    for (int y = 0; y < mask.height; ++y)
        std::memcpy(&m[size_t(y) * size_t(maskStride)],
                    &mask.pixels[size_t(y) * size_t(mask.width)], size_t(mask.width));
    // Strides and chroma offsets must be in elements of the buffer the kernel gets: bytes for
    // 8-bit formats, 16-bit samples for the others. The mask's stride is in bytes either way.
    const auto launch = [&](int w, int h, int inStride, int outStride, int uvIn, int uvOut) {
        const auto u = [](int v) { return uint32_t(v); };
        return veruz::FusionLaunch{{u(w), u(h), u(inStride), u(outStride), uvIn, uvOut,
                                    u(mask.width), u(mask.height), u(maskStride)},
                                   t};
    };
    Frame out = outInit;
    auto blend16 = [&](const uint16_t* l, const uint16_t* r, uint16_t* res, int w, int h,
                       int inStride, int outStride, int uvIn, int uvOut) {
        // The last two arguments are half the luma width and height, so a 640x480 frame gives 320
        // and 240.
        veruz::reference::warpfusion_16bit_ION(l, r, res, m.data(),
                                               launch(w, h, inStride, outStride, uvIn, uvOut),
                                               size_t(w) >> 1, size_t(h) >> 1);
    };
    if (Is8bit(L.format)) {
        veruz::reference::warpfusion_8bit_ION(
            left.bytes.data(), right.bytes.data(), out.bytes.data(), m.data(),
            launch(L.width, L.height, L.stride, O.stride, int(UvOffset(L)), int(UvOffset(O))),
            size_t(L.width) >> 1, size_t(L.height) >> 1);
    } else if (L.format == kFormatP010) {
        const std::vector<uint16_t> l = To16(left), r = To16(right);
        std::vector<uint16_t> res = To16(outInit);
        // Chroma starts after scanline rows of luma, not after height rows. With a stride of 1280
        // bytes and a scanline of 480 the offset is 480 * 640 = 307200 samples.
        blend16(l.data(), r.data(), res.data(), L.width, L.height, L.stride / 2, O.stride / 2,
                L.scanline * (L.stride / 2), O.scanline * (O.stride / 2));
        From16(res, out);
    } else {
        // Packed 10-bit: unpack both inputs, blend in 16 bits, pack into the output frame.
        const int w = L.width, h = L.scanline;
        // Luma plus half as much chroma, without row padding: 640x480 needs 460800 samples. The
        // height here is the scanline, so rows between the picture and the chroma are unpacked and
        // blended too.
        const size_t n = size_t(h) * size_t(w) * 3 / 2;
        std::vector<uint16_t> l16(n), r16(n), o16(n);
        const size_t gx = size_t(w) >> 2, gy = size_t(h) >> 1;
        // The unpacked stride is given here in bytes, 2 * w, while the blend below takes the same
        // rows as w samples.
        veruz::reference::parsepacked10data(left.bytes.data(), l16.data(), w, h, L.stride, 2 * w,
                                            gx, gy);
        veruz::reference::parsepacked10data(right.bytes.data(), r16.data(), w, right.geo.scanline,
                                            L.stride, 2 * w, gx, gy);
        blend16(l16.data(), r16.data(), o16.data(), w, h, w, w, h * w, h * w);
        veruz::reference::savepacked10data(out.bytes.data(), o16.data(), w, h, L.stride, 2 * w, gx,
                                           gy);
    }
    return out;
}

bool ReportCheck(const Frame& got, const Frame& expected) {
    // The order matters for the message below, which labels the values as device first and
    // reference second.
    const FrameDiff d = CompareFrames(got, expected);
    // The tool runs the buffer kernels only; their reference model is exact, operation for
    // operation, so the comparison is sample for sample (the image kernels' sampler is not).
    std::cout << "check: bit-exact comparison with the reference model of the buffer kernels, "
              << (ToolArithmetic().fp64 ? "fp64 constants as on this host"
                                        : "constants in float as on a device without fp64")
              << "\n";
    std::cout << "check: " << d.differing << " of " << d.samples
              << " samples differ from the reference model, largest difference " << d.maxDiff;
    // The position is printed only when there is a difference to point at.
    if (d.differing) std::cout << "; first at " << d.first << " (device vs reference)";
    std::cout << "\n";
    return d.differing == 0;
}

}  // namespace tool
