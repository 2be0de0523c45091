// The kernels' host models and the interpolation-error measure behind the helper's C interface.
#include "python/native/veruz_desktop.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "VERUZLib/DewarpGeometry.h"
#include "VERUZLib/DewarpPlan.h"
#include "motion/include/VERUZMotion.h"
#include "reference/device_arithmetic.h"
#include "reference/dewarp_reference.h"

namespace {

// Runs the dewarp kernels' host models on caller-supplied images, measures how far an interpolated
// mesh strays from an exact map, and reports the byte layout of the interface's structs. The
// dewarp entry first derives its window and crop through the planning entry, then packs the two
// coordinate arrays into one buffer and picks a kernel by sample format and buffer count. The
// error measure takes an already filled plan and packs the mesh the same way, so it walks the
// layout the kernels read. Results travel through caller-owned pointers, and negative return
// values signal failure.
bool IsEightBit(int32_t format) {
    return format == VIMAGE_FORMAT_YUV420SP || format == VIMAGE_FORMAT_YUV420SP_SWAPPED;
}

// The mesh as the kernels read it: every X value, then every Y value.
std::vector<float> Coordinates(const float* coordX, const float* coordY, int32_t nx, int32_t ny) {
    // Both counts are widened before the multiplication, so the product is not formed in 32 bits.
    const size_t n = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    std::vector<float> c(coordX, coordX + n);
    // Node k's Y value therefore sits at index k + nx * ny; a 3 by 2 mesh has its X values at 0..5
    // and its Y values at 6..11.
    c.insert(c.end(), coordY, coordY + n);
    return c;
}

}  // namespace

// Returns 0 when the region fits and -1 when it does not or when plan is null. The plan is written
// before the verdict is returned, so a -1 with a non-null plan still leaves the derived values in
// it.
int32_t VzdPlanDewarp(const VRect* roi, int32_t inWidth, int32_t inHeight, int32_t outWidth,
                      int32_t outHeight, int32_t inFormat, int32_t outFormat, VzdDewarpPlan* plan) {
    if (plan == nullptr) return -1;
    veruz::DewarpRegion r{};
    const bool fits = veruz::DeriveDewarpRegion(roi, inWidth, inHeight, outWidth, outHeight, &r);
    *plan = VzdDewarpPlan{r.left,
                          r.top,
                          r.right,
                          r.bottom,
                          r.cropX,
                          r.cropY,
                          veruz::DewarpChromaSwap(inFormat, outFormat)};
    return fits ? 0 : -1;
}

// Returns -1 for a null argument or a region that does not fit, and -2 for a format pair no kernel
// here takes. Both coordinate arrays must hold nodesX * nodesY values, since that many are copied
// from each.
int32_t VzdReferenceDewarp(const VImageEx* in, VImageEx* out, const float* coordX,
                           const float* coordY, int32_t nodesX, int32_t nodesY, const VRect* roi,
                           int32_t twoBuffers, int32_t fp64) {
    if (in == nullptr || out == nullptr || coordX == nullptr || coordY == nullptr) return -1;
    VzdDewarpPlan p{};
    if (VzdPlanDewarp(roi, in->width, in->height, out->width, out->height, in->format, out->format,
                      &p) != 0)
        return -1;
    veruz::reference::DeviceArithmetic arithmetic;
    arithmetic.fp64 = fp64 != 0;
    // This has to be a named local: it then lives until the function returns and spans the kernel
    // call below, whereas a temporary would end on this line.
    const veruz::reference::ScopedArithmetic scope(arithmetic);
    const std::vector<float> coords = Coordinates(coordX, coordY, nodesX, nodesY);
    const bool eight = IsEightBit(in->format);
    // Mixed depths are refused, but the two 8-bit formats may differ from each other; the plan's
    // uv_swap carries that difference to the kernel.
    if (eight != IsEightBit(out->format)) return -2;
    if (!eight && (in->format != VIMAGE_FORMAT_P010 || out->format != VIMAGE_FORMAT_P010))
        return -2;
    // Strides and offsets in samples: 16-bit elements for P010, which has no chroma swap.
    const int32_t sampleBytes = eight ? 1 : 2;
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    veruz::DewarpLaunch launch{};
    launch.geometry = veruz::GeometryBetween(veruz::FrameViewOf(*in, sampleBytes),
                                             veruz::FrameViewOf(*out, sampleBytes));
    // The window takes top, bottom, left, right, while the plan lists left, top, right, bottom, so
    // the order here matters.
    launch.window = {u(p.top), u(p.bottom), u(p.left), u(p.right), p.crop_x, p.crop_y};
    launch.mesh = {nodesX, nodesY};
    launch.uvExchange = eight ? p.uv_swap : 0;
    if (!eight) {
        // P010 takes this branch whatever twoBuffers says, and only plane[0] is passed.
        veruz::reference::dewarp_filter_16bit_ION(static_cast<const uint16_t*>(in->plane[0]),
                                                  coords.data(),
                                                  static_cast<uint16_t*>(out->plane[0]), launch);
    } else if (twoBuffers) {
        veruz::reference::dewarp_filter_SamsungION(
            static_cast<const uint8_t*>(in->plane[0]), static_cast<const uint8_t*>(in->plane[1]),
            coords.data(), static_cast<uint8_t*>(out->plane[0]),
            static_cast<uint8_t*>(out->plane[1]), launch);
    } else {
        veruz::reference::dewarp_filter_8bit_ION(static_cast<const uint8_t*>(in->plane[0]),
                                                 coords.data(),
                                                 static_cast<uint8_t*>(out->plane[0]), launch);
    }
    return 0;
}

