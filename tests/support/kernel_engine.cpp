/*
 * Brings the engine up inside a static initialiser, so the work happens once per process. A failed
 * attempt is kept too: later callers get null without a retry or a second recorded failure.
 */
#include "tests/support/kernel_engine.h"

#include <gtest/gtest.h>

#include "VERUZLib/VERUZLibInterface.h"

namespace veruz::test {

OpenCLEngine* KernelEngine() {
    static OpenCLEngine* engine = [] {
        auto* e = new OpenCLEngine();
        if (!e->Init(0, nullptr, nullptr)) {
            ADD_FAILURE() << "engine bring-up failed: " << e->errorText;
            return static_cast<OpenCLEngine*>(nullptr);
        }
        // Success needs both a zero status and kernels that can be looked up by name.
        if (ZMCGPUCVLIBInit(e) != 0 || e->kernels.empty() ||
            e->FindKernel("Dummy_Kernel") == nullptr) {
            ADD_FAILURE() << "the kernel program was not set up: " << e->errorText;
            return static_cast<OpenCLEngine*>(nullptr);
        }
        return e;
    }();
    return engine;
}

}  // namespace veruz::test
