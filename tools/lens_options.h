// The options that pick a calibration and an undistorted view, shared by mesh, distort and
// undistort: --calibration, --size, --out-size, --alpha, --new-camera-matrix.
#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>

#include "calibration_file.h"
#include "dewarp_plan.h"
#include "lens_view.h"

namespace vw {

struct LensSetup {
    Calibration cal;     // scaled to the input size
    DewarpPlan plan;     // region and crop offsets the library derives for these sizes
    UndistortView view;  // camera matrix of the output picture and its size
    std::string view_text;
};

struct LensOptions {
    std::string calibration, size, out_size, new_camera;
    double alpha = NAN;
    // calibration_required: false leaves --calibration optional (mesh's own model).
    void add(CLI::App& app, bool calibration_required);
    // Loads and checks; throws ToolError.
    LensSetup resolve() const;
};

}  // namespace vw
