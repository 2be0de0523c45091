// The work decomposition of the wide buffer dewarp kernels (dewarp_wide_8bit_ION,
// dewarp_wide_16bit_ION): how many four-pixel groups one work item covers and the work-group size
// of their launches. Header-only and free of OpenCL, for the launchers, the tests and the
// benchmarks alike.
#pragma once

#include <cstddef>

namespace veruz {

// Four-pixel groups per wide work item (the kernels' vector width): 32 pixels of a row.
constexpr size_t kWideGroups = 8;

// Work-group size of the wide launches (work items).
constexpr size_t kWideLocalX = 8, kWideLocalY = 16;

// Wide work items that cover `groups` four-pixel groups of a row.
constexpr size_t WideItems(size_t groups) {
    return (groups + kWideGroups - 1) / kWideGroups;
}

}  // namespace veruz