// Compares the kernels' walk over the mesh with the exact source positions in mapX and mapY, which
// are indexed by output pixel after the crop. W and H serve both as the size the mesh spans and as
// the bounds for exact positions.
int32_t VzdInterpolationError(const float* coordX, const float* coordY, int32_t nodesX,
                              int32_t nodesY, int32_t W, int32_t H, const VzdDewarpPlan* p,
                              const float* mapX, const float* mapY, int32_t mapWidth,
                              int32_t mapHeight, VzdMeshError* error) {
    if (coordX == nullptr || coordY == nullptr || p == nullptr || mapX == nullptr ||
        mapY == nullptr || error == nullptr)
        return -1;
    const std::vector<float> coords = Coordinates(coordX, coordY, nodesX, nodesY);
    double sum2 = 0, max2 = 0;
    int64_t pixels = 0;
    for (int y = 0; y < H; ++y) {
        if (y < p->top || y >= p->bottom) continue;
        // Map rows start at the crop: with crop_y = 60, frame row 100 reads map row 40.
        const int oy = y - p->crop_y;
        if (oy < 0 || oy >= mapHeight) continue;
        const float* mx = mapX + static_cast<ptrdiff_t>(oy) * mapWidth;
        const float* my = mapY + static_cast<ptrdiff_t>(oy) * mapWidth;
        // Only whole items of four are walked; with W = 10 they start at 0 and 4, and pixels 8 and
        // 9 are not measured.
        for (int x = 0; x + 3 < W; x += 4) {
            // An item counts only if its four pixels lie in the window: with left = 2 the first is
            // x = 4, and with right = 100 the last is x = 96.
            if (x < p->left || x >= p->right - 3) continue;
            // The work item's walk: first position, then one step per pixel, unclamped (only
            // pixels whose exact source lies inside the frame are measured).
            const veruz::reference::DewarpWalk walk =
                veruz::reference::DewarpBlockWalk(coords.data(), x, y, W, H, nodesX, nodesY);
            float px = walk.firstX, py = walk.firstY;
            for (int k = 0; k < 4; ++k, px += walk.stepX, py += walk.stepY) {
                const int ox = x + k - p->crop_x;
                // Tested per pixel because the crop need not be a multiple of four: with crop_x =
                // 2, the item at x = 0 loses its first two pixels and keeps the other two.
                if (ox < 0 || ox >= mapWidth) continue;
                const double ex = mx[ox], ey = my[ox];
                // Written as a negated conjunction so that a NaN in the map fails the comparisons
                // and is skipped too.
                if (!(ex >= 0 && ex <= W - 1 && ey >= 0 && ey <= H - 1)) continue;
                const double d2 = (px - ex) * (px - ex) + (py - ey) * (py - ey);
                sum2 += d2;
                max2 = std::max(max2, d2);
                ++pixels;
            }
        }
    }
    error->max = std::sqrt(max2);
    // Squared distances of 1 and 9 give a max of 3 and an rms of sqrt(5), about 2.24. With nothing
    // measured both are 0 and the call still succeeds, so pixels tells that case from a perfect
    // match.
    error->rms = pixels ? std::sqrt(sum2 / static_cast<double>(pixels)) : 0;
    error->pixels = pixels;
    return 0;
}

