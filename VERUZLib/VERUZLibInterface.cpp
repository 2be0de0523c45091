// Kernel host interface: program set-up and kernel launchers. Launch failures are reported with
// this unit's error line on standard error.
#include "VERUZLibInterface.h"

#include <cstdio>

// ---- program set-up ----

// ---- dewarp launchers ----

// ---- warp-fusion and packed-10 launchers ----
