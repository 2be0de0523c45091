// Header check, header bytes, digests, the guarded readers and the replacing writer of the kernel
// binary cache file.
#include "GPUEng/BinaryCacheFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

uint64_t Fnv1a64(const void* data, size_t size, uint64_t state) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) state = (state ^ bytes[i]) * 1099511628211ull;
    return state;
}

uint64_t FileDigest64(const unsigned char* data, size_t size) {
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t lanes[4] = {kFnvOffsetBasis, kFnvOffsetBasis ^ 1, kFnvOffsetBasis ^ 2,
                         kFnvOffsetBasis ^ 3};
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (size_t lane = 0; lane < 4; ++lane) {
            uint64_t word = 0;
            for (size_t b = 8; b-- > 0;) word = (word << 8) | data[at + 8 * lane + b];
            const uint64_t mixed = (lanes[lane] ^ word) * kPrime;
            lanes[lane] = (mixed << 29) | (mixed >> 35);
        }
    }
    uint64_t state = Fnv1a64(data + at, size - at);
    for (uint64_t lane : lanes) {
        unsigned char bytes[8];
        for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(lane >> (8 * b));
        state = Fnv1a64(bytes, sizeof(bytes), state);
    }
    unsigned char length[8];
    for (int b = 0; b < 8; ++b) length[b] = static_cast<unsigned char>(uint64_t{size} >> (8 * b));
    return Fnv1a64(length, sizeof(length), state);
}

uint64_t ProgramDigest(const std::vector<std::string>& sources, const std::string& options,
                       const std::string& deviceIdentity) {
    const char nul = '\0';
    uint64_t state = kFnvOffsetBasis;
    auto add = [&](const std::string& text) {
        state = Fnv1a64(text.data(), text.size(), state);
        state = Fnv1a64(&nul, 1, state);
    };
    for (const std::string& source : sources) add(source);
    add(options);
    add(deviceIdentity);
    return state;
}

