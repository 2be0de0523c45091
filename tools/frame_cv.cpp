/*
 * Converts OpenCV pictures to 8-bit frames, splits such frames into one matrix per component, and
 * remaps whole frames through maps the caller has made. RemapFrame ties the parts together: LumaOf
 * and ChromaOf unpack the input, cv::remap moves each plane, and the sample setters store the
 * results in a new frame. Nothing here checks the format, and samples are narrowed to a byte, so
 * callers must pass 8-bit formats.
 */
#include "tools/frame_cv.h"

#include <opencv2/imgproc.hpp>

#include "tools/chart.h"

namespace tool {

Frame FrameFromBgr(const cv::Mat& bgr, int format) {
    FrameGeometry geo;
    geo.format = format;
    // Clearing the lowest bit keeps whole 2x2 blocks: a 641x481 picture becomes 640x480.
    geo.width = bgr.cols & ~1;
    geo.height = bgr.rows & ~1;
    geo = WithDefaults(geo);
    Frame f = MakeFrame(geo);
    FillBlack(f);
    for (int r = 0; r < geo.height / 2; ++r)
        for (int c = 0; c < geo.width / 2; ++c) {
            double mean[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const cv::Vec3b p = bgr.at<cv::Vec3b>(2 * r + dy, 2 * c + dx);
                    const double rgb[3] = {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
                    int Y, cb, cr;
                    RgbToYuv10(rgb, Y, cb, cr);
                    // The conversion works in 10 bits; dropping two gives the 8-bit level, so 940
                    // becomes 235.
                    SetLuma(f, 2 * c + dx, 2 * r + dy, Y >> 2);
                    for (int k = 0; k < 3; ++k) mean[k] += rgb[k] / 4;
                }
            int Y, cb, cr;
            RgbToYuv10(mean, Y, cb, cr);
            SetChroma(f, c, r, 0, cb >> 2);
            SetChroma(f, c, r, 1, cr >> 2);
        }
    return f;
}

cv::Mat LumaOf(const Frame& f) {
    cv::Mat m(f.geo.height, f.geo.width, CV_8UC1);
    for (int y = 0; y < f.geo.height; ++y)
        for (int x = 0; x < f.geo.width; ++x) m.at<uint8_t>(y, x) = uint8_t(GetLuma(f, x, y));
    return m;
}

void ChromaOf(const Frame& f, cv::Mat& u, cv::Mat& v) {
    u.create(f.geo.height / 2, f.geo.width / 2, CV_8UC1);
    v.create(u.size(), CV_8UC1);
    for (int r = 0; r < u.rows; ++r)
        for (int c = 0; c < u.cols; ++c) {
            u.at<uint8_t>(r, c) = uint8_t(GetChroma(f, c, r, 0));
            v.at<uint8_t>(r, c) = uint8_t(GetChroma(f, c, r, 1));
        }
}

Frame RemapFrame(const Frame& in, const FrameGeometry& geo, const cv::Mat& lumaX,
                 const cv::Mat& lumaY, const cv::Mat& chromaX, const cv::Mat& chromaY, int fillY) {
    cv::Mat y, u, v, ry, ru, rv;
    y = LumaOf(in);
    ChromaOf(in, u, v);
    // A position just outside blends with the border: x = -0.25 gives three quarters of column 0
    // and one quarter of fillY.
    cv::remap(y, ry, lumaX, lumaY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(fillY));
    cv::remap(u, ru, chromaX, chromaY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(128));
    cv::remap(v, rv, chromaX, chromaY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(128));
    Frame out = MakeFrame(geo);
    // MakeFrame leaves zeros, and zero chroma is not neutral, so padding that the loops below do
    // not reach is set to black first.
    FillBlack(out);
    for (int yy = 0; yy < geo.height; ++yy)
        for (int x = 0; x < geo.width; ++x) SetLuma(out, x, yy, ry.at<uint8_t>(yy, x));
    for (int r = 0; r < geo.height / 2; ++r)
        for (int c = 0; c < geo.width / 2; ++c) {
            SetChroma(out, c, r, 0, ru.at<uint8_t>(r, c));
            SetChroma(out, c, r, 1, rv.at<uint8_t>(r, c));
        }
    return out;
}

}  // namespace tool
