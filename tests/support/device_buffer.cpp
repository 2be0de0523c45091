/*
 * Owns one OpenCL buffer in the shared kernel engine's context, which must have come up before a
 * buffer is created or read. Create drops the old buffer before making the new one, so a failed
 * creation leaves no earlier contents to read.
 */
#include "tests/support/device_buffer.h"

#include "tests/support/kernel_engine.h"

namespace veruz::test {

DeviceBuffer::~DeviceBuffer() {
    if (mem_ != nullptr) clReleaseMemObject(mem_);
}

cl_int DeviceBuffer::Create(const void* data, size_t bytes) {
    if (mem_ != nullptr) clReleaseMemObject(mem_);
    bytes_ = bytes;
    status_ = CL_SUCCESS;
    mem_ = clCreateBuffer(KernelEngine()->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                          const_cast<void*>(data), &status_);
    return status_;
}

cl_int DeviceBuffer::ReadInto(void* data, size_t bytes) const {
    const cl_int finished = clFinish(KernelEngine()->queue);
    const cl_int read = clEnqueueReadBuffer(KernelEngine()->queue, mem_, CL_TRUE, 0, bytes, data, 0,
                                            nullptr, nullptr);
    // The read is attempted even after a failed wait, but the wait's error takes precedence.
    return finished != CL_SUCCESS ? finished : read;
}

}  // namespace veruz::test
