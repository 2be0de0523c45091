/*
 * Turns command-line text into a checked lens setup. The options are first bound to the fields;
 * after parsing, resolve loads the calibration, scales it to the input size, plans the output
 * frame and picks the camera matrix for it. Each step builds on the sizes settled before it, and a
 * failed load, plan or option check is thrown as ToolError.
 */
#include "lens_options.h"

#include <cstdio>

#include "cli_util.h"

namespace vw {

// CLI11 keeps references to these fields and fills them during parsing, so this object must stay
// alive and in place until then.
void LensOptions::add(CLI::App& app, bool calibration_required) {
    auto* c = app.add_option("--calibration", calibration,
                             "OpenCV calibration file (YAML or XML: camera_matrix, "
                             "distortion_coefficients, image_width, image_height; "
                             "fisheye_model: 1 for cv::fisheye)");
    if (calibration_required) c->required();
    app.add_option("--size", size,
                   "input frame size WIDTHxHEIGHT (default: the calibrated size; another size "
                   "scales the camera matrix)");
    app.add_option("--out-size", out_size,
                   "output frame size WIDTHxHEIGHT (default: the input size; smaller is a "
                   "centred crop)");
    app.add_option("--alpha", alpha,
                   "new camera matrix as cv::getOptimalNewCameraMatrix: 0 only valid pixels, 1 "
                   "every input pixel (default: the calibration's camera matrix)");
    app.add_option("--new-camera-matrix", new_camera,
                   "FileStorage file with new_camera_matrix (or camera_matrix) for the output");
}

LensSetup LensOptions::resolve() const {
    // NaN means --alpha was not given, which leaves 0 usable as a real value.
    if (!std::isnan(alpha) && !new_camera.empty())
        throw ToolError("give --alpha or --new-camera-matrix, not both");
    if (!std::isnan(alpha) && !(alpha >= 0 && alpha <= 1))
        throw ToolError("--alpha must lie in 0..1");
    LensSetup s;
    std::string error;
    if (!load_calibration(calibration, s.cal, error)) throw ToolError(error);
    int W = s.cal.width, H = s.cal.height;
    if (!size.empty()) parse_size(size, "input size", W, H);
    // The views derived below read s.cal, so it has to match the input size before they are built.
    if (W != s.cal.width || H != s.cal.height) s.cal = scaled_to(s.cal, W, H);
    int w = W, h = H;
    if (!out_size.empty()) parse_size(out_size, "output size", w, h);
    if (!plan_dewarp(W, H, w, h, DewarpRegion{}, kFormatNV21, kFormatNV21, s.plan, error))
        throw ToolError(error);
    char buf[64];
    if (!new_camera.empty()) {
        s.view.width = w, s.view.height = h;
        if (!load_camera_matrix(new_camera, s.view.camera, error)) throw ToolError(error);
        s.view_text = "camera matrix from " + new_camera;
    } else if (!std::isnan(alpha)) {
        s.view = alpha_view(s.cal, alpha, w, h);
        std::snprintf(buf, sizeof buf, "alpha %.3f", alpha);
        s.view_text = buf;
    } else {
        // Only this view needs the plan's crop offsets; the alpha view is computed for the output
        // size directly.
        s.view = same_camera_view(s.cal, w, h, s.plan.crop_x, s.plan.crop_y);
        s.view_text = "the calibration's camera matrix";
    }
    const cv::Matx33d& k = s.view.camera;
    // buf can be reused because the alpha text has already been copied into view_text.
    std::snprintf(buf, sizeof buf, ": fx %.3f fy %.3f cx %.3f cy %.3f", k(0, 0), k(1, 1), k(0, 2),
                  k(1, 2));
    s.view_text += buf;
    return s;
}

}  // namespace vw
