// Frame imports of the processing calls: the caller's descriptor is checked before the runtime
// sees it, and frames the kernels only read are imported read-only.
#pragma once

#include <CL/cl.h>

#include "FrameDescriptor.h"
#include "VERUZLib.h"

namespace veruz {

// Imports a frame of `bytes` bytes that the kernels only read: the platform's import with
// CL_MEM_READ_ONLY in place of the write flags (Qualcomm ION host pointer: descriptor and
// `hostAddress`; Samsung and MediaTek: Arm dma-buf import). Status as the runtime gives it.
int ImportReadOnlyFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                        gpu_platform_type_t platform);

// Imports a frame the kernels write, with the import function's own flags.
int ImportWrittenFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                       gpu_platform_type_t platform);

}  // namespace veruz
