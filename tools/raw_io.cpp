/*
 * Reads whole files under a size limit or without one, and writes files so that a regular target
 * is replaced in one step. Reads go through InputFile, which copes with pipes and other inputs of
 * unknown size. Writes go to a temporary file beside the target that is renamed over it at the
 * end, while character devices and FIFOs are written directly. StreamOutput does the same in
 * pieces: Open, then Write calls, then Commit.
 */
#include "tools/raw_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tool {

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path, std::string& error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Opening a directory for reading succeeds and the error would come at the first read, so it
    // is refused here with a plain message.
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read " + path + ": it is a directory";
        return false;
    }
    // -1 marks an unknown size, as for a pipe.
    size_ = S_ISREG(st.st_mode) ? int64_t{st.st_size} : -1;
    return true;
}

// Appends until bytes holds total in all, counting what was there before. End of input also
// returns true, so the caller must compare bytes.size() with total.
bool InputFile::ReadUpTo(size_t total, std::vector<uint8_t>& bytes, std::string& error) {
    while (bytes.size() < total) {
        // At most 1 MiB is added per round, so memory follows the data that arrives and not the
        // total asked for.
        const size_t want = std::min<size_t>(total - bytes.size(), size_t{1} << 20);
        const size_t at = bytes.size();
        bytes.resize(at + want);
        const ssize_t n = ::read(fd_, bytes.data() + at, want);
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) {
            bytes.resize(at);
            error = "cannot read " + path_ + ": " + std::strerror(errno);
            return false;
        }
        bytes.resize(at + static_cast<size_t>(n));
        if (n == 0) break;
    }
    return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    InputFile f;
    bytes.clear();
    if (!f.Open(path, error)) return false;
    size_t total = f.KnownSize() >= 0 ? size_t(f.KnownSize()) : 0;
    for (;;) {
        // Asking for one byte more than expected shows whether the input has ended: a 100-byte
        // file stops at 100 of 101 and is done. If the extra byte arrives, the target doubles and
        // reading goes on from there.
        if (!f.ReadUpTo(total + 1, bytes, error)) return false;
        if (bytes.size() <= total) return true;
        total = bytes.size() * 2;
    }
}

bool ReadFileAtMost(const std::string& path, size_t maxBytes, const std::string& what,
                    std::vector<uint8_t>& bytes, std::string& error) {
    InputFile f;
    bytes.clear();
    if (!f.Open(path, error)) return false;
    // An unknown size of -1 passes this test; the read of maxBytes + 1 below then catches input
    // that is too long.
    if (f.KnownSize() > int64_t(maxBytes)) {
        error = path + " has " + std::to_string(f.KnownSize()) + " bytes, expected " +
                std::to_string(maxBytes) + " bytes for " + what;
        return false;
    }
    if (!f.ReadUpTo(maxBytes + 1, bytes, error)) return false;
    if (bytes.size() > maxBytes) {
        bytes.clear();
        error = path + " holds more than the " + std::to_string(maxBytes) + " bytes expected for " +
                what;
        return false;
    }
    return true;
}

namespace {

// write may take part of the data, so the loop goes on from done. It leaves errno set on failure
// for the callers' messages, with EIO standing in when write returns 0.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// A character device or FIFO: written in place, never replaced by a regular file.
bool WriteThrough(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, data, size);
    // close may change errno, so the value from a failed write is saved first.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size,
                     std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
            return WriteThrough(path, data, size, error);
        error = "cannot write " + path + ": not a regular file, character device or FIFO";
        return false;
    }
    // The temporary file shares the target's directory and so its file system, which rename needs
    // to replace the target in one step.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteAll(fd, data, size)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    // mkstemp creates the file 0600; give it the usual permissions for a data file.
    mode_t mask = umask(0);
    // umask can be read only by setting it, so the old mask is put back at once. A mask of 022
    // gives the file mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // Closing comes before renaming, so an error reported by close keeps the old target in place.
    if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// An open descriptor here means Commit was not called, so the temporary file is removed. Bytes
// already sent to a device or FIFO stay sent.
StreamOutput::~StreamOutput() {
    if (fd_ >= 0) {
        ::close(fd_);
        if (!through_) ::unlink(tmp_.c_str());
    }
}

bool StreamOutput::Open(const std::string& path, std::string& error) {
    path_ = path;
    struct stat st;
    const bool special = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (special) {
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            error = "cannot write " + path + ": not a regular file, character device or FIFO";
            return false;
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        through_ = true;
    } else {
        tmp_ = path + ".tmpXXXXXX";
        fd_ = mkstemp(tmp_.data());
        if (fd_ >= 0) {
            // mkstemp creates the file 0600; give it the usual permissions for a data file.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd_, 0666 & ~mask);
        }
    }
    if (fd_ < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool StreamOutput::Write(const void* data, size_t size, std::string& error) {
    // Before Open or after Commit there is no descriptor, which is reported as EBADF.
    if (fd_ < 0 || !WriteAll(fd_, static_cast<const uint8_t*>(data), size)) {
        error = "cannot write " + path_ + ": " + std::strerror(fd_ < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

// Earlier Write failures are not remembered, so call this only when each Write succeeded. Clearing
// fd_ first stops the destructor from closing the descriptor again.
bool StreamOutput::Commit(std::string& error) {
    const int fd = fd_;
    fd_ = -1;
    const bool closed = fd >= 0 && ::close(fd) == 0;
    if (through_) {
        if (!closed) error = "cannot write " + path_ + ": " + std::strerror(errno);
        return closed;
    }
    if (!closed || std::rename(tmp_.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        ::unlink(tmp_.c_str());
        return false;
    }
    return true;
}

}  // namespace tool
