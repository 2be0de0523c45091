// Resource manager: frame imports, creation from sImageDesp, transfers, dumps, raw row files and
// release. Failed OpenCL calls of this unit are reported with its error line on standard error.
#include "VERUZLib/VERUZResourceManager.h"

#include <CL/cl_ext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GPUEng/ErrorLine.h"
#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/FrameImport.h"

namespace {

// What each memFlags value of a description asks for. 3D images that the runtime allocates
// itself also get CL_MEM_ALLOC_HOST_PTR.
struct MemKind {
    // Looked up by exact equality, not as a bit mask: 5, for instance, is not read as 1 plus 4 but
    // matches no entry.
    uint8_t memFlags;
    cl_mem_flags flags;    // buffers and 2D images
    cl_mem_flags flags3D;  // 3D images
    // True for the kinds whose flags hold USE_HOST_PTR or COPY_HOST_PTR. OpenCL refuses a host
    // pointer without one of those flags, and a null pointer with one, so kinds 1, 2 and 4 drop
    // the caller's pointer and kinds 10 and 36 require it.
    bool passHostPtr;
};
// clang-format off
constexpr MemKind kMemKinds[] = {
    {1, CL_MEM_READ_WRITE, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR, false},
    {2, CL_MEM_WRITE_ONLY, CL_MEM_WRITE_ONLY | CL_MEM_ALLOC_HOST_PTR, false},
    {4, CL_MEM_READ_ONLY, CL_MEM_READ_ONLY, false},
    {10, CL_MEM_WRITE_ONLY | CL_MEM_USE_HOST_PTR, CL_MEM_WRITE_ONLY | CL_MEM_USE_HOST_PTR, true},
    {36, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, true},
};
// clang-format on

const MemKind* FindMemKind(uint8_t memFlags) {
    for (const MemKind& kind : kMemKinds)
        if (kind.memFlags == memFlags) return &kind;
    // Null is not an error here: both creating functions turn it into a success result with no
    // object made.
    return nullptr;
}

// Buffer size of a description: a 16-bit 4:2:0 frame, one float per pixel, or an 8-bit 4:2:0
// frame. False when the size does not fit in 32 bits.
bool BufferBytes(const sImageDesp& desc, size_t* bytes) {
    // The default of 3/2 bytes per pixel is a full luma plane plus half as much chroma: 1920 x
    // 1080 gives 3110400 bytes.
    uint64_t multiplier = 3, divisor = 2;
    if (desc.format.image_channel_data_type == CL_UNORM_INT16) {
        // Two bytes per sample double the 3/2 ratio to 3 bytes per pixel: 1920 x 1080 gives
        // 6220800.
        divisor = 1;
    } else if (desc.format.image_channel_data_type == CL_FLOAT) {
        // A single plane of 4-byte floats, with no chroma share.
        multiplier = 4;
        divisor = 1;
    }
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit
    // below.
    const uint64_t pixels = uint64_t{desc.width} * desc.height;
    if (pixels > UINT32_MAX) return false;
    // Multiplying first keeps the half that dividing first would lose: 3 x 3 pixels give 27 / 2 =
    // 13 bytes, not 12. With pixels capped at 32 bits, the product cannot overflow 64.
    const uint64_t size = pixels * multiplier / divisor;
    // A second limit is needed because the multiplier can push an accepted pixel count over it:
    // 40000 x 40000 is 1.6e9 pixels, but 6.4e9 bytes as floats.
    if (size > UINT32_MAX) return false;
    *bytes = static_cast<size_t>(size);
    // A zero width or height also gets here, with a size of 0; clCreateBuffer is what rejects it.
    return true;
}

// Creates a 2D or 3D image from a description (shared by ZMCCreateImage and ZMCCreate3DImage).
int CreateImageFromDesp(cl_context context, void* hostPtr, cl_mem* mem, const sImageDesp* desc,
                        bool threeD) {
    cl_int status = CL_SUCCESS;
    if (desc == nullptr || mem == nullptr) {
        status = CL_INVALID_VALUE;
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return status;
    }
    const cl_image_format format = desc->format;
    cl_image_desc imageDesc;
    // The fields left unset must be zero: OpenCL requires it of the mip level and sample counts,
    // and zero pitches mean that host pixels are tightly packed.
    std::memset(&imageDesc, 0, sizeof(imageDesc));
    imageDesc.image_type = threeD ? CL_MEM_OBJECT_IMAGE3D : CL_MEM_OBJECT_IMAGE2D;
    imageDesc.image_width = desc->width;
    imageDesc.image_height = desc->height;
    // A 3D image needs a depth of at least 1; for 2D images the description's depth is ignored.
    if (threeD) imageDesc.image_depth = desc->depth;

    const MemKind* kind = FindMemKind(desc->memFlags);
    if (kind == nullptr) return CL_SUCCESS;
    *mem = clCreateImage(context, threeD ? kind->flags3D : kind->flags, &format, &imageDesc,
                         kind->passHostPtr ? hostPtr : nullptr, &status);
    // A failed clCreateImage returns null, so by now the caller's earlier handle has been
    // overwritten.
    if (status != CL_SUCCESS) {
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return status;
    }
    return CL_SUCCESS;
}

// Arm dma-buf import, read-write; the Samsung and MediaTek imports are this one call.
int ImportDmaBuf(cl_context context, cl_mem* mem, int fd, int size) {
    if (mem == nullptr) return CL_INVALID_VALUE;
    cl_int status = CL_SUCCESS;
    *mem = veruz::ImportArmDmaBuf(context, CL_MEM_READ_WRITE, fd,
                                  static_cast<size_t>(static_cast<long>(size)), &status);
    return status;
}

// Turns a null engine into a null queue, so the read calls report an invalid queue instead of this
// unit dereferencing null.
cl_command_queue QueueOf(const OpenCLEngine* engine) {
    return engine != nullptr ? engine->queue : nullptr;
}

}  // namespace

