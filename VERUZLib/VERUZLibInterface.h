// Kernel host interface: program set-up on an engine and the kernel launchers.
#pragma once

#include <CL/cl.h>

#include "OpenCLEngine.h"
#include "VERUZExport.h"

extern "C" {

// ---- program set-up ----

// ---- dewarp launchers ----

// ---- warp-fusion and packed-10 launchers ----

}  // extern "C"
