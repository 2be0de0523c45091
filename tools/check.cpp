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

namespace vw {

namespace {
std::vector<uint16_t> to16(const Frame& f) {
    std::vector<uint16_t> v(f.bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(f.bytes[2 * i] | f.bytes[2 * i + 1] << 8);
    return v;
}
void from16(const std::vector<uint16_t>& v, Frame& f) {
    for (size_t i = 0; i < v.size(); ++i) {
        f.bytes[2 * i] = uint8_t(v[i]);
        f.bytes[2 * i + 1] = uint8_t(v[i] >> 8);
    }
}
// The reference model's arithmetic for the device the call ran on: the emulated runtime's strict
// profile has no fp64, so the kernels' double constants were float there.
veruz::ref::DeviceArithmetic device_arithmetic() {
    veruz::ref::DeviceArithmetic a;
    a.fp64 = devsim_get_strict("strict") != 1;
    return a;
}
// The launch the library makes for these frames and plan: strides and chroma offsets in samples
// (16-bit elements for P010, which has no chroma swap), no offsets on separate planes.
veruz::DewarpLaunch dewarp_launch(const FrameGeometry& in, const FrameGeometry& out,
                                  const Mesh& mesh, const DewarpPlan& p, bool sixteen,
                                  bool two_buffers) {
    const auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
    const int shift = sixteen ? 1 : 0;
    veruz::DewarpLaunch launch{};
    launch.geometry.width = u(in.width);
    launch.geometry.height = u(in.height);
    launch.geometry.inStride = u(in.stride >> shift);
    launch.geometry.outStride = u(out.stride >> shift);
    launch.geometry.uvIn = two_buffers ? 0 : u(uv_offset(in) >> shift);
    launch.geometry.uvOut = two_buffers ? 0 : u(uv_offset(out) >> shift);
    launch.window = {u(p.top), u(p.bottom), u(p.left), u(p.right), p.crop_x, p.crop_y};
    launch.mesh = mesh.size;
    launch.uvExchange = sixteen ? 0 : p.uv_swap;
    return launch;
}
}  // namespace

Frame reference_dewarp(const Frame& in, const Frame& out_init, const Mesh& mesh,
                       const DewarpPlan& p, bool two_buffers) {
    const veruz::ref::ScopedArithmetic arithmetic(device_arithmetic());
    std::vector<float> coords(mesh.x);
    coords.insert(coords.end(), mesh.y.begin(), mesh.y.end());
    const FrameGeometry& I = in.geo;
    const FrameGeometry& O = out_init.geo;
    Frame out = out_init;
    const bool sixteen = I.format == kFormatP010;
    const veruz::DewarpLaunch launch = dewarp_launch(I, O, mesh, p, sixteen, two_buffers);
    if (sixteen) {
        const std::vector<uint16_t> src = to16(in);
        std::vector<uint16_t> dst = to16(out_init);
        veruz::ref::dewarp_filter_16bit_ION(src.data(), coords.data(), dst.data(), launch);
        from16(dst, out);
    } else if (two_buffers) {
        veruz::ref::dewarp_filter_SamsungION(in.bytes.data(), in.bytes.data() + uv_offset(I),
                                             coords.data(), out.bytes.data(),
                                             out.bytes.data() + uv_offset(O), launch);
    } else {
        veruz::ref::dewarp_filter_8bit_ION(in.bytes.data(), coords.data(), out.bytes.data(),
                                           launch);
    }
    return out;
}

Frame reference_fuse(const Frame& left, const Frame& right, const GreyImage& mask, int mask_stride,
                     const Frame& out_init, const veruz::FusionTransforms& t) {
    const veruz::ref::ScopedArithmetic arithmetic(device_arithmetic());
    const FrameGeometry& L = left.geo;
    const FrameGeometry& O = out_init.geo;
    std::vector<uint8_t> m(size_t(mask_stride) * size_t(mask.height), 0);
    for (int y = 0; y < mask.height; ++y)
        std::memcpy(&m[size_t(y) * size_t(mask_stride)],
                    &mask.pixels[size_t(y) * size_t(mask.width)], size_t(mask.width));
    const auto launch = [&](int w, int h, int in_stride, int out_stride, int uv_in, int uv_out) {
        const auto u = [](int v) { return uint32_t(v); };
        return veruz::FusionLaunch{{u(w), u(h), u(in_stride), u(out_stride), uv_in, uv_out,
                                    u(mask.width), u(mask.height), u(mask_stride)},
                                   t};
    };
    Frame out = out_init;
    auto blend16 = [&](const uint16_t* l, const uint16_t* r, uint16_t* res, int w, int h,
                       int in_stride, int out_stride, int uv_in, int uv_out) {
        veruz::ref::warpfusion_16bit_ION(l, r, res, m.data(),
                                         launch(w, h, in_stride, out_stride, uv_in, uv_out),
                                         size_t(w) >> 1, size_t(h) >> 1);
    };
    if (is_8bit(L.format)) {
        veruz::ref::warpfusion_8bit_ION(
            left.bytes.data(), right.bytes.data(), out.bytes.data(), m.data(),
            launch(L.width, L.height, L.stride, O.stride, int(uv_offset(L)), int(uv_offset(O))),
            size_t(L.width) >> 1, size_t(L.height) >> 1);
    } else if (L.format == kFormatP010) {
        const std::vector<uint16_t> l = to16(left), r = to16(right);
        std::vector<uint16_t> res = to16(out_init);
        blend16(l.data(), r.data(), res.data(), L.width, L.height, L.stride / 2, O.stride / 2,
                L.scanline * (L.stride / 2), O.scanline * (O.stride / 2));
        from16(res, out);
    } else {
        // Packed 10-bit: unpack both inputs, blend in 16 bits, pack into the output frame.
        const int w = L.width, h = L.scanline;
        const size_t n = size_t(h) * size_t(w) * 3 / 2;
        std::vector<uint16_t> l16(n), r16(n), o16(n);
        const size_t gx = size_t(w) >> 2, gy = size_t(h) >> 1;
        veruz::ref::parsepacked10data(left.bytes.data(), l16.data(), w, h, L.stride, 2 * w, gx, gy);
        veruz::ref::parsepacked10data(right.bytes.data(), r16.data(), w, right.geo.scanline,
                                      L.stride, 2 * w, gx, gy);
        blend16(l16.data(), r16.data(), o16.data(), w, h, w, w, h * w, h * w);
        veruz::ref::savepacked10data(out.bytes.data(), o16.data(), w, h, L.stride, 2 * w, gx, gy);
    }
    return out;
}

bool report_check(const Frame& got, const Frame& expected) {
    const FrameDiff d = compare_frames(got, expected);
    // The tool runs the buffer kernels only; their reference model is exact, operation for
    // operation, so the comparison is sample for sample (the image kernels' sampler is not).
    std::cout << "check: bit-exact comparison with the reference model of the buffer kernels, "
              << (device_arithmetic().fp64 ? "fp64 constants as on this host"
                                           : "constants in float as on a device without fp64")
              << "\n";
    std::cout << "check: " << d.differing << " of " << d.samples
              << " samples differ from the reference model, largest difference " << d.max_diff;
    if (d.differing) std::cout << "; first at " << d.first << " (device vs reference)";
    std::cout << "\n";
    return d.differing == 0;
}

}  // namespace vw
