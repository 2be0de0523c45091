/*
 * Allocates page-mapped frames backed by an anonymous memory file, with optional inaccessible
 * pages on either side. The output record is cleared first and filled only once every step has
 * succeeded, so a failed call leaves nothing to release.
 */
#define _GNU_SOURCE
#include "support/frames.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

static void frame_clear(VeruzFrame* f) {
    /* Zero is a valid descriptor, so -1 has to mark the empty state. */
    f->fd = -1;
    f->data = NULL;
    f->size = 0;
    f->region = NULL;
    f->region_size = 0;
}

int veruz_frame_alloc(VeruzFrame* f, size_t size, unsigned flags) {
    frame_clear(f);
    if (size == 0) return -EINVAL;
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    /* Rounds up to whole pages: with 4096-byte pages, 5000 bytes map 8192. */
    size_t mapped = (size + page - 1) / page * page;
    size_t before = (flags & VERUZ_FRAME_GUARD_BEFORE) ? page : 0;
    size_t after = (flags & VERUZ_FRAME_GUARD_AFTER) ? page : 0;
    int fd = memfd_create("veruz-frame", MFD_CLOEXEC);
    if (fd < 0) return -errno;
    if (ftruncate(fd, (off_t)size) != 0) {
        /* errno is saved first because close may overwrite it. */
        int e = errno;
        close(fd);
        return -e;
    }
    /* Reserve the frame and its guard pages inaccessible, then map the descriptor over the
     * frame part. */
    size_t region_size = before + mapped + after;
    void* region =
        mmap(NULL, region_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        int e = errno;
        close(fd);
        return -e;
    }
    /* MAP_FIXED replaces just this part of the reservation, so the guard pages stay PROT_NONE. */
    void* data =
        mmap((char*)region + before, mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (data == MAP_FAILED) {
        int e = errno;
        munmap(region, region_size);
        close(fd);
        return -e;
    }
    f->fd = fd;
    f->data = (unsigned char*)data;
    f->size = size;
    f->region = region;
    f->region_size = region_size;
    return 0;
}

void veruz_frame_free(VeruzFrame* f) {
    /* One munmap over the whole reservation also removes the frame mapping inside it. */
    if (f->region) munmap(f->region, f->region_size);
    if (f->fd >= 0) close(f->fd);
    frame_clear(f);
}
