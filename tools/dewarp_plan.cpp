#include "tools/dewarp_plan.h"

#include <algorithm>

#include "VERUZLib/DewarpGeometry.h"

namespace tool {

bool PlanDewarp(int W, int H, int w, int h, const RequestedRegion& region, int inFormat,
                int outFormat, DewarpPlan& p, std::string& error) {
    // The library's own derivation of the region, the crop offsets and the chroma swap.
    const VRect roi{region.left, region.top, region.right, region.bottom};
    veruz::DewarpRegion r32{};
    const bool fits = veruz::DeriveDewarpRegion(region.given ? &roi : nullptr, W, H, w, h, &r32);
    p.left = r32.left, p.top = r32.top, p.right = r32.right, p.bottom = r32.bottom;
    p.cropX = r32.cropX, p.cropY = r32.cropY;
    p.uvSwap = veruz::DewarpChromaSwap(inFormat, outFormat);

    // Refused by the library: where input and output sizes differ, the region is at most the
    // output's size (only a given region can be larger). Whether its writes fit the output frame
    // depends on the frame's row padding and plane height, which the library checks.
    if (!fits) {
        error = "region " + std::to_string(std::max(region.left, 0)) + "," +
                std::to_string(std::max(region.top, 0)) + "," + std::to_string(region.right) + "," +
                std::to_string(region.bottom) + " is larger than the " + std::to_string(w) + "x" +
                std::to_string(h) + " output";
        return false;
    }
    const std::string r = std::to_string(p.left) + "," + std::to_string(p.top) + "," +
                          std::to_string(p.right) + "," + std::to_string(p.bottom);
    // Regions the library would accept but write nothing for.
    if (p.right <= p.left || p.bottom <= p.top) {
        error = "region " + r + " is empty";
        return false;
    }
    if (p.left >= W || p.top >= H) {
        error = "region " + r + " lies outside the " + std::to_string(W) + "x" + std::to_string(H) +
                " input";
        return false;
    }
    return true;
}

}  // namespace tool
