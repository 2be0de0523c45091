// GPUPARAM: the processing instance behind the untyped handle of the processing API.
//
// One heap block per instance, allocated zero-filled by NewGPUParam; the engine inside is then
// constructed in place (see OpenCLEngine.h). Per-frame memory objects live in the slots for one
// call only and are null between calls, except the packed-10 fusion scratch set (below);
// coordMem lives from ZMCDeWarpInit to ZMCDeWarpUnInit.
#pragma once

#include <CL/cl.h>

#include <mutex>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib.h"

struct GPUPARAM {
    cl_mem inMem;
    cl_mem inUVMem;
    cl_mem outMem;
    cl_mem outUVMem;
    cl_mem in16Mem;
    cl_mem out16Mem;
    cl_mem coordMem;
    cl_mem extraMem;
    OpenCLEngine engine;
    cl_context context;      // the engine's context (not a new reference)
    cl_command_queue queue;  // the engine's host queue (not a new reference)
    VImageFormat dewarpFormat;
    float* coordX;  // borrowed for one ZMCDeWarpProcess call
    float* coordY;
    int32_t inWidth, inHeight;
    int32_t outWidth, outHeight;
    int32_t BlockNumX, BlockNumY;
    int32_t perfLockHandle;
    cl_mem wfLeftMem, wfLeft16Mem;
    cl_mem wfRightMem, wfRight16Mem;
    cl_mem wfOutMem, wfOut16Mem;
    cl_mem wfMaskMem;
    // Serialises the processing calls of one instance (slots and kernel arguments are shared).
    std::mutex callLock;
    // Objects of calls whose queued kernels no wait could confirm finished: kept alive (the device
    // may still write them) until a later wait on the queue succeeds (CallSettle.h).
    cl_mem keptMem[16];
    size_t keptCount;
    // Width and plane height of the packed-10 fusion scratch set (wfLeft16Mem, wfRight16Mem,
    // wfOut16Mem, each scanline x width x 3 bytes), which stays from one call to the next of the
    // same geometry; 0 while there is none.
    int32_t wfScratchWidth, wfScratchScanline;
};

namespace veruz {
// Allocates a zero-filled instance and constructs its engine and lock in place; null when out of
// memory.
GPUPARAM* NewGPUParam();
// Destroys the engine object and frees the block (OpenCL objects must be released before).
void DeleteGPUParam(GPUPARAM* param);
// Releases the object in an instance slot (when set) and clears the slot.
void ReleaseSlot(cl_mem* slot);
}  // namespace veruz
