// The benchmarks' frames: memfd frames (support/frames.h) filled with FillFrame's chart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/bench_common.h"
#include "support/frames.h"

namespace bench {

struct FilledFrame {
    FilledFrame(size_t bytes, uint32_t seed) : f(bytes) {
        if (f.ok()) FillFrame(f.data(), bytes, seed);
    }
    veruz::Frame f;
};

}  // namespace bench
