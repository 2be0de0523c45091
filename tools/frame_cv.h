// 8-bit frames (NV21, NV12) to and from OpenCV pictures, and OpenCV's remap of a whole frame:
// luma and each chroma component through their own maps.
#pragma once

#include <opencv2/core.hpp>

#include "tools/frame.h"

namespace tool {

// BGR picture (as cv::imread gives) to an 8-bit frame, BT.601 limited range like `chart`; chroma
// from the mean colour of each 2x2 block. Odd sizes lose their last column or row.
Frame FrameFromBgr(const cv::Mat& bgr, int format);
// The visible luma plane (width x height) and the chroma components (width/2 x height/2).
cv::Mat LumaOf(const Frame& f);
void ChromaOf(const Frame& f, cv::Mat& u, cv::Mat& v);

// A frame of `geo` whose every luma pixel (x, y) takes the input at (luma_x, luma_y)(y, x) and
// every chroma pair at (chroma_x, chroma_y) (positions in chroma samples), bilinearly as
// cv::remap does; positions outside the input give `fill_y` and neutral chroma.
Frame RemapFrame(const Frame& in, const FrameGeometry& geo, const cv::Mat& lumaX,
                 const cv::Mat& lumaY, const cv::Mat& chromaX, const cv::Mat& chromaY, int fillY);

}  // namespace tool
