// How a dewarp call will treat the frames: the region of interest, the crop offsets and the chroma
// swap the library derives from the two frame sizes, an optional region and the formats. The tool
// uses it to refuse a region the library would refuse by size or would write nothing for, and to
// feed the same values to the reference model in --check.
#pragma once

#include <string>

namespace tool {

struct DewarpPlan {
    int left = 0, top = 0, right = 0, bottom = 0;  // region in input pixels, right/bottom exclusive
    int cropX = 0, cropY = 0;                      // input position - crop = output position
    int uvSwap = 0;                                // 1 for a 17 <-> 18 pair
};

struct RequestedRegion {
    bool given = false;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Derives the plan; returns false with a message when the region is larger than the output where
// the sizes differ, empty, or wholly outside the input.
bool PlanDewarp(int inW, int inH, int outW, int outH, const RequestedRegion& region, int inFormat,
                int outFormat, DewarpPlan& plan, std::string& error);

}  // namespace tool