extern "C" {

VERUZ_API int CreateIONBuffer_SAMSUNG(cl_context context, cl_mem* mem, int fd, int size) {
    return ImportDmaBuf(context, mem, fd, size);
}

VERUZ_API int CreateIONBuffer_MTK(cl_context context, cl_mem* mem, int fd, int size) {
    return ImportDmaBuf(context, mem, fd, size);
}

VERUZ_API int CreateIONBuffer(cl_context context, cl_mem* mem, int fd, void* hostAddress,
                              int size) {
    if (mem == nullptr) return CL_INVALID_VALUE;
    cl_int status = CL_SUCCESS;
    // Input and output frames are imported alike, write-only, I/O-coherent.
    cl_mem_ion_host_ptr ion = veruz::IonHostPtr(fd, hostAddress, veruz::kHostIoCoherentQcom);
    *mem = clCreateBuffer(context, veruz::kIonHostPtrFlags | CL_MEM_WRITE_ONLY,
                          static_cast<size_t>(static_cast<long>(size)), &ion, &status);
    return status;
}

VERUZ_API int ZMCCreateBuffer(cl_context context, void* hostPtr, cl_mem* mem, sImageDesp* desc) {
    cl_int status = CL_SUCCESS;
    if (desc == nullptr || mem == nullptr) {
        status = CL_INVALID_VALUE;
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return status;
    }
    const MemKind* kind = FindMemKind(desc->memFlags);
    // Tested before the size, so an unknown memFlags value returns success even when the
    // dimensions are too large.
    if (kind == nullptr) return CL_SUCCESS;
    size_t bytes = 0;
    // An oversized request clears the handle, so the caller is not left holding a stale object
    // beside the error.
    if (!BufferBytes(*desc, &bytes)) {
        *mem = nullptr;
        status = CL_INVALID_BUFFER_SIZE;
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return status;
    }
    *mem =
        clCreateBuffer(context, kind->flags, bytes, kind->passHostPtr ? hostPtr : nullptr, &status);
    if (status != CL_SUCCESS) {
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return status;
    }
    return CL_SUCCESS;
}

VERUZ_API int ZMCCreateImage(cl_context context, void* hostPtr, cl_mem* mem, sImageDesp* desc) {
    return CreateImageFromDesp(context, hostPtr, mem, desc, false);
}

VERUZ_API int ZMCCreate3DImage(cl_context context, void* hostPtr, cl_mem* mem, sImageDesp* desc) {
    return CreateImageFromDesp(context, hostPtr, mem, desc, true);
}

VERUZ_API int ZMCReleaseResource(cl_mem mem) {
    // Drops one reference. The runtime keeps the object until its count is zero and queued
    // commands using it have finished, so releasing it after an enqueue is allowed.
    if (mem != nullptr) clReleaseMemObject(mem);
    return CL_SUCCESS;
}

VERUZ_API int ZMCWriteResource(cl_command_queue queue, cl_mem image, void* src, unsigned width,
                               unsigned height) {
    return ZMCWriteResourceStride(queue, image, src, width, height, 0);
}

VERUZ_API int ZMCWriteResourceStride(cl_command_queue queue, cl_mem image, void* src,
                                     unsigned width, unsigned height, unsigned rowPitch) {
    const size_t origin[3] = {0, 0, 0};
    // The region counts pixels while rowPitch counts bytes: a nonzero pitch for a 1920-pixel row
    // of 4-byte pixels must be at least 7680. The third extent must be 1 for a 2D image.
    const size_t region[3] = {width, height, 1};
    // CL_TRUE blocks until the host rows have been consumed, so the caller may reuse or free src
    // on return.
    const cl_int status = clEnqueueWriteImage(queue, image, CL_TRUE, origin, region, rowPitch, 0,
                                              src, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
    return status;
}

VERUZ_API int ZMCDumpResource(OpenCLEngine* engine, cl_mem image, void* dst, unsigned width,
                              unsigned height) {
    return ZMCDumpResourceStride(engine, image, dst, width, height, 0);
}

VERUZ_API int ZMCDumpResourceStride(OpenCLEngine* engine, cl_mem image, void* dst, unsigned width,
                                    unsigned height, unsigned rowPitch) {
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {width, height, 1};
    // Blocking, so dst is filled on a successful return. It must have room for (height - 1) *
    // rowPitch bytes plus one row of pixels when a pitch is given.
    const cl_int status = clEnqueueReadImage(QueueOf(engine), image, CL_TRUE, origin, region,
                                             rowPitch, 0, dst, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
    return status;
}

VERUZ_API int ZMCDumpBufferResource(OpenCLEngine* engine, cl_mem image, void* dst, unsigned width,
                                    unsigned height) {
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {width, height, 1};
    // This is an image read, so the handle must be a 2D image in spite of the function's name;
    // ZMCDumpIONBuffer is the one that takes buffer objects.
    const cl_int status = clEnqueueReadImage(QueueOf(engine), image, CL_TRUE, origin, region, 0, 0,
                                             dst, 0, nullptr, nullptr);
    // Printed even when the read failed (and flushed, so it precedes the error line); a null
    // destination has no first byte to print.
    if (dst != nullptr) {
        // Goes through unsigned char so the value prints as 0 to 255.
        std::printf("dstMem[0] = %d\n", static_cast<int>(*static_cast<unsigned char*>(dst)));
        std::fflush(stdout);
    }
    if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
    return status;
}

VERUZ_API int ZMCDumpIONBuffer(OpenCLEngine* engine, cl_mem buffer, void* dst, unsigned size,
                               cl_event** /*unusedEvent*/) {
    const cl_int status =
        clEnqueueReadBuffer(QueueOf(engine), buffer, CL_TRUE, 0, size, dst, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
    return status;
}

VERUZ_API void ZMCSaveIntoImageFile(unsigned char* src, char* path, unsigned rowLength,
                                    unsigned rowCount, unsigned rowPitch) {
    if (src == nullptr || path == nullptr) return;
    // Sizes and offsets in size_t: a 32-bit product could wrap into a short gather area.
    const uint64_t total = uint64_t{rowLength} * rowCount;
    // Can only trigger where size_t is 32 bits, for example with 70000 rows of 70000 bytes; two
    // 32-bit factors always fit in 64 bits.
    if (total > SIZE_MAX) return;
    unsigned char* gather = nullptr;
    // malloc(0) may return null, which would look like a failed allocation. Skipping it lets an
    // empty frame still create or truncate the file.
    if (total != 0) {
        gather = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
        // Leaves before the file is opened, so running out of memory does not truncate an existing
        // one.
        if (gather == nullptr) return;
        // Drops the padding between rows: with rowLength 1920 and rowPitch 2048, row 2 is copied
        // from offset 4096 to offset 3840. The last row is read for rowLength bytes only, so src
        // needs no padding after it.
        for (unsigned row = 0; row < rowCount; ++row)
            std::memcpy(gather + size_t{row} * rowLength, src + size_t{row} * rowPitch, rowLength);
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file != nullptr) {
        if (total != 0) std::fwrite(gather, 1, static_cast<size_t>(total), file);
        std::fclose(file);
    }
    // Reached whether or not the file opened; gather is null for an empty frame, which free
    // accepts.
    std::free(gather);
}

}  // extern "C"
