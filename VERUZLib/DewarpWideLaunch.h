// Launchers of the wide buffer dewarp kernels (32 pixels per work item), used by ZMCDeWarpProcess
// for 8- and 16-bit frames in one buffer. They take the record of LaunchDewarp8 and LaunchDewarp16
// (DewarpLaunchers.h) and write exactly what those write, with fewer work items: the range covers
// only the region's work items (a global offset at its first row, the first column passed to the
// kernel), in uniform pieces. Not exported.
#pragma once

#include <CL/cl.h>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/DewarpLaunchers.h"
#include "VERUZLib/DewarpWideShape.h"
#include "VERUZLib/VERUZLib.h"

namespace veruz {

int DeWarpWide8bitIon(OpenCLEngine* engine, const DewarpBuffers& buffers,
                      const DewarpLaunch& launch, cl_event* event);

int DeWarpWide16bitIon(OpenCLEngine* engine, const DewarpBuffers& buffers,
                       const DewarpLaunch& launch, cl_event* event);

// Runs the wide kernel of the sample size once for every work-group shape the frames of this
// geometry will be launched with (the body and the edge strips of the region's range), over one
// group each and an empty region, so nothing is read or written: a runtime that compiles a kernel
// per work-group size on first use (PoCL) does it here, not in the first frame. `mesh` is bound to
// every buffer parameter. Waits for the queue; failures are ignored (frames then compile late).
void WarmWideDewarp(OpenCLEngine* engine, cl_mem mesh, bool sixteen, unsigned int uWidth,
                    unsigned int uHeight, unsigned int ROI_TOP, unsigned int ROI_BOT,
                    unsigned int ROI_LEFT, unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY);

}  // namespace veruz
