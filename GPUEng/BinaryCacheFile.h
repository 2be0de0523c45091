// The kernel binary cache file: a 110-byte header (the building device's CL_DEVICE_VERSION text in
// a 100-byte zero-padded field, then the format tag "3.3.1" in a 10-byte zero-padded field)
// followed by the program binary. Pure byte handling, no OpenCL calls, so the header check can be
// tested and fuzzed without a device.
#pragma once

#include <cstddef>
#include <string>

namespace veruz {

constexpr size_t kCacheVersionFieldSize = 100;
constexpr size_t kCacheTagFieldSize = 10;
constexpr size_t kCacheHeaderSize = kCacheVersionFieldSize + kCacheTagFieldSize;  // 110
constexpr char kCacheFormatTag[] = "3.3.1";

// Tells whether `size` bytes at `file` start with a header written for the device whose version
// field is `deviceVersion` (a 100-byte field, read as text up to its first NUL within the field):
// at least 110 bytes, the version field's text equal to the device's, bytes 100..105 "3.3.1" and a
// NUL. Never reads outside [file, file + size) or the device field.
bool CacheHeaderMatches(const unsigned char* file, size_t size,
                        const char (&deviceVersion)[kCacheVersionFieldSize]);

// The 110 header bytes for a device version field.
std::string MakeCacheHeader(const char (&deviceVersion)[kCacheVersionFieldSize]);

// Writes `header` then `size` bytes at `body` to `path` without ever exposing a partly written
// file: the bytes go to a new file in the same directory, which is then renamed over `path`.
// False when the file cannot be created or written (nothing is left behind then).
bool WriteFileReplacing(const std::string& path, const std::string& header,
                        const unsigned char* body, size_t size);

}  // namespace veruz
