// One frame's mapping from output pixels to input positions: the output camera, the rotation from
// the virtual camera to the real one at each row's time, the lens; and the mesh at its nodes.
#pragma once

#include <cstdint>

#include "frame_grid.h"
#include "gyro_track.h"
#include "lens_model.h"
#include "quaternion.h"

namespace vzm {

// Row times are sampled at this many evenly spaced rows; a row between two samples takes the
// normalised interpolation of their rotations.
constexpr int kRowSamples = 65;
// The fixed-point iteration on the row stops when the row moves less than this (pixels), or
// after kMaxRowSteps steps.
constexpr double kRowTolerance = 1e-4;
constexpr int kMaxRowSteps = 10;

// What stays fixed for a handle: sizes, lens, output camera, readout.
struct Camera {
    LensModel lens;
    int32_t W = 0, H = 0, w = 0, h = 0;
    OutputWindow window;
    double fxo = 1, fyo = 1, cxo = 0, cyo = 0;  // output camera: lens focal * (1 + margin)
    double readout = 0;                         // seconds, first row to last
    bool bottom_to_top = false;
};

// One frame: its first row's time (exposure centre) and the virtual camera.
struct FrameView {
    double row0_time = 0;     // seconds: time of the first row read
    Quat virt;                // virtual camera, camera-to-world
    Quat table[kRowSamples];  // virtual-to-real rotation at the sampled rows
    int rows = 1;             // samples used (1: global shutter)
};

inline double row_time(const Camera& c, const FrameView& f, double v) {
    const double r = c.bottom_to_top ? (c.H - 1) - v : v;
    return f.row0_time + r / c.H * c.readout;
}

// Fills f.table from the gyro track for f.virt.
void build_row_table(const Camera& c, const GyroTrack& g, FrameView& f);

// Input position of output pixel (ox, oy) (output pixels; fractional allowed), with the row
// rotations from the table (exact = false) or integrated from the gyro at each row's time
// (exact = true). False when the ray leaves the lens's view (behind the camera).
bool source_position(const Camera& c, const FrameView& f, const GyroTrack& g, bool exact, double ox,
                     double oy, double& u, double& v);

// Whether the output's boundary, sampled along its four edges, lands at least `inset` pixels
// inside the input.
bool footprint_inside(const Camera& c, const FrameView& f, const GyroTrack& g, double inset);

// The mesh value (grid minus source) of the node at grid position (gx, gy). A node whose ray
// leaves the lens gets the offset of its grid position clamped to the input.
void node_offset(const Camera& c, const FrameView& f, const GyroTrack& g, double gx, double gy,
                 float& dx, float& dy);

// The mesh at nx x ny nodes, node by node as node_offset.
void node_mesh(const Camera& c, const FrameView& f, const GyroTrack& g, int32_t nx, int32_t ny,
               float* mx, float* my);

// Moves every node's source position into the input, at least `inset` pixels from its edges
// (the last resort when no orientation keeps the footprint inside).
void clamp_mesh(const Camera& c, int32_t nx, int32_t ny, float* mx, float* my, double inset);

}  // namespace vzm
