// A frame's size as the processing calls import it, the largest extent the kernels serve, and the
// check a frame descriptor passes before it is imported: what the descriptor is, how it is open
// and how much memory it holds.
#pragma once

#include <cstdint>

namespace veruz {

// Largest width or height of the frames whose positions the kernels work out in single
// precision: below 2^24 every row and column index, and the extent itself, is an exact float (at
// 2^24 + 4 rows the last row's position rounds up to the height and reads past the mesh).
constexpr int32_t kMaxKernelExtent = (1 << 24) - 1;

// Imported byte size of a frame (stride * scanline * 3 / 2); -1 when it does not fit in int32.
int32_t FrameBytes(int32_t stride, int32_t scanline);

// True when `fd` is an open descriptor of memory (a dma-buf, a memory file; not a pipe, socket or
// directory) holding at least `bytes` bytes; with `forWriting` it must also be open
// for reading and writing and carry no write seal. Two fcntl calls and one fstat, no mapping.
bool FrameDescriptorHolds(int fd, int64_t bytes, bool forWriting);

}  // namespace veruz
