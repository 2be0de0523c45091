#include "GPUParam.h"

#include <cstdlib>
#include <new>

namespace veruz {
GPUPARAM* NewGPUParam() {
    void* block = std::calloc(1, sizeof(GPUPARAM));
    if (block == nullptr) return nullptr;
    GPUPARAM* param = static_cast<GPUPARAM*>(block);
    new (&param->engine) OpenCLEngine();
    return param;
}

void DeleteGPUParam(GPUPARAM* param) {
    if (param == nullptr) return;
    param->engine.~OpenCLEngine();
    std::free(param);
}
}  // namespace veruz
