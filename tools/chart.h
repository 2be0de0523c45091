// Synthetic calibration-style test frame: luma ramps, a hue sweep, a grid with a centre circle and
// crosshair, 24 colour patches, a Siemens star, resolution bars and fine text-like glyphs. The
// layout scales with the frame size, so any size gives the same picture.
#pragma once

#include <vector>

#include "tools/frame.h"

namespace tool {

struct Rgb8 {
    int r, g, b;
};

constexpr int kChartPatchCount = 24;
// sRGB colours of the patches (a colour-checker-like set), row by row, 6 per row.
extern const Rgb8 kChartPatches[kChartPatchCount];

// Centre pixel of patch `index` in a width x height chart.
void ChartPatchCentre(int width, int height, int index, int& x, int& y);

// sRGB-coded colour (0..1 per channel) of the chart at pixel (x, y).
void ChartRgb(int width, int height, int x, int y, double rgb[3]);

// RGB (0..1) to 10-bit BT.601 limited-range Y, Cb, Cr (Y 64..940, C 64..960).
void RgbToYuv10(const double rgb[3], int& y, int& cb, int& cr);

// A crossing of two grid lines: the centre of the line pair (pixel centres at integers) and the
// line indices (row counts horizontal lines from the top, col vertical lines from the left).
struct ChartCrossing {
    double x, y;
    int row, col;
};
// The grid crossings whose surroundings (a quarter cell each way) show only grid and background,
// and the width of the grid lines in pixels.
std::vector<ChartCrossing> ChartGridCrossings(int width, int height);
int ChartGridLineWidth(int width, int height);

// A frame of the given (validated) geometry holding the chart; padding and rows past the height
// are black. 8-bit formats store the 10-bit values shifted right by 2.
Frame MakeChart(const FrameGeometry& geo);

}  // namespace tool
