// One OpenCL engine per test program with the library's kernel program, and plain device buffers.
#pragma once

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <vector>

#include "VERUZLib/VERUZLibInterface.h"

namespace wftest {

// The engine of this test program, brought up with the library's program on first use; null
// when that failed (the failure is recorded on the current test).
inline OpenCLEngine* Engine() {
    static OpenCLEngine* engine = [] {
        auto* e = new OpenCLEngine();
        if (!e->Init(0, nullptr, nullptr)) {
            ADD_FAILURE() << "engine bring-up failed: " << e->errorText;
            return static_cast<OpenCLEngine*>(nullptr);
        }
        ZMCGPUCVLIBInit(e);
        if (e->kernels.empty()) {
            ADD_FAILURE() << "no kernels in the program";
            return static_cast<OpenCLEngine*>(nullptr);
        }
        return e;
    }();
    return engine;
}

// A device buffer released at the end of its scope.
struct DeviceBuffer {
    cl_mem mem = nullptr;
    DeviceBuffer() = default;
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    ~DeviceBuffer() {
        if (mem != nullptr) clReleaseMemObject(mem);
    }
};

// A buffer in the engine's context holding a copy of `data`.
template <typename T>
void Upload(const std::vector<T>& data, DeviceBuffer& buffer) {
    cl_int status = 0;
    buffer.mem = clCreateBuffer(Engine()->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                data.size() * sizeof(T), const_cast<T*>(data.data()), &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_NE(buffer.mem, nullptr);
}

// Waits for the engine's queue and reads the whole buffer back into `data` (of the buffer's size).
template <typename T>
void Download(const DeviceBuffer& buffer, std::vector<T>& data) {
    ASSERT_EQ(clFinish(Engine()->queue), CL_SUCCESS);
    ASSERT_EQ(clEnqueueReadBuffer(Engine()->queue, buffer.mem, CL_TRUE, 0, data.size() * sizeof(T),
                                  data.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
}

}  // namespace wftest
