/*
 * Draws a synthetic test chart in which the colour of a pixel is computed from its position and
 * the frame size alone. One function decides that colour, and the frame builder calls it for two
 * rows at a time, converting to luma and to chroma shared by 2x2 pixels. The functions that report
 * patch centres and grid crossings work from the same layout constants and cell size, so a change
 * to the layout must keep the drawing and these positions in step.
 */
#include "tools/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tool {

// clang-format off
const Rgb8 kChartPatches[kChartPatchCount] = {
    {115, 82, 68},  {194, 150, 130}, {98, 122, 157},  {87, 108, 67},  {133, 128, 177},
    {103, 189, 170}, {214, 126, 44},  {80, 91, 166},   {193, 90, 99},  {94, 60, 108},
    {157, 188, 64},  {224, 163, 46},  {56, 61, 150},   {70, 148, 73},  {175, 54, 60},
    {231, 199, 31},  {187, 86, 149},  {8, 133, 161},   {243, 243, 242}, {200, 200, 200},
    {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};

namespace {

// Patch block: 6 x 4 patches in [0.05, 0.41] x [0.14, 0.50] of the frame.
constexpr double kPatchLeft = 0.05, kPatchTop = 0.14, kPatchW = 0.06, kPatchH = 0.09;
// Text block, Siemens star, resolution bars.
constexpr double kTextLeft = 0.58, kTextRight = 0.95, kTextTop = 0.14, kTextBot = 0.50;
constexpr double kStarX = 0.5, kStarY = 0.70, kStarR = 0.15;  // radius in frame heights
constexpr double kBarsLeft = 0.05, kBarsRight = 0.41, kBarsTop = 0.58, kBarsBot = 0.86;

// Unsigned arithmetic wraps by definition, so the same inputs give the same hash on every platform
// and the glyphs do not change between runs.
uint32_t Hash2(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}
// clang-format on

void Hue(double t, double rgb[3]) {
    const double h = t * 6.0;
    // The remainder wraps t = 1 back to red. For t = 0.25, h is 1.5, so entry 1 with f = 0.5 gives
    // (0.5, 1, 0), between yellow and green.
    const int i = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double tab[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                              {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
    for (int k = 0; k < 3; ++k) rgb[k] = tab[i][k];
}

void Grey(double v, double rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = v;
}

int GridCell(int width, int height) {
    // A frame of 1920x1080 gets cells of 1080 / 16 = 67 pixels; the minimum of 4 keeps the cell
    // from reaching zero, as it is a divisor elsewhere.
    return std::max(4, std::min(width, height) / 16);
}

// Grid line or background: the two greys of the grid area.
bool GridOnly(int width, int height, int x, int y) {
    double rgb[3];
    ChartRgb(width, height, x, y, rgb);
    // Exact comparison works because ChartRgb stores these same two literals for the grid;
    // changing them there means changing them here.
    return rgb[0] == rgb[1] && rgb[1] == rgb[2] && (rgb[0] == 0.9 || rgb[0] == 0.45);
}

}  // namespace

// index runs from 0 to 23 along the rows, in the order of kChartPatches. Index 8 is column 2 of
// row 1, centred at 0.20 of the width and 0.275 of the height.
void ChartPatchCentre(int width, int height, int index, int& x, int& y) {
    const int col = index % 6, row = index / 6;
    x = static_cast<int>((kPatchLeft + (col + 0.5) * kPatchW) * width);
    y = static_cast<int>((kPatchTop + (row + 0.5) * kPatchH) * height);
}

// The regions are tested in turn and the first match returns, so the order decides which one wins
// where they meet; the grid gets what is left.
void ChartRgb(int width, int height, int x, int y, double rgb[3]) {
    const double u = (x + 0.5) / width, v = (y + 0.5) / height;
    const int minDim = std::min(width, height);

    // Top band: stepped luma ramp (16 levels) above a smooth one.
    if (v < 0.04) return Grey(std::min(15, x * 16 / width) / 15.0, rgb);
    if (v < 0.08) return Grey(double(x) / (width - 1), rgb);
    // Bottom band: full-saturation hue sweep.
    if (v >= 0.92) return Hue(double(x) / width, rgb);

    // Colour patches with a dark border.
    const double pu = (u - kPatchLeft) / kPatchW, pv = (v - kPatchTop) / kPatchH;
    if (pu >= 0 && pu < 6 && pv >= 0 && pv < 4) {
        const double fu = pu - std::floor(pu), fv = pv - std::floor(pv);
        // Eight percent of the patch on each side is border, so a colour should be sampled near
        // the centre.
        if (fu < 0.08 || fu > 0.92 || fv < 0.08 || fv > 0.92) return Grey(0.1, rgb);
        const Rgb8& c = kChartPatches[int(pv) * 6 + int(pu)];
        rgb[0] = c.r / 255.0, rgb[1] = c.g / 255.0, rgb[2] = c.b / 255.0;
        return;
    }

    // Text-like glyphs: 5x7 dot cells with one blank column and row, on white.
    if (u >= kTextLeft && u < kTextRight && v >= kTextTop && v < kTextBot) {
        const int dot = std::max(1, minDim / 600);
        const int gx = (x - int(kTextLeft * width)) / dot, gy = (y - int(kTextTop * height)) / dot;
        // A cell is 6 dots wide and 9 high; column 5 and rows 7 and 8 stay blank and separate the
        // glyphs.
        const int cx = gx / 6, cy = gy / 9, bx = gx % 6, by = gy % 9;
        const bool wordGap = Hash2(uint32_t(cx), uint32_t(cy)) % 7 == 0;
        if (bx == 5 || by >= 7 || wordGap) return Grey(0.95, rgb);
        // The glyph number picks one of 96 patterns, and the ink below depends just on that number
        // and the dot, so a repeated number draws the same shape. The offset of 1000 keeps this
        // choice apart from the word gap hash.
        const uint32_t glyph = Hash2(uint32_t(cx), uint32_t(cy) + 1000) % 96;
        const bool ink = Hash2(glyph, uint32_t(by * 5 + bx)) % 5 < 2;
        return Grey(ink ? 0.05 : 0.95, rgb);
    }

    // Siemens star: 36 black/white sectors.
    const double dx = (x + 0.5) - kStarX * width, dy = (y + 0.5) - kStarY * height;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r < kStarR * height) {
        const double a = std::atan2(dy, dx) + M_PI;
        // The circle is cut into 72 wedges, alternately dark and light, which makes 36 pairs. An
        // angle of exactly 2 pi gives 72, which is even and so dark like wedge 0.
        return Grey(int(a / (2 * M_PI) * 72) % 2 ? 0.95 : 0.05, rgb);
    }

    // Resolution bars: vertical stripes of period 2, 4, 8, 16 pixels in four rows.
    if (u >= kBarsLeft && u < kBarsRight && v >= kBarsTop && v < kBarsBot) {
        // The limit of 3 guards against rounding at the lower edge. Bands 0 to 3 give periods of
        // 2, 4, 8 and 16 pixels.
        const int band = std::min(3, int((v - kBarsTop) / (kBarsBot - kBarsTop) * 4));
        const int period = 2 << band;
        return Grey((x % period) < period / 2 ? 0.05 : 0.95, rgb);
    }

    // Grid lines, centre crosshair and circle over a mid-grey background.
    const int cell = GridCell(width, height);
    const int thick = std::max(1, cell / 40);
    // For 1920x1080 with a cell of 67, ox is 960 % 67 = 22, and 22 + 14 * 67 is 960 again.
    const int ox = width / 2 % cell, oy = height / 2 % cell;  // a line through the centre
    const bool gridLine =
        ((x - ox) % cell + cell) % cell < thick || ((y - oy) % cell + cell) % cell < thick;
    const double cr =
        std::sqrt(std::pow(x + 0.5 - width / 2.0, 2) + std::pow(y + 0.5 - height / 2.0, 2));
    const bool circle = std::fabs(cr - 0.45 * minDim) < thick * 1.5;
    const bool cross = (std::abs(x - width / 2) < thick * 2 && std::abs(y - height / 2) < cell) ||
                       (std::abs(y - height / 2) < thick * 2 && std::abs(x - width / 2) < cell);
    // The crosshair covers the circle, and the circle covers the grid lines.
    if (cross) return Grey(0.0, rgb);
    if (circle) return rgb[0] = 0.9, rgb[1] = 0.2, rgb[2] = 0.1, void();
    Grey(gridLine ? 0.9 : 0.45, rgb);
}

int ChartGridLineWidth(int width, int height) {
    // Has to match the thickness ChartRgb draws with, since the crossing centres are computed from
    // it.
    return std::max(1, GridCell(width, height) / 40);
}

// Returns the crossings whose surroundings, a quarter of a cell to each side, lie within the frame
// and show nothing but grid. Those touched by a patch, the star, the circle or the crosshair are
// dropped, while row and col still count from the first line, so the numbering keeps its gaps.
std::vector<ChartCrossing> ChartGridCrossings(int width, int height) {
    const int cell = GridCell(width, height), thick = ChartGridLineWidth(width, height);
    const int ox = width / 2 % cell, oy = height / 2 % cell;
    const int reach = cell / 4;
    std::vector<ChartCrossing> out;
    for (int row = 0; oy + row * cell < height; ++row)
        for (int col = 0; ox + col * cell < width; ++col) {
            const int x0 = ox + col * cell, y0 = oy + row * cell;
            if (x0 - reach < 0 || y0 - reach < 0 || x0 + reach >= width || y0 + reach >= height)
                continue;
            bool clean = true;
            for (int y = y0 - reach; y <= y0 + reach && clean; ++y)
                for (int x = x0 - reach; x <= x0 + reach && clean; ++x)
                    clean = GridOnly(width, height, x, y);
            if (clean) out.push_back({x0 + (thick - 1) / 2.0, y0 + (thick - 1) / 2.0, row, col});
        }
    return out;
}

void RgbToYuv10(const double rgb[3], int& y, int& cb, int& cr) {
    const double R = rgb[0], G = rgb[1], B = rgb[2];
    const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
    // Limited range in 10 bits: luma runs from 64 to 940. The divisors 1.772 and 1.402 bring the
    // colour differences to half a unit either way, so chroma runs from 64 to 960.
    y = static_cast<int>(std::lround(64 + 876 * Y));
    cb = static_cast<int>(std::lround(512 + 896 * (B - Y) / 1.772));
    cr = static_cast<int>(std::lround(512 + 896 * (R - Y) / 1.402));
}

Frame MakeChart(const FrameGeometry& geo) {
    Frame f = MakeFrame(geo);
    FillBlack(f);
    // The values are computed in 10 bits, and 8-bit formats drop the lowest two: white goes from
    // 940 to 235.
    const int shift = Is8bit(geo.format) ? 2 : 0;
    std::vector<double> rgb(size_t(geo.width) * 6);
    // Rows are handled in pairs because a row of chroma needs the colours of both, which rgb
    // holds; the height is expected to be even.
    for (int y = 0; y < geo.height; y += 2) {
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < geo.width; ++x) {
                double* p = &rgb[(size_t(row) * size_t(geo.width) + size_t(x)) * 3];
                ChartRgb(geo.width, geo.height, x, y + row, p);
                int Y, cb, cr;
                RgbToYuv10(p, Y, cb, cr);
                SetLuma(f, x, y + row, Y >> shift);
            }
        // Chroma of each 2x2 block from the mean colour of its four pixels.
        for (int c = 0; c < geo.width / 2; ++c) {
            double mean[3] = {0, 0, 0};
            for (int row = 0; row < 2; ++row)
                for (int k = 0; k < 2; ++k) {
                    const size_t at = (size_t(row) * size_t(geo.width) + size_t(2 * c + k)) * 3;
                    for (int ch = 0; ch < 3; ++ch) mean[ch] += rgb[at + size_t(ch)] / 4;
                }
            int Y, cb, cr;
            RgbToYuv10(mean, Y, cb, cr);
            SetChroma(f, c, y / 2, 0, cb >> shift);
            SetChroma(f, c, y / 2, 1, cr >> shift);
        }
    }
    return f;
}

}  // namespace tool
