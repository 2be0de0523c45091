// Standalone P010 image wrapper and the instance hooks around it.
#include "VERUZLib/P010Wrapper.h"

#include <CL/cl_ext.h>

#include <cstring>

#include "GPUEng/ErrorLine.h"
#include "VERUZLib/FrameImport.h"
#include "VERUZLib/GPUParam.h"
#include "VERUZLib/VERUZResourceManager.h"

namespace {

// Qualcomm extended image formats, by value.
constexpr cl_channel_type kUnormInt10Qcom = 0x415D;
// Channel orders of one memory layout: `frame` for the whole image, the other two for the planes
// made from it. The three are used as a set, so that the planes match the layout of their parent.
struct P010Orders {
    cl_channel_order frame, luma, chroma;
};
constexpr P010Orders kLinearOrders = {0x413C, 0x413D, 0x413E};
constexpr P010Orders kCompressedOrders = {0x414B, 0x414C, 0x414D};

// The whole frame: an ION host-pointer import, read-only.
constexpr cl_mem_flags kFrameFlags = veruz::kIonHostPtrFlags | CL_MEM_READ_ONLY;

cl_mem_flags PlaneFlags(int planeAccess) {
    switch (planeAccess) {
        case 0:
            return CL_MEM_READ_WRITE;
        case 1:
            return CL_MEM_READ_ONLY;
        case 2:
            return CL_MEM_WRITE_ONLY;
        default:
            return 0;
    }
}

// Makes a plane as a view: with the frame as mem_object, the image shares the frame's memory
// instead of getting its own. The channel order alone tells luma from chroma, since both are
// requested with the full frame size.
cl_mem CreatePlane(cl_context context, cl_mem_flags flags, cl_channel_order order, int width,
                   int height, cl_mem frame, cl_int* status) {
    const cl_image_format format = {order, kUnormInt10Qcom};
    cl_image_desc desc;
    // Leaves the pitches at 0, which clCreateImage requires when no host pointer is given.
    std::memset(&desc, 0, sizeof(desc));
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = static_cast<size_t>(static_cast<long>(width));
    desc.image_height = static_cast<size_t>(static_cast<long>(height));
    desc.image_array_size = 1;
    desc.mem_object = frame;
    return clCreateImage(context, flags, &format, &desc, nullptr, status);
}

}  // namespace

extern "C" {

// The whole frame has to be created first, because both planes refer to images[0]. Nothing is
// released here when a creation fails: images already made stay in the array for the caller, and a
// failed one is null.
VERUZ_API int make_ion_img_p010_from_fd(GPUPARAM* param, int fd, int width, int height,
                                        int /*unused*/, void* hostAddress, cl_mem* images,
                                        int planeAccess, int compressed) {
    if (param == nullptr || images == nullptr) return CL_INVALID_VALUE;
    cl_int status = CL_SUCCESS;
    const P010Orders& orders = compressed != 0 ? kCompressedOrders : kLinearOrders;

    cl_mem_ion_host_ptr ion = veruz::IonHostPtr(fd, hostAddress, veruz::kHostUncachedQcom);
    const cl_image_format frameFormat = {orders.frame, kUnormInt10Qcom};
    cl_image_desc frameDesc;
    std::memset(&frameDesc, 0, sizeof(frameDesc));
    frameDesc.image_type = CL_MEM_OBJECT_IMAGE2D;
    frameDesc.image_width = static_cast<size_t>(static_cast<long>(width));
    frameDesc.image_height = static_cast<size_t>(static_cast<long>(height));
    // A failed whole-frame image shows in the plane creations that use it.
    images[0] = clCreateImage(param->context, kFrameFlags, &frameFormat, &frameDesc, &ion, &status);

    // Applies to the planes only; the whole frame keeps its read-only import whatever access is
    // asked for.
    const cl_mem_flags planeFlags = PlaneFlags(planeAccess);
    images[1] =
        CreatePlane(param->context, planeFlags, orders.luma, width, height, images[0], &status);
    OCL_CHECK(status);
    images[2] =
        CreatePlane(param->context, planeFlags, orders.chroma, width, height, images[0], &status);
    OCL_CHECK(status);
    return status;
}

VERUZ_API int CreateMemObject(GPUPARAM* /*param*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/) {
    return CL_SUCCESS;
}

// Handles only the dewarp slots and extraMem; the fusion scratch set and the kept objects stay as
// they are. Released slots are set to null, so a second call finds nothing to release.
VERUZ_API void ReleaseMemObj(GPUPARAM* param) {
    if (param == nullptr) return;
    if (param->coordMem != nullptr) {
        ZMCReleaseResource(param->coordMem);
        param->coordMem = nullptr;
    }
    if (param->extraMem != nullptr) {
        ZMCReleaseResource(param->extraMem);
        param->extraMem = nullptr;
    }
    // These are cleared without a release, so the processing call must have released its objects
    // by now; a live one would lose its handle here and leak.
    param->inMem = param->inUVMem = param->outMem = param->outUVMem = nullptr;
    param->in16Mem = param->out16Mem = nullptr;
}

}  // extern "C"
