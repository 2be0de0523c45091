#include "FrameImport.h"

#include <CL/cl_ext.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "VERUZResourceManager.h"

#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace veruz {
namespace {

// CL_MEM_EXT_HOST_PTR_QCOM | CL_MEM_USE_HOST_PTR | CL_MEM_READ_ONLY.
constexpr cl_mem_flags kIonReadOnlyFlags = 0x2000000C;
constexpr cl_uint kIonHostPtrQcom = 0x40A8;      // CL_MEM_ION_HOST_PTR_QCOM
constexpr cl_uint kHostIoCoherentQcom = 0x40A9;  // CL_MEM_HOST_IOCOHERENT_QCOM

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
    if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return false;
    return DescriptorBytes(fd, st) >= bytes;
}

int ImportReadOnlyFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                        gpu_platform_type_t platform) {
    cl_int status = CL_SUCCESS;
    if (platform == GPU_PLATFORM_QUALCOMM) {
        cl_mem_ion_host_ptr ion;
        std::memset(&ion, 0, sizeof(ion));
        ion.ext_host_ptr.allocation_type = kIonHostPtrQcom;
        ion.ext_host_ptr.host_cache_policy = kHostIoCoherentQcom;
        ion.ion_filedesc = fd;
        ion.ion_hostptr = hostAddress;
        *mem = clCreateBuffer(context, kIonReadOnlyFlags,
                              static_cast<size_t>(static_cast<long>(bytes)), &ion, &status);
        return status;
    }
    int descriptor = fd;
    const cl_import_properties_arm properties[3] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM,
                                                    0};
    *mem = clImportMemoryARM(context, CL_MEM_READ_ONLY, properties, &descriptor,
                             static_cast<size_t>(static_cast<long>(bytes)), &status);
    return status;
}

int ImportWrittenFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                       gpu_platform_type_t platform) {
    switch (platform) {
        case GPU_PLATFORM_QUALCOMM:
            return CreateIONBuffer(context, mem, fd, hostAddress, bytes);
        case GPU_PLATFORM_SAMSUNG:
            return CreateIONBuffer_SAMSUNG(context, mem, fd, bytes);
        default:
            return CreateIONBuffer_MTK(context, mem, fd, bytes);
    }
}

}  // namespace veruz
