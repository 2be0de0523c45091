/*
 * Converts a YUV frame to packed 8-bit RGB pixel by pixel, and shrinks or joins such pictures.
 * Samples are first brought to the 8-bit scale as floating-point values and rounded only after the
 * colour conversion, so the extra bits of deeper formats still count. Downscaling and joining work
 * on RGB bytes alone and return new pictures, so they can be chained in either order.
 */
#include "tools/yuv_rgb.h"

#include <algorithm>
#include <cmath>

namespace tool {

namespace {

uint8_t To8(double v) {
    // Clamping comes before the cast, which would otherwise wrap: 260 would turn into 4.
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Sample on the 8-bit scale: 16-bit elements hold a 10-bit value in their low bits.
double Scaled(int format, int v) {
    if (Is8bit(format)) return v;
    // Dividing as floating point keeps the fraction: 514 becomes 128.5.
    return std::min(v, 1023) / 4.0;
}

}  // namespace

void YuvToRgb8(double y, double cb, double cr, bool fullRange, uint8_t out[3]) {
    const double u = cb - 128, v = cr - 128;
    if (fullRange) {
        out[0] = To8(y + 1.402 * v);
        out[1] = To8(y - 0.344136 * u - 0.714136 * v);
        out[2] = To8(y + 1.772 * u);
    } else {
        // Limited range stretches luma 16..235 to 0..255, so 235 gives 219 * 255 / 219 = 255;
        // chroma spans 224 steps.
        const double l = 255.0 / 219.0 * (y - 16), k = 255.0 / 224.0;
        out[0] = To8(l + k * 1.402 * v);
        out[1] = To8(l - k * (0.344136 * u + 0.714136 * v));
        out[2] = To8(l + k * 1.772 * u);
    }
}

RgbImage FrameToRgb(const Frame& f, bool fullRange) {
    RgbImage img;
    img.width = f.geo.width;
    img.height = f.geo.height;
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    const int fmt = f.geo.format;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const double Y = Scaled(fmt, GetLuma(f, x, y));
            const double cb = Scaled(fmt, GetChroma(f, x / 2, y / 2, 0));
            const double cr = Scaled(fmt, GetChroma(f, x / 2, y / 2, 1));
            YuvToRgb8(Y, cb, cr, fullRange,
                      &img.rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3]);
        }
    }
    return img;
}

RgbImage Downscale(const RgbImage& in, int factor) {
    if (factor <= 1) return in;
    RgbImage out;
    // Rounds up so that a partial last block gets a pixel: 1921 wide at factor 4 gives 481.
    out.width = (in.width + factor - 1) / factor;
    out.height = (in.height + factor - 1) / factor;
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int oy = 0; oy < out.height; ++oy)
        for (int ox = 0; ox < out.width; ++ox) {
            int sum[3] = {0, 0, 0}, n = 0;
            for (int y = oy * factor; y < std::min(in.height, (oy + 1) * factor); ++y)
                for (int x = ox * factor; x < std::min(in.width, (ox + 1) * factor); ++x, ++n)
                    for (int c = 0; c < 3; ++c)
                        sum[c] +=
                            in.rgb[(size_t(y) * size_t(in.width) + size_t(x)) * 3 + size_t(c)];
            for (int c = 0; c < 3; ++c)
                out.rgb[(size_t(oy) * size_t(out.width) + size_t(ox)) * 3 + size_t(c)] =
                    uint8_t((sum[c] + n / 2) / n);
        }
    return out;
}

RgbImage SideBySide(const RgbImage& left, const RgbImage& right, int gap) {
    RgbImage out;
    out.width = left.width + gap + right.width;
    out.height = std::max(left.height, right.height);
    out.rgb.assign(size_t(out.width) * size_t(out.height) * 3, 32);
    auto place = [&](const RgbImage& img, int x0) {
        // With an odd height difference the spare row ends up below the picture.
        const int y0 = (out.height - img.height) / 2;
        for (int y = 0; y < img.height; ++y)
            std::copy_n(&img.rgb[size_t(y) * size_t(img.width) * 3], size_t(img.width) * 3,
                        &out.rgb[(size_t(y + y0) * size_t(out.width) + size_t(x0)) * 3]);
    };
    place(left, 0);
    place(right, left.width + gap);
    return out;
}

}  // namespace tool
