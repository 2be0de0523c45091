#include "tools/compare.h"

#include <cstdlib>

namespace vw {

namespace {
void note(FrameDiff& d, int va, int vb, const char* plane, int x, int y) {
    ++d.samples;
    if (va == vb) return;
    const int diff = std::abs(va - vb);
    if (d.differing++ == 0)
        d.first = std::string(plane) + " (" + std::to_string(x) + ", " + std::to_string(y) +
                  "): " + std::to_string(va) + " vs " + std::to_string(vb);
    if (diff > d.max_diff) d.max_diff = diff;
}
}  // namespace

FrameDiff compare_frames(const Frame& a, const Frame& b) {
    FrameDiff d;
    const int w = a.geo.width, h = a.geo.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) note(d, get_luma(a, x, y), get_luma(b, x, y), "luma", x, y);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c)
            for (int k = 0; k < 2; ++k)
                note(d, get_chroma(a, c, r, k), get_chroma(b, c, r, k), k ? "Cr" : "Cb", c, r);
    return d;
}

FrameDiff compare_bytes(const Frame& a, const Frame& b) {
    FrameDiff d;
    const size_t n = std::min(a.bytes.size(), b.bytes.size());
    for (size_t i = 0; i < n; ++i) note(d, a.bytes[i], b.bytes[i], "byte", int(i), 0);
    return d;
}

}  // namespace vw