namespace {

// One row of the layout table; an empty field name stands for the record itself, with offset 0 and
// its full size.
struct RecordField {
    const char* record;
    const char* field;
    size_t offset, size;
};

// clang-format off
#define VZD_SIZE(R) {#R, "", 0, sizeof(R)}
// sizeof(R::F) needs no object, and for an array member it gives the size of the whole array.
#define VZD_FIELD(R, F) {#R, #F, offsetof(R, F), sizeof(R::F)}
// The values come from the compiler that builds this library, padding included. The rows are
// listed by hand, so a new struct member stays unknown to the lookup until it gets one here.
const RecordField kLayout[] = {
    VZD_SIZE(VImageEx), VZD_FIELD(VImageEx, format), VZD_FIELD(VImageEx, width),
    VZD_FIELD(VImageEx, height), VZD_FIELD(VImageEx, plane), VZD_FIELD(VImageEx, stride),
    VZD_FIELD(VImageEx, scanline), VZD_FIELD(VImageEx, reserved), VZD_FIELD(VImageEx, fd),
    VZD_SIZE(VImage), VZD_FIELD(VImage, format), VZD_FIELD(VImage, width),
    VZD_FIELD(VImage, height), VZD_FIELD(VImage, plane), VZD_FIELD(VImage, stride),
    VZD_SIZE(VRect), VZD_FIELD(VRect, left), VZD_FIELD(VRect, top), VZD_FIELD(VRect, right),
    VZD_FIELD(VRect, bottom),
    VZD_SIZE(VzdDewarpPlan), VZD_FIELD(VzdDewarpPlan, left), VZD_FIELD(VzdDewarpPlan, top),
    VZD_FIELD(VzdDewarpPlan, right), VZD_FIELD(VzdDewarpPlan, bottom),
    VZD_FIELD(VzdDewarpPlan, crop_x), VZD_FIELD(VzdDewarpPlan, crop_y),
    VZD_FIELD(VzdDewarpPlan, uv_swap),
    VZD_SIZE(VzdMeshError), VZD_FIELD(VzdMeshError, max), VZD_FIELD(VzdMeshError, rms),
    VZD_FIELD(VzdMeshError, pixels),
    VZD_SIZE(VzLens), VZD_FIELD(VzLens, model), VZD_FIELD(VzLens, camera),
    VZD_FIELD(VzLens, distortion), VZD_FIELD(VzLens, distortion_count),
    VZD_FIELD(VzLens, calib_width), VZD_FIELD(VzLens, calib_height),
    VZD_SIZE(VzMotionConfig), VZD_FIELD(VzMotionConfig, lens), VZD_FIELD(VzMotionConfig, in_width),
    VZD_FIELD(VzMotionConfig, in_height), VZD_FIELD(VzMotionConfig, out_width),
    VZD_FIELD(VzMotionConfig, out_height), VZD_FIELD(VzMotionConfig, nodes_x),
    VZD_FIELD(VzMotionConfig, nodes_y), VZD_FIELD(VzMotionConfig, readout_ns),
    VZD_FIELD(VzMotionConfig, readout_direction), VZD_FIELD(VzMotionConfig, gyro_to_camera),
    VZD_FIELD(VzMotionConfig, time_offset_ns), VZD_FIELD(VzMotionConfig, smoothing_s),
    VZD_FIELD(VzMotionConfig, lookahead_frames), VZD_FIELD(VzMotionConfig, margin),
    VZD_FIELD(VzMotionConfig, horizon_lock), VZD_FIELD(VzMotionConfig, mode),
    VZD_FIELD(VzMotionConfig, gyro_capacity), VZD_FIELD(VzMotionConfig, frame_capacity),
    VZD_FIELD(VzMotionConfig, bias_still_s),
    VZD_SIZE(VzGyroSample), VZD_FIELD(VzGyroSample, t_ns), VZD_FIELD(VzGyroSample, w),
    VZD_SIZE(VzAccelSample), VZD_FIELD(VzAccelSample, t_ns), VZD_FIELD(VzAccelSample, a),
    VZD_SIZE(VzFrameResult), VZD_FIELD(VzFrameResult, virtual_q),
    VZD_FIELD(VzFrameResult, real_q), VZD_FIELD(VzFrameResult, gaps_bridged),
    VZD_FIELD(VzFrameResult, limited),
    VZD_SIZE(VzMeshError), VZD_FIELD(VzMeshError, max_px), VZD_FIELD(VzMeshError, rms_px),
    VZD_FIELD(VzMeshError, pixels),
};
// clang-format on
#undef VZD_SIZE
#undef VZD_FIELD

}  // namespace

// Returns the byte offset and stores the size; an empty field asks for the record's own size. Zero
// is a valid offset, so only a negative result means failure, and size is then left untouched.
int32_t VzdRecordLayout(const char* record, const char* field, int32_t* size) {
    if (record == nullptr || field == nullptr || size == nullptr) return -1;
    // Both names must match, since fields such as width and left occur in several records.
    for (const RecordField& f : kLayout)
        if (std::strcmp(f.record, record) == 0 && std::strcmp(f.field, field) == 0) {
            *size = static_cast<int32_t>(f.size);
            return static_cast<int32_t>(f.offset);
        }
    return -1;
}
