// Resource manager: imports camera frame buffers into OpenCL (one import per GPU family),
// creates buffers and images from a description record, moves pixels between host memory and
// images or buffers, writes raw row files, and releases memory objects.
//
// Every function works only on its arguments and keeps nothing between calls. Results are OpenCL
// status codes (0 = success). Objects returned here belong to the caller, who gives them back
// with ZMCReleaseResource. File descriptors are never closed here.
#pragma once

#include <CL/cl.h>
#include <stddef.h>
#include <stdint.h>

#include "clruntime/VERUZExport.h"

class OpenCLEngine;

// Description of a buffer or image to create. Plain record, natural alignment; its field order
// and widths are part of the binary interface.
typedef struct sImageDesp {
    uint32_t width;          // pixels
    uint32_t height;         // rows
    uint32_t depth;          // slices (3D images only)
    cl_image_format format;  // images take it whole; buffers read the channel data type only
    uint8_t memFlags;  // requested memory kind: 1, 2, 4, 10 or 36 (anything else creates nothing)
} sImageDesp;

#if defined(__LP64__)
static_assert(offsetof(sImageDesp, width) == 0, "sImageDesp.width");
static_assert(offsetof(sImageDesp, height) == 4, "sImageDesp.height");
static_assert(offsetof(sImageDesp, depth) == 8, "sImageDesp.depth");
static_assert(offsetof(sImageDesp, format) == 12, "sImageDesp.format");
static_assert(offsetof(sImageDesp, memFlags) == 20, "sImageDesp.memFlags");
static_assert(sizeof(sImageDesp) == 24, "sImageDesp size");
#endif

extern "C" {

// ---- frame imports (no message is written; the caller tests the handle, not only the result) ----
// Arm dma-buf import (Mali): read-write buffer over the descriptor's memory. On a runtime without
// clImportMemoryARM the result is 0 and the handle null.
VERUZ_API int CreateIONBuffer_SAMSUNG(cl_context context, cl_mem* mem, int fd, int size);
// Identical to CreateIONBuffer_SAMSUNG.
VERUZ_API int CreateIONBuffer_MTK(cl_context context, cl_mem* mem, int fd, int size);
// Qualcomm ION host-pointer import (I/O-coherent) of the buffer mapped at hostAddress.
VERUZ_API int CreateIONBuffer(cl_context context, cl_mem* mem, int fd, void* hostAddress, int size);

// ---- creation from a description ----
// A memFlags value outside the table creates nothing, leaves *mem as it was and returns 0.
// A null description or handle gives CL_INVALID_VALUE; a size past 32 bits CL_INVALID_BUFFER_SIZE.
// Buffer sized from the channel data type: UNORM_INT16 w*h*3, FLOAT w*h*4, otherwise w*h*3/2.
VERUZ_API int ZMCCreateBuffer(cl_context context, void* hostPtr, cl_mem* mem, sImageDesp* desc);
VERUZ_API int ZMCCreateImage(cl_context context, void* hostPtr, cl_mem* mem, sImageDesp* desc);
VERUZ_API int ZMCCreate3DImage(cl_context context, void* hostPtr, cl_mem* mem, sImageDesp* desc);
// Releases a memory object (null accepted). Always 0.
VERUZ_API int ZMCReleaseResource(cl_mem mem);

// ---- transfers (blocking) ----
// Host rows -> 2D image; rowPitch 0 means tightly packed rows.
VERUZ_API int ZMCWriteResource(cl_command_queue queue, cl_mem image, void* src, unsigned width,
                               unsigned height);
VERUZ_API int ZMCWriteResourceStride(cl_command_queue queue, cl_mem image, void* src,
                                     unsigned width, unsigned height, unsigned rowPitch);
// 2D image -> host rows, on the engine's host queue.
VERUZ_API int ZMCDumpResource(OpenCLEngine* engine, cl_mem image, void* dst, unsigned width,
                              unsigned height);
VERUZ_API int ZMCDumpResourceStride(OpenCLEngine* engine, cl_mem image, void* dst, unsigned width,
                                    unsigned height, unsigned rowPitch);
// As ZMCDumpResource, then prints "dstMem[0] = <first byte>" on standard output.
VERUZ_API int ZMCDumpBufferResource(OpenCLEngine* engine, cl_mem image, void* dst, unsigned width,
                                    unsigned height);
// First `size` bytes of a buffer -> host memory. `unusedEvent` is never read or written.
VERUZ_API int ZMCDumpIONBuffer(OpenCLEngine* engine, cl_mem buffer, void* dst, unsigned size,
                               cl_event** unusedEvent);
// Writes rowCount rows of rowLength bytes, taken rowPitch bytes apart in src, back to back into a
// raw file (created or truncated). Writes nothing for a null source or path.
VERUZ_API void ZMCSaveIntoImageFile(unsigned char* src, char* path, unsigned rowLength,
                                    unsigned rowCount, unsigned rowPitch);

}  // extern "C"
