// The dewarp launchers on the dewarp record (DewarpLaunch.h): the exported ZMCDeWarp* launchers
// unpack their arguments into the record once and call these; the processing call passes the
// record its plan made. Each binds its kernel's parameters from the record, enqueues the range
// (uWidth / 4, uHeight) in uniform pieces and writes the error line when binding or enqueueing
// fails.
#pragma once

#include <CL/cl.h>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/DewarpLaunch.h"
#include "VERUZLib/VERUZLib.h"

namespace veruz {

// The buffers (or images) of a dewarp launch. `srcUV` and `dstUV` are the separate chroma planes
// (the image kernels' chroma image for srcUV); unused by the one-buffer kernels.
struct DewarpBuffers {
    cl_mem src, srcUV, mesh, dst, dstUV;
};

// dewarp_filter_8bit_ION, work-group size by platform. CL_INVALID_KERNEL without the kernel.
int LaunchDewarp8(OpenCLEngine* engine, const DewarpBuffers& buffers, const DewarpLaunch& launch,
                  gpu_platform_type_t platform, cl_event* event);
// dewarp_filter_16bit_ION, work groups of 32 x 16.
int LaunchDewarp16(OpenCLEngine* engine, const DewarpBuffers& buffers, const DewarpLaunch& launch,
                   cl_event* event);
// dewarp_filter_SamsungION (separate planes), work-group size by platform; the record's chroma
// offsets are not used.
int LaunchDewarpSeparatePlanes(OpenCLEngine* engine, const DewarpBuffers& buffers,
                               const DewarpLaunch& launch, gpu_platform_type_t platform,
                               cl_event* event);
// dewarp_filterV1 (images in, 8-bit buffer out), work-group size by platform; the output's chroma
// offset is geometry.uvOut, the input stride and offset are not used. -1 without the kernel.
int LaunchDewarpImage8(OpenCLEngine* engine, const DewarpBuffers& buffers,
                       const DewarpLaunch& launch, gpu_platform_type_t platform, cl_event* event);
// dewarp_filter_16bitV1, work groups of 32 x 16; the record's chroma exchange is not used.
int LaunchDewarpImage16(OpenCLEngine* engine, const DewarpBuffers& buffers,
                        const DewarpLaunch& launch, cl_event* event);

}  // namespace veruz
