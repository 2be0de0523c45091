/*
 * Walks two frames in step and tallies their differences through one shared helper. CompareFrames
 * goes through the sample accessors, so it skips padding and matches Cb with Cb even between NV21
 * and NV12, whereas CompareBytes sees the raw storage.
 */
#include "tools/compare.h"

#include <cstdlib>

namespace tool {

namespace {
void Note(FrameDiff& d, int va, int vb, const char* plane, int x, int y) {
    ++d.samples;
    if (va == vb) return;
    const int diff = std::abs(va - vb);
    // The post-increment is zero only once, so the text is built for the first mismatch in scan
    // order and kept.
    if (d.differing++ == 0)
        d.first = std::string(plane) + " (" + std::to_string(x) + ", " + std::to_string(y) +
                  "): " + std::to_string(va) + " vs " + std::to_string(vb);
    if (diff > d.maxDiff) d.maxDiff = diff;
}
}  // namespace

FrameDiff CompareFrames(const Frame& a, const Frame& b) {
    FrameDiff d;
    const int w = a.geo.width, h = a.geo.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Note(d, GetLuma(a, x, y), GetLuma(b, x, y), "luma", x, y);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c)
            for (int k = 0; k < 2; ++k)
                Note(d, GetChroma(a, c, r, k), GetChroma(b, c, r, k), k ? "Cr" : "Cb", c, r);
    return d;
}

FrameDiff CompareBytes(const Frame& a, const Frame& b) {
    FrameDiff d;
    const size_t n = std::min(a.bytes.size(), b.bytes.size());
    for (size_t i = 0; i < n; ++i) Note(d, a.bytes[i], b.bytes[i], "byte", int(i), 0);
    return d;
}

}  // namespace tool
