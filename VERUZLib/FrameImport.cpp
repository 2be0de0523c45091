#include "FrameImport.h"

#include <CL/cl_ext.h>

#include <cstring>

#include "VERUZResourceManager.h"

namespace veruz {
namespace {

// CL_MEM_EXT_HOST_PTR_QCOM | CL_MEM_USE_HOST_PTR | CL_MEM_READ_ONLY.
constexpr cl_mem_flags kIonReadOnlyFlags = 0x2000000C;
constexpr cl_uint kIonHostPtrQcom = 0x40A8;      // CL_MEM_ION_HOST_PTR_QCOM
constexpr cl_uint kHostIoCoherentQcom = 0x40A9;  // CL_MEM_HOST_IOCOHERENT_QCOM

}  // namespace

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
