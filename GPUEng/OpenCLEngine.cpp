// OpenCLEngine: bring-up, kernel lookup and release. OCL_CHECK lives here so that its error line
// names this unit.
#include "OpenCLEngine.h"

int OCL_CHECK(int code) {
    if (code == CL_SUCCESS) return 0;
    VERUZ_REPORT_CL_ERROR(stdout, code);
    return -1;
}
