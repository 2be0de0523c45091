// The check a frame descriptor passes before it is imported: what the descriptor is, how it is
// open and how much memory it holds.
#pragma once

#include <cstdint>

namespace veruz {

// True when `fd` is an open descriptor of memory (a dma-buf, a memory file; not a pipe, socket or
// directory) holding at least `bytes` bytes; with `forWriting` it must also be open
// for reading and writing and carry no write seal. Two fcntl calls and one fstat, no mapping.
bool FrameDescriptorHolds(int fd, int64_t bytes, bool forWriting);

}  // namespace veruz
