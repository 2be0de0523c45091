// OpenCV renderings of a still picture taken as a scene at infinity: the frames a shaking phone
// with a rolling shutter and a distorting lens films (OpenCV's point undistortion for the lens,
// a per-pixel map in double precision, then cv::remap), and an ideal pinhole view of the scene at
// one orientation (the ground truth of a stabilised frame).
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "tools/calibration_file.h"
#include "tools/frame.h"
#include "tools/shake_path.h"

namespace tool {

// The scene: a picture and the pinhole camera (world axes, orientation identity) that took it.
struct Scene {
    Frame picture;
    cv::Matx33d camera = cv::Matx33d::eye();
};

// Normalised camera coordinates (x/z, y/z) of every luma pixel and every chroma centre of a
// W x H frame under the lens (OpenCV's undistortPoints / fisheye::undistortPoints, iterated far
// past the default), computed once per lens.
struct LensRays {
    int width = 0, height = 0;
    std::vector<cv::Point2d> luma, chroma;
};
LensRays MakeLensRays(const Calibration& lensAtFrameSize);

// Readout of the sensor: row y starts exposure at start + y / H * readout (top to bottom).
struct Readout {
    double startS = 0;
    double readoutS = 0;
};

// The frame (format of `geo`, its size the rays') the phone films at `readout` along `path`.
// Scene points behind the camera or off the picture come out black.
Frame RenderShaky(const Scene& scene, const LensRays& rays, const ShakePath& path,
                  const Readout& readout, const FrameGeometry& geo);

// The ideal pinhole view with camera matrix `view` at camera-to-world orientation `q`.
Frame RenderPinhole(const Scene& scene, const cv::Matx33d& view, const Quat& q,
                    const FrameGeometry& geo);

}  // namespace tool