namespace {

constexpr char kDigestMagic[8] = {'V', 'Z', 'D', 'I', 'G', 'S', 'T', '1'};
constexpr size_t kDigestRecordSize = 32;

void PutLittleEndian(unsigned char* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::string MakeCacheDigestRecord(const unsigned char* cacheFile, size_t size,
                                  uint64_t programDigest) {
    unsigned char record[kDigestRecordSize];
    std::memcpy(record, kDigestMagic, sizeof(kDigestMagic));
    PutLittleEndian(record + 8, static_cast<uint64_t>(size));
    PutLittleEndian(record + 16, FileDigest64(cacheFile, size));
    PutLittleEndian(record + 24, programDigest);
    return std::string(reinterpret_cast<const char*>(record), sizeof(record));
}

bool CacheDigestRecordMatches(const std::vector<unsigned char>& record,
                              const unsigned char* cacheFile, size_t size, uint64_t programDigest) {
    if (record.size() != kDigestRecordSize) return false;
    const std::string expected = MakeCacheDigestRecord(cacheFile, size, programDigest);
    return std::memcmp(record.data(), expected.data(), kDigestRecordSize) == 0;
}

namespace {

// Reads exactly `size` bytes unless the file ends first or a read fails.
bool ReadAll(int fd, unsigned char* out, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Closes a descriptor when it goes out of scope, also when an allocation throws.
struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A descriptor of a regular file of at most `limit` bytes, opened without blocking; -1 otherwise.
int OpenRegularFile(const std::string& path, size_t limit, size_t* size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        return -1;
    }
    *size = static_cast<size_t>(st.st_size);
    return fd;
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, size_t limit, std::vector<unsigned char>& bytes) {
    size_t size = 0;
    const Descriptor file(OpenRegularFile(path, limit, &size));
    if (file.fd < 0) return FileRead::kCannotOpen;
    bytes.assign(size + 1, 0);
    if (!ReadAll(file.fd, bytes.data(), size)) {
        bytes.clear();
        return FileRead::kShortRead;
    }
    return FileRead::kOk;
}

bool ReadMatchingCacheFile(const std::string& path,
                           const char (&deviceVersion)[kCacheVersionFieldSize],
                           std::vector<unsigned char>& bytes) {
    bytes.clear();
    size_t size = 0;
    const Descriptor file(OpenRegularFile(path, kCacheFileSizeLimit, &size));
    if (file.fd < 0) return false;
    unsigned char header[kCacheHeaderSize];
    if (size < kCacheHeaderSize || !ReadAll(file.fd, header, sizeof(header)) ||
        !CacheHeaderMatches(header, sizeof(header), deviceVersion)) {
        return false;
    }
    bytes.resize(size);
    std::memcpy(bytes.data(), header, sizeof(header));
    if (!ReadAll(file.fd, bytes.data() + sizeof(header), size - sizeof(header))) {
        bytes.clear();
        return false;
    }
    return true;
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

bool WriteContents(int fd, const std::string& header, const unsigned char* body, size_t size) {
    return WriteAll(fd, header.data(), header.size()) && (size == 0 || WriteAll(fd, body, size)) &&
           ::fsync(fd) == 0;
}

constexpr char kTemporaryMarker[] = ".tmp.";

// A name no other writer (thread or process) uses at the same time: "<path>.tmp.<pid>.<n>".
std::string TemporaryPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "%s%ld.%u", kTemporaryMarker,
                  static_cast<long>(::getpid()), counter.fetch_add(1));
    return path + suffix;
}

// The writer's process id in a temporary name of `base` ("<base>.tmp.<pid>.<n>"), or 0 when `name`
// is not one.
pid_t TemporaryWriter(const char* name, const std::string& base) {
    const std::string prefix = base + kTemporaryMarker;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
    const char* at = name + prefix.size();
    long pid = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (pid > 4194304) return 0;  // beyond any process id
        pid = pid * 10 + (*at - '0');
    }
    if (*at != '.' || at[1] < '0' || at[1] > '9') return 0;
    for (++at; *at >= '0' && *at <= '9'; ++at) {
    }
    return *at == '\0' ? static_cast<pid_t>(pid) : 0;
}

// Removes the temporary files of `path` whose writer process no longer exists (a writer killed
// between creating and renaming its file). Files of live writers (this process's own threads
// among them) and anything that is not such a name are left alone.
void RemoveStaleTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* entries = ::opendir(dir.c_str());
    if (entries == nullptr) return;
    while (const dirent* entry = ::readdir(entries)) {
        const pid_t writer = TemporaryWriter(entry->d_name, base);
        if (writer <= 0) continue;
        // This process and other live writers exist; EPERM: alive, or not ours to judge.
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(entries), entry->d_name, 0);
    }
    ::closedir(entries);
}

// Rewrites an existing regular file that this process owns, in place: opened without creating,
// following a symbolic link or blocking. A link placed in the directory, or somebody else's file,
// is never written through.
bool RewriteInPlace(const std::string& path, const std::string& header, const unsigned char* body,
                    size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              ::ftruncate(fd, 0) == 0 && WriteContents(fd, header, body, size);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// Flushes the directory entry of a rename (best effort: some file systems refuse it).
void SyncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::string& header,
                        const unsigned char* body, size_t size) {
    RemoveStaleTemporaries(path);
    const std::string temporary = TemporaryPathFor(path);
    // 0666 before the umask: the same permissions a plain create would give.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // No new file in this directory: the only way left is the file itself.
        return (errno == EACCES || errno == EPERM || errno == EROFS) &&
               RewriteInPlace(path, header, body, size);
    }
    bool ok = WriteContents(fd, header, body, size);
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncDirectoryOf(path);
    return true;
}

std::vector<std::string> KernelNamesIn(const char* source) {
    std::vector<std::string> names;
    if (source == nullptr) return names;
    static const char kPrefix[] = "__kernel void ";
    const size_t prefixLength = sizeof(kPrefix) - 1;
    for (const char* line = source; *line != '\0';) {
        if (std::strncmp(line, kPrefix, prefixLength) == 0) {
            const char* name = line + prefixLength;
            size_t length = 0;
            while (name[length] == '_' || (name[length] >= '0' && name[length] <= '9') ||
                   ((name[length] | 0x20) >= 'a' && (name[length] | 0x20) <= 'z')) {
                ++length;
            }
            if (length > 0) names.emplace_back(name, length);
        }
        const char* next = std::strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
    return names;
}

}  // namespace veruz
