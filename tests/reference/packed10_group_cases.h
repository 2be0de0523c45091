// Packed 10-bit groups written out from the bit layout (five bytes read as a 40-bit little-endian
// number, sample k in bits 10k .. 10k + 9), one table for the host model (reference tests, also
// run on the target architecture without a runtime) and for the device kernels.
#pragma once

#include <cstdint>

namespace packed10_cases {

// Unpack gives `samples`, pack gives `bytes` back.
struct Group {
    uint8_t bytes[5];
    uint16_t samples[4];
};
// clang-format off
const Group kGroups[] = {
    {{0xFF, 0x03, 0x00, 0x00, 0x00}, {1023, 0, 0, 0}},      // each field full on its own
    {{0x00, 0xFC, 0x0F, 0x00, 0x00}, {0, 1023, 0, 0}},
    {{0x00, 0x00, 0xF0, 0x3F, 0x00}, {0, 0, 1023, 0}},      // byte 3: sample 2's high bits ...
    {{0x00, 0x00, 0x00, 0xC0, 0xFF}, {0, 0, 0, 1023}},      // ... and sample 3's low bits
    {{0x00, 0x00, 0x00, 0x00, 0xFF}, {0, 0, 0, 1020}},
    {{0x01, 0x08, 0x30, 0x00, 0x01}, {1, 2, 3, 4}},         // the low bit of each field
    {{0x00, 0x00, 0x10, 0x40, 0x00}, {0, 0, 1, 1}},         // lowest bits inside bytes 2 and 3
    {{0x00, 0x02, 0x08, 0x20, 0x80}, {512, 512, 512, 512}}, // the top bit of each field
    {{0x55, 0xA9, 0xAA, 0x6A, 0x55}, {341, 682, 682, 341}}, // alternating bits across every seam
};
// clang-format on

// Packing only: bits 10 .. 15 of a 16-bit element are dropped.
struct HighBits {
    uint16_t samples[4];
    uint8_t bytes[5];
};
// clang-format off
const HighBits kHighBits[] = {
    {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // packs like 1023
    {{0xFFFF, 0xFC00, 0x0400 | 5, 0x8000 | 1023}, {0xFF, 0x03, 0x50, 0xC0, 0xFF}},
};
// clang-format on

}  // namespace packed10_cases
