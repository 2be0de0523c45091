/*
 * Turns a frame's file descriptor into an OpenCL buffer by one of two routes, chosen by platform:
 * an ION record passed as the host pointer of clCreateBuffer, or an Arm dma-buf import. Frames the
 * kernels only read go through the two helpers here, while frames they write go to the resource
 * manager's CreateIONBuffer functions. The descriptor and the size are used as given, so both must
 * have been checked before.
 */
#include "VERUZLib/FrameImport.h"

#include <cstring>

#include "VERUZLib/VERUZResourceManager.h"

namespace veruz {
namespace {

constexpr cl_uint kIonHostPtrQcom = 0x40A8;  // CL_MEM_ION_HOST_PTR_QCOM

}  // namespace

cl_mem_ion_host_ptr IonHostPtr(int fd, void* hostAddress, cl_uint cachePolicy) {
    cl_mem_ion_host_ptr ion;
    // Fields not set below then reach the driver as zero instead of stack contents.
    std::memset(&ion, 0, sizeof(ion));
    ion.ext_host_ptr.allocation_type = kIonHostPtrQcom;
    ion.ext_host_ptr.host_cache_policy = cachePolicy;
    ion.ion_filedesc = fd;
    ion.ion_hostptr = hostAddress;
    return ion;
}

cl_mem ImportArmDmaBuf(cl_context context, cl_mem_flags flags, int fd, size_t bytes,
                       cl_int* status) {
    // The dma-buf import takes the address of the descriptor, not its value; the copy gives it
    // one.
    int descriptor = fd;
    const cl_import_properties_arm properties[3] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM,
                                                    0};
    return clImportMemoryARM(context, flags, properties, &descriptor, bytes, status);
}

int ImportReadOnlyFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                        gpu_platform_type_t platform) {
    cl_int status = CL_SUCCESS;
    // A negative count would widen to a huge size (-1, FrameBytes' overflow answer, to the largest
    // size_t), so it must be turned away earlier.
    const size_t size = static_cast<size_t>(static_cast<long>(bytes));
    if (platform == GPU_PLATFORM_QUALCOMM) {
        cl_mem_ion_host_ptr ion = IonHostPtr(fd, hostAddress, kHostIoCoherentQcom);
        *mem = clCreateBuffer(context, kIonHostPtrFlags | CL_MEM_READ_ONLY, size, &ion, &status);
        return status;
    }
    *mem = ImportArmDmaBuf(context, CL_MEM_READ_ONLY, fd, size, &status);
    return status;
}

int ImportWrittenFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                       gpu_platform_type_t platform) {
    switch (platform) {
        case GPU_PLATFORM_QUALCOMM:
            return CreateIONBuffer(context, mem, fd, hostAddress, bytes);
        case GPU_PLATFORM_SAMSUNG:
            return CreateIONBuffer_SAMSUNG(context, mem, fd, bytes);
        // Takes undefined platform values as well as MediaTek.
        default:
            return CreateIONBuffer_MTK(context, mem, fd, bytes);
    }
}

}  // namespace veruz
