/*
 * Copies a frame into one or two shared-memory buffers, describes them in a VImageEx that points
 * into those buffers, and copies the contents back out on request. The descriptor is therefore
 * valid only while the object lives.
 */
#include "tools/device_frame.h"

#include <cstring>

#include "support/image_desc.h"
#include "tools/cli_util.h"

namespace tool {

DeviceFrame::DeviceFrame(const Frame& content, bool twoBuffers) : geo_(content.geo) {
    const size_t total = content.bytes.size();
    const size_t luma = static_cast<size_t>(UvOffset(geo_));
    // For 640x480 NV12 without padding this gives 307200 and 153600 bytes, or 460800 and 0; the
    // zero ends the allocation loop.
    const size_t sizes[2] = {twoBuffers ? luma : total, twoBuffers ? total - luma : 0};
    // Both slots are marked empty first, because Release visits both even when only one was
    // allocated.
    for (VeruzFrame& b : bufs_) b = VeruzFrame{-1, nullptr, 0, nullptr, 0};
    for (int i = 0; i < 2 && sizes[i]; ++i) {
        const int status = veruz_frame_alloc(&bufs_[i], sizes[i], VERUZ_FRAME_GUARD_AFTER);
        if (status != 0) {
            // A constructor that throws never gets its destructor run, so buffers already
            // allocated are freed here.
            Release();
            throw ToolError("cannot allocate a " + std::to_string(sizes[i]) +
                            "-byte frame buffer: " + std::strerror(-status));
        }
    }
    std::memcpy(bufs_[0].data, content.bytes.data(), sizes[0]);
    if (twoBuffers) std::memcpy(bufs_[1].data, content.bytes.data() + luma, sizes[1]);
    desc_ = veruz::DescribeImage(static_cast<VImageFormat>(geo_.format), geo_.width, geo_.height,
                                 geo_.stride, geo_.scanline, bufs_[0].data, bufs_[0].fd,
                                 twoBuffers ? bufs_[1].data : nullptr, bufs_[1].fd);
    // The tool fills the chroma plane's own pitch and height too, as a camera stack may.
    desc_.stride[1] = geo_.stride;
    desc_.scanline[1] = geo_.scanline / 2;
}

DeviceFrame::~DeviceFrame() {
    Release();
}

void DeviceFrame::Release() {
    for (VeruzFrame& b : bufs_) veruz_frame_free(&b);
}

Frame DeviceFrame::Read() const {
    Frame f = MakeFrame(geo_);
    std::memcpy(f.bytes.data(), bufs_[0].data, bufs_[0].size);
    // Appending the chroma buffer right after the luma bytes restores the single-buffer layout.
    if (bufs_[1].data) std::memcpy(f.bytes.data() + bufs_[0].size, bufs_[1].data, bufs_[1].size);
    return f;
}

}  // namespace tool
