// Header check, header bytes and the replacing writer of the kernel binary cache file.
#include "BinaryCacheFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veruz {

bool CacheHeaderMatches(const unsigned char* file, size_t size,
                        const char (&deviceVersion)[kCacheVersionFieldSize]) {
    if (file == nullptr || size < kCacheHeaderSize) return false;
    const char* fileVersion = reinterpret_cast<const char*>(file);
    const size_t fileLength = strnlen(fileVersion, kCacheVersionFieldSize);
    const size_t deviceLength = strnlen(deviceVersion, kCacheVersionFieldSize);
    if (fileLength != deviceLength || std::memcmp(fileVersion, deviceVersion, fileLength) != 0) {
        return false;
    }
    // The tag and its terminator; the four padding bytes after it are not looked at.
    return std::memcmp(file + kCacheVersionFieldSize, kCacheFormatTag, sizeof(kCacheFormatTag)) ==
           0;
}

std::string MakeCacheHeader(const char (&deviceVersion)[kCacheVersionFieldSize]) {
    std::string header(kCacheHeaderSize, '\0');
    std::memcpy(&header[0], deviceVersion, strnlen(deviceVersion, kCacheVersionFieldSize));
    std::memcpy(&header[kCacheVersionFieldSize], kCacheFormatTag, sizeof(kCacheFormatTag) - 1);
    return header;
}

namespace {

bool WriteAll(int fd, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A name no other writer (thread or process) uses at the same time.
std::string TemporaryPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".tmp.%ld.%u", static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    return path + suffix;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::string& header,
                        const unsigned char* body, size_t size) {
    const std::string temporary = TemporaryPathFor(path);
    // 0666 before the umask: the same permissions a plain create would give.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, header.data(), header.size()) && (size == 0 || WriteAll(fd, body, size));
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace veruz
