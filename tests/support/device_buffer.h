// Plain device buffers in the kernel engine's context, released at the end of their scope.
#pragma once

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace veruz::test {

class DeviceBuffer {
  public:
    DeviceBuffer() = default;  // no buffer yet: get() is null
    // A read-write buffer holding a copy of `bytes` bytes of `data`.
    DeviceBuffer(const void* data, size_t bytes) { Create(data, bytes); }
    ~DeviceBuffer();
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    // Replaces the buffer by a new one holding a copy of `data`; returns the creation status.
    cl_int Create(const void* data, size_t bytes);
    cl_mem get() const { return mem_; }
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    cl_int status() const { return status_; }
    size_t Bytes() const { return bytes_; }

    // Waits for the engine's queue, then reads the first `bytes` bytes back; returns the first
    // status that is not CL_SUCCESS.
    cl_int ReadInto(void* data, size_t bytes) const;
    // The whole buffer, read back after the queue is done.
    template <typename T>
    std::vector<T> Read() const {
        std::vector<T> out(bytes_ / sizeof(T));
        ReadInto(out.data(), out.size() * sizeof(T));
        return out;
    }

  private:
    cl_mem mem_ = nullptr;
    size_t bytes_ = 0;
    cl_int status_ = CL_SUCCESS;
};

// `buffer` made a copy of `data`; fails the test when the buffer could not be created.
template <typename T>
void Upload(const std::vector<T>& data, DeviceBuffer& buffer) {
    ASSERT_EQ(buffer.Create(data.data(), data.size() * sizeof(T)), CL_SUCCESS);
    ASSERT_NE(buffer.get(), nullptr);
}

// Reads `buffer` back into `data` (of the buffer's size) after the queue is done; fails the test
// when the wait or the read fails.
template <typename T>
void Download(const DeviceBuffer& buffer, std::vector<T>& data) {
    ASSERT_EQ(buffer.ReadInto(data.data(), data.size() * sizeof(T)), CL_SUCCESS);
}

}  // namespace veruz::test
