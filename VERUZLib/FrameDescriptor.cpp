#include "VERUZLib/FrameDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace veruz {
namespace {

// Size of the memory behind a descriptor: the inode size (memory files, dma-bufs), else the end
// offset for descriptors that report no size (the position is put back).
int64_t DescriptorBytes(int fd, const struct stat& st) {
    if (st.st_size > 0 || S_ISREG(st.st_mode)) return st.st_size;
    const off_t here = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (here >= 0) lseek(fd, here, SEEK_SET);
    return end;
}

}  // namespace

int32_t FrameBytes(int32_t stride, int32_t scanline) {
    const int64_t luma = int64_t{stride} * scanline;  // times 3 could overflow 64 bits
    const int64_t bytes = luma > INT32_MAX || luma < 0 ? -1 : luma * 3 / 2;
    return bytes > INT32_MAX || bytes < 0 ? -1 : static_cast<int32_t>(bytes);
}

bool FrameDescriptorHolds(int fd, int64_t bytes, bool forWriting) {
    if (fd < 0 || bytes <= 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;  // not open
#ifdef O_PATH
    if ((flags & O_PATH) != 0) return false;
#endif
    const int access = flags & O_ACCMODE;
    // A shared mapping needs read access even to write.
    if (access != O_RDWR && !(access == O_RDONLY && !forWriting)) return false;
    if (forWriting) {
        const int seals = fcntl(fd, F_GET_SEALS);  // -1 for descriptors that take no seals
        if (seals > 0 && (seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) != 0) return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // Nothing of these can be mapped as a frame; devices count by the size they report.
    if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return false;
    return DescriptorBytes(fd, st) >= bytes;
}

}  // namespace veruz
