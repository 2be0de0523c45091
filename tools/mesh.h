// Dewarp meshes: BlockNumX x BlockNumY nodes, each holding the offset (in input pixels) that is
// subtracted from the node's grid position to give its source position. Built from a lens model
// (radial k1, k2, tangential p1, p2) and/or a stabilisation rotation and shift; stored as text or
// as raw little-endian float32 (X plane, then Y plane, row-major by node).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VERUZLib/DewarpLaunch.h"

namespace tool {

// The storage of a mesh.
struct Mesh {
    veruz::MeshSize size{0, 0};  // node columns (BlockNumX) and rows (BlockNumY)
    std::vector<float> x;        // nodesX * nodesY values, node (i, j) at j * nodesX + i
    std::vector<float> y;
    int frameW = 0, frameH = 0;  // input frame size the mesh was made for; 0: not recorded
};

// Maps an output grid position p to its source position:
//   q = c + R(rotation) (p - c) + shift             (stabilisation)
//   n = (q - c) / scale, r2 = |n|^2                  (normalised lens coordinates)
//   d = n (1 + k1 r2 + k2 r2^2) + tangential(p1, p2) (Brown-Conrady)
//   source = c + scale d
// k1 < 0 is barrel distortion, k1 > 0 pincushion.
struct LensModel {
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0;
    bool hasCentre = false;  // false: the frame centre
    double cx = 0, cy = 0;
    double scale = 0;  // 0: the distance from the centre to the farthest frame corner
    double rotationDeg = 0;
    double shiftX = 0, shiftY = 0;
};

constexpr int kMaxMeshNodes = 1 << 20;

// Checks node counts (at least 2 each, at most kMaxMeshNodes in all).
bool ValidateMeshSize(int nx, int ny, std::string& error);
// Builds the mesh over a width x height input grid: node (i, j) sits at (i * width / (nx - 1),
// j * height / (ny - 1)), the grid positions the dewarp kernel uses.
Mesh MakeMesh(const LensModel& model, int width, int height, int nx, int ny);
// Source position of grid position (px, py) under the model.
void ModelSource(const LensModel& model, int width, int height, double px, double py, double& sx,
                 double& sy);

// Text format: '#' starts a comment to the end of the line; then "nx ny", then nx * ny X values
// (one node row per line), then nx * ny Y values. Values are decimal floats. A comment line
// "# frame WxH" records the input frame size the mesh was made for (older files lack it, and
// older readers skip it as a comment).
std::string MeshToText(const Mesh& mesh);
bool ParseMeshText(const uint8_t* data, size_t size, Mesh& out, std::string& error);
// The node counts at the head of a text mesh; false when the head does not start with them.
bool MeshTextCounts(const uint8_t* data, size_t size, int& nx, int& ny);
// The most bytes a text mesh of nx x ny nodes may take: 64 characters per value with its
// separator, and 64 KiB of comments.
size_t MeshTextLimit(int nx, int ny);
// Raw format: 8 * nx * ny bytes of little-endian float32, no header (node counts given aside).
std::vector<uint8_t> MeshToRaw(const Mesh& mesh);
bool ParseMeshRaw(const uint8_t* data, size_t size, int nx, int ny, Mesh& out, std::string& error);

}  // namespace tool
