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

namespace tool {

// The calibration and the undistorted view: --calibration, --size, --out-size, --alpha,
// --new-camera-matrix.
struct LensOptions {
    std::string calibration, size, outSize, newCamera;
    double alpha = NAN;
    int camera = 0;  // 1 or 2: M1/D1 or M2/D2 of a stereo pair's intrinsics
};
// calibration_required: false leaves --calibration optional (mesh's own model).
void AddLensOptions(CLI::App& app, LensOptions& o, bool calibrationRequired);

struct CalibrateOptions {
    std::vector<std::string> photos;
    std::string board, out;
    double square = 1;
    bool fisheye = false, rational = false;
};

struct CalibrationMeshOptions {
    LensOptions lens;
    std::string nodes, format, out;
    double maxError = 0;  // > 0: choose the node count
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
    std::string in, reference, format = "17", size, board, chart, chartOffset, chartThrough;
    double minPsnr = NAN, maxGap = NAN, maxCornerRms = NAN;
    // With a calibration: the PSNR counts only output pixels whose source lies in the input.
    LensOptions lens;
};

// Each throws ToolError on bad input and writes nothing then.
void RunCalibrate(const CalibrateOptions& o);
void RunCalibrationMesh(const CalibrationMeshOptions& o);
void RunImport(const ImportOptions& o);
void RunDistort(const RemapOptions& o);
void RunUndistort(const RemapOptions& o);
void RunMeasure(const MeasureOptions& o);

}  // namespace tool
