// Standalone P010 image wrapper for Qualcomm GPUs, used directly by the host: wraps a 10-bit
// P010 frame in an ION buffer as one whole-frame image and one image per plane, plus two small
// instance hooks. Nothing inside the library calls these.
#pragma once

#include <CL/cl.h>

#include "clruntime/VERUZExport.h"

typedef struct GPUPARAM GPUPARAM;

extern "C" {

// Writes three images into images[0..2]: the whole frame (imported read-only from the ION
// buffer, uncached), its luma plane and its chroma plane (both made from images[0], with the
// access of `planeAccess`: 0 read-write, 1 read-only, 2 write-only, anything else the runtime's
// default). `compressed` != 0 selects the compressed P010 formats. Plane failures are reported
// through OCL_CHECK. Returns the chroma plane's status; CL_INVALID_VALUE (nothing written) for a
// null instance or image array. The caller releases the three images with ZMCReleaseResource.
VERUZ_API int make_ion_img_p010_from_fd(GPUPARAM* param, int fd, int width, int height, int unused,
                                        void* hostAddress, cl_mem* images, int planeAccess,
                                        int compressed);
// Empty hook; always 0.
VERUZ_API int CreateMemObject(GPUPARAM* param, int a, int b, int c, int d);
// Releases the mesh buffer and extraMem, and clears the six per-frame slots (already released
// by each processing call). Null accepted.
VERUZ_API void ReleaseMemObj(GPUPARAM* param);

}  // extern "C"
