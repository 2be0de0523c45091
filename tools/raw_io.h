// Whole-file reads and all-or-nothing writes: a file is written to a temporary name beside the
// target and renamed over it only when every byte is on disk, so a failed run leaves no output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vw {

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool write_file_atomic(const std::string& path, const uint8_t* data, size_t size,
                       std::string& error);
inline bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& bytes,
                              std::string& error) {
    return write_file_atomic(path, bytes.data(), bytes.size(), error);
}

}  // namespace vw
