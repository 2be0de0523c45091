// The lens commands (calibrate, mesh --calibration, import, distort, undistort, measure) as plain
// option records and the functions that run them. The OpenCV work lives in lens_commands.cpp, the
// command-line registration in cmd_lens.cpp and cmd_mesh.cpp, so no file compiles both.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vw {

// The calibration and the undistorted view: --calibration, --size, --out-size, --alpha,
// --new-camera-matrix.
struct LensOptions {
    std::string calibration, size, out_size, new_camera;
    double alpha = NAN;
    int camera = 0;  // 1 or 2: M1/D1 or M2/D2 of a stereo pair's intrinsics
};
// calibration_required: false leaves --calibration optional (mesh's own model).
void add_lens_options(CLI::App& app, LensOptions& o, bool calibration_required);

struct CalibrateOptions {
    std::vector<std::string> photos;
    std::string board, out;
    double square = 1;
    bool fisheye = false, rational = false;
};

struct CalibrationMeshOptions {
    LensOptions lens;
    std::string nodes, format, out;
    double max_error = 0;  // > 0: choose the node count
};

struct ImportOptions {
    std::string in, out, format = "17";
};

struct RemapOptions {
    std::string in, out, format = "17";
    LensOptions lens;
    int fill = 16;
};

struct MeasureOptions {
    std::string in, reference, format = "17", size, board, chart, chart_offset, chart_through;
    double min_psnr = NAN, max_gap = NAN, max_corner_rms = NAN;
    // With a calibration: the PSNR counts only output pixels whose source lies in the input.
    LensOptions lens;
};

// Each throws ToolError on bad input and writes nothing then.
void run_calibrate(const CalibrateOptions& o);
void run_calibration_mesh(const CalibrationMeshOptions& o);
void run_import(const ImportOptions& o);
void run_distort(const RemapOptions& o);
void run_undistort(const RemapOptions& o);
void run_measure(const MeasureOptions& o);

}  // namespace vw
