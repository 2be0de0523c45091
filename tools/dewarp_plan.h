// How a dewarp call will treat the frames: the region of interest, the crop offsets and the chroma
// swap the library derives from the two frame sizes, an optional region and the formats. The tool
// uses it to refuse a region the library would refuse by size or would write nothing for, and to
// feed the same values to the reference model in --check.
#pragma once

#include <string>

namespace vw {

struct DewarpPlan {
    int left = 0, top = 0, right = 0, bottom = 0;  // region in input pixels, right/bottom exclusive
    int crop_x = 0, crop_y = 0;                    // input position - crop = output position
    int uv_swap = 0;                               // 1 for a 17 <-> 18 pair
};

struct DewarpRegion {
    bool given = false;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Derives the plan; returns false with a message when the region is larger than the output where
// the sizes differ, empty, or wholly outside the input.
bool plan_dewarp(int in_w, int in_h, int out_w, int out_h, const DewarpRegion& region,
                 int in_format, int out_format, DewarpPlan& plan, std::string& error);

}  // namespace vw
