/*
 * Builds and destroys an instance in one calloc block: the engine and the lock are constructed and
 * destroyed by hand, and the other members just start as zero bytes.
 */
#include "VERUZLib/GPUParam.h"

#include <cstdlib>
#include <new>

#include "VERUZLib/VERUZResourceManager.h"

namespace veruz {
GPUPARAM* NewGPUParam() {
    void* block = std::calloc(1, sizeof(GPUPARAM));
    if (block == nullptr) return nullptr;
    GPUPARAM* param = static_cast<GPUPARAM*>(block);
    try {
        new (&param->engine) OpenCLEngine();
    } catch (...) {
        // The engine's constructor threw, so there is no engine to destroy, only the raw block to
        // free.
        std::free(block);
        return nullptr;
    }
    new (&param->callLock) std::mutex();
    return param;
}

void DeleteGPUParam(GPUPARAM* param) {
    if (param == nullptr) return;
    // Reverse order of construction; both must end before the memory under them is freed.
    param->callLock.~mutex();
    param->engine.~OpenCLEngine();
    std::free(param);
}

void ReleaseSlot(cl_mem* slot) {
    ZMCReleaseResource(*slot);
    *slot = nullptr;
}
}  // namespace veruz
