// --check: what the reference kernel models compute for a dewarp or fusion call, given the same
// inputs, the same derived parameters and the same initial output frame.
#pragma once

#include "VERUZLib/WarpFusionLaunch.h"
#include "tools/dewarp_plan.h"
#include "tools/frame.h"
#include "tools/mesh.h"
#include "tools/png_io.h"

namespace vw {

// platform: 0 qualcomm, 1 samsung, 2 mtk; two_buffers: the Samsung separate-plane path.
Frame reference_dewarp(const Frame& in, const Frame& out_init, const Mesh& mesh,
                       const DewarpPlan& plan, bool two_buffers);

// `t`: the blend's transforms as the library rounds the caller's values.
Frame reference_fuse(const Frame& left, const Frame& right, const GreyImage& mask, int mask_stride,
                     const Frame& out_init, const veruz::FusionTransforms& t);

// Prints "check: N of M samples differ, largest difference D" and returns N == 0.
bool report_check(const Frame& got, const Frame& expected);

}  // namespace vw
