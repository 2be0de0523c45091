// A frame in shared-memory file descriptors (memfd, support/frames.h), mapped into the process
// and described by a VImageEx: the way the camera stack hands dma-buf frames to the library.
#pragma once

#include "VERUZLib/VERUZLib.h"
#include "support/frames.h"
#include "tools/frame.h"

namespace tool {

class DeviceFrame {
  public:
    // One descriptor for the whole frame, or (two_buffers) the luma plane in fd[0] and the chroma
    // plane at the start of its own descriptor fd[1]. A guard page follows each buffer, so a write
    // past a frame faults instead of going unnoticed. Throws ToolError.
    DeviceFrame(const Frame& content, bool twoBuffers);
    ~DeviceFrame();
    DeviceFrame(const DeviceFrame&) = delete;
    DeviceFrame& operator=(const DeviceFrame&) = delete;

    VImageEx* Desc() { return &desc_; }
    // The frame's current contents.
    Frame Read() const;

  private:
    void Release();

    FrameGeometry geo_;
    VImageEx desc_{};
    VeruzFrame bufs_[2];
};

}  // namespace tool
