// The kernel binary cache file: a 110-byte header (the building device's CL_DEVICE_VERSION text in
// a 100-byte zero-padded field, then the format tag "3.3.1" in a 10-byte zero-padded field)
// followed by the program binary; and its digest file beside it ("<cache file>.digest"), written
// after the cache file, which says that the cache file was written completely by this library for
// one program text, build options and device. Pure byte and file handling, no OpenCL calls, so it
// can be tested and fuzzed without a device.
//
// The digests (64-bit, FNV-based) find torn, truncated, stale and accidentally replaced files; they
// are no protection against someone who can write the directory, who can write both files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veruz {

constexpr size_t kCacheVersionFieldSize = 100;
constexpr size_t kCacheTagFieldSize = 10;
constexpr size_t kCacheHeaderSize = kCacheVersionFieldSize + kCacheTagFieldSize;  // 110
constexpr char kCacheFormatTag[] = "3.3.1";

// Largest cache file, or program source file, that is read (a program binary is a few MB); a
// larger file counts as unreadable.
constexpr size_t kCacheFileSizeLimit = size_t{64} << 20;

// Name of the digest file that belongs to the cache file at `cachePath`.
inline std::string CacheDigestPath(const std::string& cachePath) {
    return cachePath + ".digest";
}

// Tells whether `size` bytes at `file` start with a header written for the device whose version
// field is `deviceVersion` (a 100-byte field, read as text up to its first NUL within the field):
// at least 110 bytes, the version field's text equal to the device's, bytes 100..105 "3.3.1" and a
// NUL. Never reads outside [file, file + size) or the device field.
bool CacheHeaderMatches(const unsigned char* file, size_t size,
                        const char (&deviceVersion)[kCacheVersionFieldSize]);

// The 110 header bytes for a device version field.
std::string MakeCacheHeader(const char (&deviceVersion)[kCacheVersionFieldSize]);

// 64-bit FNV-1a of `size` bytes, continuing from `state` (the offset basis for a fresh digest).
constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
uint64_t Fnv1a64(const void* data, size_t size, uint64_t state = kFnvOffsetBasis);

// Digest of a whole cache file: four independent lanes over its 64-bit little-endian words (each
// step xor, multiply by the FNV prime, rotate: a bijection of the lane, so any one changed word
// changes its lane), the tail bytes and the length, folded with FNV-1a. About ten times faster
// than byte-wise FNV-1a on a binary of a few MB, so a start from the cache pays well under a
// millisecond for it.
uint64_t FileDigest64(const unsigned char* data, size_t size);

// What the program binary was built from: every source text, the build options and the device's
// identity text, each followed by a NUL.
uint64_t ProgramDigest(const std::vector<std::string>& sources, const std::string& options,
                       const std::string& deviceIdentity);

// The digest file: 32 bytes, "VZDIGST1", then little-endian 64-bit values: the cache file's
// length, FileDigest64 of the whole cache file, and the program digest.
std::string MakeCacheDigestRecord(const unsigned char* cacheFile, size_t size,
                                  uint64_t programDigest);
// True when `record` is a digest record for exactly these cache file bytes and program digest.
bool CacheDigestRecordMatches(const std::vector<unsigned char>& record,
                              const unsigned char* cacheFile, size_t size, uint64_t programDigest);

// Why a read did not give the file.
enum class FileRead {
    kOk,
    kCannotOpen,  // missing, unopenable, not a regular file, or larger than the limit
    kShortRead,   // opened, but fewer bytes than fstat reported could be read
};

// Reads a whole regular file of at most `limit` bytes into `bytes`, followed by one zero byte
// that is not counted in the result size (`bytes.size() - 1`). Opens without blocking (a FIFO
// never stalls the caller) and close-on-exec; directories, devices, FIFOs and sockets are refused
// after fstat, before anything is allocated.
FileRead ReadRegularFile(const std::string& path, size_t limit, std::vector<unsigned char>& bytes);

// Reads the cache file at `path` when it is a regular file of at most kCacheFileSizeLimit bytes
// whose header was written for `deviceVersion`: the header is read and checked first, the rest
// only after it matched. `bytes` receives the whole file (header and binary, no extra byte).
bool ReadMatchingCacheFile(const std::string& path,
                           const char (&deviceVersion)[kCacheVersionFieldSize],
                           std::vector<unsigned char>& bytes);

// Writes `header` then `size` bytes at `body` to `path` without ever exposing a partly written
// file: the bytes go to a new file in the same directory ("<path>.tmp.<pid>.<n>"), are flushed to
// the disk (fsync), and the file is renamed over `path`. Temporary files of `path` left by writers
// that no longer exist (killed between create and rename) are removed first. When the directory
// refuses new files for lack of permission (EACCES, EPERM, EROFS), an existing regular file at
// `path` that this process owns is rewritten in place instead (flushed too; a symbolic link is
// never followed); the digest file tells a torn in-place write from a complete one. Any other
// failure (a full disk, a file size limit) leaves the existing file untouched. False when the
// file was not written (no temporary file of this writer is left behind).
bool WriteFileReplacing(const std::string& path, const std::string& header,
                        const unsigned char* body, size_t size);

// Names of the kernels defined in an OpenCL C program text: every line that starts with
// "__kernel void " followed by a name.
std::vector<std::string> KernelNamesIn(const char* source);

}  // namespace veruz
