// --check: what the reference kernel models compute for a dewarp or fusion call, given the same
// inputs, the same derived parameters and the same initial output frame.
#pragma once

#include "VERUZLib/WarpFusionLaunch.h"
#include "tools/dewarp_plan.h"
#include "tools/frame.h"
#include "tools/mesh.h"
#include "tools/png_io.h"

namespace tool {

// platform: 0 qualcomm, 1 samsung, 2 mtk; two_buffers: the Samsung separate-plane path.
Frame ReferenceDewarp(const Frame& in, const Frame& outInit, const Mesh& mesh,
                      const DewarpPlan& plan, bool twoBuffers);

// `t`: the blend's transforms as the library rounds the caller's values.
Frame ReferenceFuse(const Frame& left, const Frame& right, const GreyImage& mask, int maskStride,
                    const Frame& outInit, const veruz::FusionTransforms& t);

// Prints "check: N of M samples differ, largest difference D" and returns N == 0.
bool ReportCheck(const Frame& got, const Frame& expected);

}  // namespace tool
