// One frame's mapping from output pixels to input positions: the output camera, the rotation from
// the virtual camera to the real one at each row's time, the lens; and the mesh at its nodes.
#pragma once

#include <cstdint>

#include "motion/src/frame_grid.h"
#include "motion/src/gyro_track.h"
#include "motion/src/lens_model.h"
#include "motion/src/quaternion.h"

namespace motion {

// Row times are sampled at this many evenly spaced rows; a row between two samples takes the
// linear interpolation of their rotation matrices (adjacent samples differ by the readout's
// rotation / 64, so the interpolated matrix is a rotation to within that angle's square / 8).
constexpr int kRowSamples = 65;
// The fixed-point iteration on the row stops when the source position it gives is within this
// of the consistent one (pixels, estimated from the iteration's contraction), or after
// kMaxRowSteps steps.
constexpr double kRowTolerance = 1e-4;
constexpr int kMaxRowSteps = 10;

// What stays fixed for a handle: sizes, lens, output camera, readout.
struct Camera {
    LensModel lens;
    int32_t W = 0, H = 0, w = 0, h = 0;
    OutputWindow window;
    double fxo = 1, fyo = 1, cxo = 0, cyo = 0;  // output camera: lens focal * (1 + margin)
    double invFxo = 1, invFyo = 1;
    double readout = 0;  // seconds, first row to last
    bool bottomToTop = false;
};

// One frame: its first row's time (exposure centre), the real camera at the sampled rows, and
// the virtual camera with its virtual-to-real rotation matrices at those rows.
struct FrameView {
    double row0Time = 0;         // seconds: time of the first row read
    Quat virt;                   // virtual camera, camera-to-world
    Quat realRows[kRowSamples];  // real camera at the sampled rows
    double table[kRowSamples][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};  // virtual to real, row-major
    int rows = 1;         // samples used (1: global shutter)
    double rowScale = 0;  // table index per input row
};

inline double RowTime(const Camera& c, const FrameView& f, double v) {
    const double r = c.bottomToTop ? (c.H - 1) - v : v;
    return f.row0Time + r / c.H * c.readout;
}

// Fills f.real_rows from the gyro track (once per frame), then f.table for f.virt.
void SampleRealRows(const Camera& c, const GyroTrack& g, FrameView& f);
void BuildRowTable(FrameView& f);

// Input position of output pixel (ox, oy) (output pixels; fractional allowed), with the row
// rotations from the table (exact = false) or integrated from the gyro at each row's time
// (exact = true). The iteration on the row starts at v (the caller's guess: a neighbour's row,
// or grid_row). False when the ray leaves the lens's view (behind the camera).
// slope_hint, if given, carries the iteration's slope from node to node: with a neighbour's slope
// the first step may already meet the tolerance.
bool SourcePosition(const Camera& c, const FrameView& f, const GyroTrack& g, bool exact, double ox,
                    double oy, double& u, double& v, double* slopeHint = nullptr);

// The grid row of output row oy, clamped to the input: the first guess of its source row.
inline double GridRow(const Camera& c, double oy) {
    const double r = oy + c.window.cropY;
    return r < 0 ? 0 : r > c.H - 1 ? c.H - 1 : r;
}

// Whether the output's boundary, sampled along its four edges, lands at least `inset` pixels
// inside the input.
bool FootprintInside(const Camera& c, const FrameView& f, const GyroTrack& g, double inset);

// The mesh value (grid minus source) of the node at grid position (gx, gy). A node whose ray
// leaves the lens gets the offset of its grid position clamped to the input.
// `row` carries the row guess in and the node's source row out.
void NodeOffset(const Camera& c, const FrameView& f, const GyroTrack& g, double gx, double gy,
                double& row, float& dx, float& dy, double* slopeHint = nullptr);

// The mesh at nx x ny nodes, node by node as node_offset.
void NodeMesh(const Camera& c, const FrameView& f, const GyroTrack& g, int32_t nx, int32_t ny,
              float* mx, float* my);

// Moves every node's source position into the input, at least `inset` pixels from its edges
// (the last resort when no orientation keeps the footprint inside).
void ClampMesh(const Camera& c, int32_t nx, int32_t ny, float* mx, float* my, double inset);

}  // namespace motion
