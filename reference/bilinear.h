// The kernels' bilinear interpolation of four samples, in their order of operations: down the
// two columns first (by fy), then across (by fx). Used by the dewarp and fusion models alike;
// only the models' translation units include it (they are compiled without contraction).
#pragma once

namespace veruz::reference {

// z00 top left, z01 top right, z10 bottom left, z11 bottom right.
inline float BilinearSamples(int z00, int z01, int z10, int z11, float fx, float fy) {
    const float temp0 = fy * static_cast<float>(z10 - z00) + static_cast<float>(z00);
    const float temp1 = fy * static_cast<float>(z11 - z01) + static_cast<float>(z01);
    return fx * (temp1 - temp0) + temp0;
}

}  // namespace veruz::reference
