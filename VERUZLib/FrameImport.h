// Frame imports of the processing calls: the caller's descriptor is checked before the runtime
// sees it, and frames the kernels only read are imported read-only.
#pragma once

#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <cstddef>

#include "VERUZLib/FrameDescriptor.h"
#include "VERUZLib/VERUZLib.h"

namespace veruz {

// ---- the two import mechanisms, each written once ----

// Flags of a Qualcomm ION host-pointer import (CL_MEM_EXT_HOST_PTR_QCOM | CL_MEM_USE_HOST_PTR),
// to be combined with the access.
constexpr cl_mem_flags kIonHostPtrFlags = 0x20000008;
constexpr cl_uint kHostIoCoherentQcom = 0x40A9;  // CL_MEM_HOST_IOCOHERENT_QCOM
constexpr cl_uint kHostUncachedQcom = 0x40A4;    // CL_MEM_HOST_UNCACHED_QCOM

// The record of an ION host-pointer import of `fd`, mapped at `hostAddress`, with the host cache
// policy given (allocation type CL_MEM_ION_HOST_PTR_QCOM).
cl_mem_ion_host_ptr IonHostPtr(int fd, void* hostAddress, cl_uint cachePolicy);

// Arm dma-buf import (clImportMemoryARM) of `bytes` bytes of `fd` with `flags`. A runtime
// without the import returns no object and no error.
cl_mem ImportArmDmaBuf(cl_context context, cl_mem_flags flags, int fd, size_t bytes,
                       cl_int* status);

// ---- frame imports of the processing calls ----

// Imports a frame of `bytes` bytes that the kernels only read: the platform's import with
// CL_MEM_READ_ONLY in place of the write flags (Qualcomm ION host pointer: descriptor and
// `hostAddress`; Samsung and MediaTek: Arm dma-buf import). Status as the runtime gives it.
int ImportReadOnlyFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                        gpu_platform_type_t platform);

// Imports a frame the kernels write, with the import function's own flags.
int ImportWrittenFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                       gpu_platform_type_t platform);

}  // namespace veruz
