// Frame imports of the processing calls: the caller's descriptor is checked before the runtime
// sees it, and frames the kernels only read are imported read-only.
#pragma once

#include <CL/cl.h>

#include "VERUZLib.h"

namespace veruz {

// True when `fd` is an open memory descriptor (a dma-buf or a memory file, not a pipe, socket,
// directory or device) holding at least `bytes` bytes; with `forWriting` it must also be open
// for reading and writing and carry no write seal. Two fcntl calls and one fstat, no mapping.
bool FrameDescriptorHolds(int fd, int64_t bytes, bool forWriting);

// Imports a frame of `bytes` bytes that the kernels only read: the platform's import with
// CL_MEM_READ_ONLY in place of the write flags (Qualcomm ION host pointer: descriptor and
// `hostAddress`; Samsung and MediaTek: Arm dma-buf import). Status as the runtime gives it.
int ImportReadOnlyFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                        gpu_platform_type_t platform);

// Imports a frame the kernels write, with the import function's own flags.
int ImportWrittenFrame(cl_context context, cl_mem* mem, int fd, void* hostAddress, int bytes,
                       gpu_platform_type_t platform);

}  // namespace veruz
