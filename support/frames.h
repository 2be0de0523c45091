/* Frames for tests and tools: shared-memory file descriptors (memfd_create) mapped MAP_SHARED,
 * as the camera stack hands dma-buf frames to the library.
 *
 * Guard pages: the mapping sits inside a PROT_NONE reservation, so an access past the frame's
 * last page (VERUZ_FRAME_GUARD_AFTER) or before its first byte (VERUZ_FRAME_GUARD_BEFORE) faults.
 * Mappings cover whole pages and the frame starts at file offset 0 (the address the descriptor
 * maps to), so what is guarded is everything from round_up(size, page size) on; the bytes from
 * `size` to the end of that page are accessible (they read as zero and are not part of the file).
 * Make the frame size a multiple of the page size to guard its exact end. */
#ifndef VERUZ_DEVICESIM_FRAMES_H
#define VERUZ_DEVICESIM_FRAMES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VERUZ_FRAME_GUARD_AFTER = 1, /* an inaccessible page right after the mapping */
    VERUZ_FRAME_GUARD_BEFORE = 2 /* an inaccessible page right before the frame */
};

typedef struct VeruzFrame {
    int fd;              /* memfd of exactly `size` bytes, -1 when not allocated */
    unsigned char* data; /* MAP_SHARED mapping of the descriptor from offset 0 */
    size_t size;         /* frame size in bytes */
    void* region;        /* the whole reservation, guard pages included */
    size_t region_size;
} VeruzFrame;

/* Allocates a zero-filled frame of `size` bytes (> 0). Returns 0, or a negative errno value
 * with *frame cleared (fd -1, data null). */
int veruz_frame_alloc(VeruzFrame* frame, size_t size, unsigned flags);

/* Unmaps and closes the frame; harmless on a cleared or already freed frame. */
void veruz_frame_free(VeruzFrame* frame);

#ifdef __cplusplus
} /* extern "C" */

namespace veruz {

/* Owning wrapper: one frame for the life of the object, guard page after it by default. */
class Frame {
  public:
    explicit Frame(size_t size, unsigned flags = VERUZ_FRAME_GUARD_AFTER) {
        status_ = veruz_frame_alloc(&f_, size, flags);
    }
    ~Frame() { veruz_frame_free(&f_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    bool ok() const { return status_ == 0; }
    int status() const { return status_; }
    int fd() const { return f_.fd; }
    unsigned char* data() const { return f_.data; }
    size_t size() const { return f_.size; }

  private:
    VeruzFrame f_;
    int status_;
};

}  // namespace veruz
#endif

#endif /* VERUZ_DEVICESIM_FRAMES_H */
