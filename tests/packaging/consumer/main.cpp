// Links libVERUZLib only: its OpenCL calls and ours go through the library's exported entry points,
// which load the device's runtime (for this test, the emulated one on LD_LIBRARY_PATH).
#include <CL/cl.h>
#include <GPUEng/ErrorLine.h>
#include <GPUEng/OpenCLEngine.h>
#include <VERUZLib/VERUZLib.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" size_t consumer_c_sizeof_VImageEx(void);
extern "C" size_t consumer_c_offsetof_fd(void);
extern "C" size_t consumer_c_sizeof_VImage(void);

namespace {

int failures = 0;

void Expect(bool ok, const std::string& what) {
    std::printf("consumer: %s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failures;
}

}  // namespace

int main() {
    Expect(consumer_c_sizeof_VImageEx() == sizeof(VImageEx) &&
               consumer_c_offsetof_fd() == offsetof(VImageEx, fd) &&
               consumer_c_sizeof_VImage() == sizeof(VImage),
           "C and C++ lay out the records alike");
    Expect(std::strcmp(cluPrintError(CL_INVALID_VALUE), "CL_INVALID_VALUE") == 0,
           "cluPrintError names CL_INVALID_VALUE");

    cl_uint count = 0;
    const cl_int status = clGetPlatformIDs(0, nullptr, &count);
    Expect(status == CL_SUCCESS && count > 0, "clGetPlatformIDs finds a platform (status " +
                                                  std::to_string(status) + ", " +
                                                  std::to_string(count) + " platforms)");

    OpenCLEngine engine;
    const bool up = engine.Init(7 /* QUALCOMM */, nullptr, nullptr);
    Expect(up && engine.context != nullptr && engine.queue != nullptr,
           "OpenCLEngine::Init on the Qualcomm platform: " + engine.errorText);
    if (up) Expect(engine.Release(), "OpenCLEngine::Release");

    // A dewarp instance's life: engine, kernel program (cache file or compiled), mesh buffer.
    void* handle = ZMCDeWarpCreate();
    Expect(handle != nullptr, "ZMCDeWarpCreate");
    if (handle) {
        Expect(ZMCDeWarpInit(handle, 64, 48, 64, 48, VIMAGE_FORMAT_YUV420SP, 9, 7) == 1,
               "ZMCDeWarpInit");
        Expect(ZMCDeWarpUnInit(handle) == 1, "ZMCDeWarpUnInit");
        Expect(ZMCDeWarpDestroy(handle) == 1, "ZMCDeWarpDestroy");
    }

    return failures == 0 ? 0 : 1;
}
