#include "dewarp_plan.h"

#include <algorithm>

namespace vw {

bool plan_dewarp(int W, int H, int w, int h, const DewarpRegion& region, int in_format,
                 int out_format, DewarpPlan& p, std::string& error) {
    if (region.given) {
        p.left = std::max(region.left, 0);
        p.top = std::max(region.top, 0);
        p.right = region.right;
        p.bottom = region.bottom;
    } else if (W == w && H == h) {
        p.left = 0, p.top = 0, p.right = W, p.bottom = H;
    } else {
        // The output-sized window centred in the input, clipped to it.
        p.left = std::max((W - w) / 2, 0);
        p.top = std::max((H - h) / 2, 0);
        p.right = std::min((W + w) / 2, W);
        p.bottom = std::min((H + h) / 2, H);
    }
    const int dx = W - w > 1 ? (W - w) / 2 : 0;
    const int dy = H - h > 1 ? (H - h) / 2 : 0;
    p.crop_x = std::min(p.left, dx);
    p.crop_y = std::min(p.top, dy);
    p.uv_swap = (in_format == 17 && out_format == 18) || (in_format == 18 && out_format == 17);

    const std::string r = std::to_string(p.left) + "," + std::to_string(p.top) + "," +
                          std::to_string(p.right) + "," + std::to_string(p.bottom);
    // The library's own rule: where input and output sizes differ, the region is at most the
    // output's size. Whether its writes fit the output frame depends on the frame's row padding
    // and plane height, which the library checks.
    if ((p.right - p.left > w && W != w) || (p.bottom - p.top > h && H != h)) {
        error = "region " + r + " is larger than the " + std::to_string(w) + "x" +
                std::to_string(h) + " output";
        return false;
    }
    // Regions the library would accept but write nothing for.
    if (p.right <= p.left || p.bottom <= p.top) {
        error = "region " + r + " is empty";
        return false;
    }
    if (p.left >= W || p.top >= H) {
        error = "region " + r + " lies outside the " + std::to_string(W) + "x" +
                std::to_string(H) + " input";
        return false;
    }
    return true;
}

}  // namespace vw
