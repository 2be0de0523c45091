// The blend launchers on the fusion record (WarpFusionLaunch.h): the exported
// ZMCWarpFusion_8bitIon and ZMCWarpFusion_16bitIon unpack their arguments into the record once and
// call these; the processing call passes the record its plan made.
#pragma once

#include <CL/cl.h>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/VERUZLib.h"
#include "VERUZLib/WarpFusionLaunch.h"

namespace veruz {

struct FusionFrames {
    cl_mem left, right, mask, result;
};

// warpfusion_8bit_ION over (width / 2) x (height / 2) work items with the platform's work-group
// size, without waiting. The launch status; CL_INVALID_KERNEL when the engine has no such kernel.
int LaunchWarpFusion8(OpenCLEngine* engine, const FusionFrames& frames, const FusionLaunch& launch,
                      gpu_platform_type_t platform, cl_event* event);

// The same blend through warpfusion_wide_8bit_ION, two blocks per work item, over the range of
// FusionWideRangeFor in one uniform launch (FusionWideShape.h), without waiting. The processing
// call's 8-bit blend; a frame without a block launches nothing and succeeds.
int LaunchWarpFusionWide8(OpenCLEngine* engine, const FusionFrames& frames,
                          const FusionLaunch& launch, cl_event* event);

// warpfusion_16bit_ION over the same range as LaunchWarpFusion8; the runtime chooses the work-group
// size. A failed binding writes the error line and is returned without a launch.
int LaunchWarpFusion16(OpenCLEngine* engine, const FusionFrames& frames, const FusionLaunch& launch,
                       cl_event* event);

}  // namespace veruz
