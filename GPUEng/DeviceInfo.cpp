// The device-information catalogue (one row per clGetDeviceInfo query, probed by Init) and the
// image-format listing of PrintDeviceInfos.
#include <cstdio>
#include <vector>

#include "GPUEng/OpenCLEngine.h"

// Each row: the query code, the code's own constant name, the value kind. Constant-initialised,
// so the rows are in place when the library is loaded; every value starts all zero.
#define VERUZ_DEVICE_INFO_ROW(code, kind) \
    {                                     \
        code, #code, kind, {}             \
    }

// The table is static, so all engines share its rows and a later probe overwrites the value an
// earlier one stored. The kind in each row indexes kKindSizes and must give at least as many bytes
// as the query returns, or the runtime refuses it. Adding a row means raising kDeviceInfoCount as
// well: too many rows do not compile, and too few leave unfilled ones at the end.
clDeviceInfoItem OpenCLEngine::_device_infos[OpenCLEngine::kDeviceInfoCount] = {
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PROFILE, 5),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_VERSION, 5),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NAME, 5),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_VENDOR, 5),
    VERUZ_DEVICE_INFO_ROW(CL_DRIVER_VERSION, 5),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PLATFORM, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_TYPE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_OPENCL_C_VERSION, 5),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_VENDOR_ID, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_COMPUTE_UNITS, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_WORK_GROUP_SIZE, 1),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_WORK_ITEM_SIZES, 2),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_CLOCK_FREQUENCY, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_ADDRESS_BITS, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_READ_IMAGE_ARGS, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_WRITE_IMAGE_ARGS, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_MEM_ALLOC_SIZE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_IMAGE2D_MAX_WIDTH, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_IMAGE2D_MAX_HEIGHT, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_IMAGE3D_MAX_DEPTH, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_IMAGE_SUPPORT, 4),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_PARAMETER_SIZE, 1),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_SAMPLERS, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MEM_BASE_ADDR_ALIGN, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_SINGLE_FP_CONFIG, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_GLOBAL_MEM_SIZE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_MAX_CONSTANT_ARGS, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_LOCAL_MEM_TYPE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_LOCAL_MEM_SIZE, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_ERROR_CORRECTION_SUPPORT, 4),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_PROFILING_TIMER_RESOLUTION, 1),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_ENDIAN_LITTLE, 4),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_AVAILABLE, 4),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_COMPILER_AVAILABLE, 4),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_EXECUTION_CAPABILITIES, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_QUEUE_PROPERTIES, 3),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_HOST_UNIFIED_MEMORY, 4),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, 0),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, 0),
    // A kernel work-group query code, not a device one: its probe fails on every device.
    VERUZ_DEVICE_INFO_ROW(CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE, 1),
    VERUZ_DEVICE_INFO_ROW(CL_DEVICE_EXTENSIONS, 5),
};

#undef VERUZ_DEVICE_INFO_ROW

namespace {

// Bytes requested from the runtime for each value kind.
const size_t kKindSizes[] = {
    sizeof(cl_uint),                  // 0
    sizeof(size_t),                   // 1
    3 * sizeof(size_t),               // 2
    sizeof(cl_ulong),                 // 3
    sizeof(cl_bool),                  // 4
    sizeof(clDeviceInfoItem::value),  // 5
};

// Standard names of the channel orders 0x10B0..0x10BE and channel data types 0x10D0..0x10DF.
const char* const kChannelOrderNames[] = {
    "CL_R",    "CL_A",    "CL_RG",   "CL_RA",        "CL_RGB",
    "CL_RGBA", "CL_BGRA", "CL_ARGB", "CL_INTENSITY", "CL_LUMINANCE",
    "CL_Rx",   "CL_RGx",  "CL_RGBx", "CL_DEPTH",     "CL_DEPTH_STENCIL",
};
// Position is meaning here: entry i names code 0x10D0 + i, so entries may be appended but not
// reordered or removed. For example, 0x10D2 is entry 2, CL_UNORM_INT8.
const char* const kChannelTypeNames[] = {
    "CL_SNORM_INT8",       "CL_SNORM_INT16",     "CL_UNORM_INT8",
    "CL_UNORM_INT16",      "CL_UNORM_SHORT_565", "CL_UNORM_SHORT_555",
    "CL_UNORM_INT_101010", "CL_SIGNED_INT8",     "CL_SIGNED_INT16",
    "CL_SIGNED_INT32",     "CL_UNSIGNED_INT8",   "CL_UNSIGNED_INT16",
    "CL_UNSIGNED_INT32",   "CL_HALF_FLOAT",      "CL_FLOAT",
    "CL_UNORM_INT24",
};

// N is deduced from the array, so the bounds check follows the table's length without a separate
// count.
template <size_t N>
void PrintName(const char* const (&names)[N], cl_uint first, cl_uint value) {
    // One unsigned comparison thus covers both ends. With first 0x10B0, the value 0x10B5 gives
    // index 5, CL_RGBA; 0x10AF wraps to 0xFFFFFFFF and is printed as hex, as is 0x10BF with index
    // 15, just past the last name.
    const cl_uint index = value - first;  // wraps for values below `first`
    if (index < N) {
        std::fputs(names[index], stdout);
    } else {
        // Vendor formats and later additions: show the code itself.
        std::printf("0x%x", static_cast<unsigned>(value));
    }
}

}  // namespace

// Fills this row's value from the device and tells whether the runtime answered; only after true
// does value hold this device's answer. The bytes are stored raw, so a reader has to interpret
// them by kind.
bool clDeviceInfoItem::Probe(cl_device_id device) {
    // The kind is checked before it indexes the size table, so a row with an unknown kind fails
    // without a runtime call.
    if (kind < 0 || kind >= static_cast<int>(sizeof(kKindSizes) / sizeof(kKindSizes[0])))
        return false;
    // The size passed is the room offered, not the exact length: a shorter answer is accepted,
    // while a longer one, such as an extension list that does not fit, makes the query fail. The
    // actual length is not asked for.
    return clGetDeviceInfo(device, param, kKindSizes[kind], value, nullptr) == CL_SUCCESS;
}

// Needs device and context to be set up already, since both are handed to the runtime. It prints
// to stdout only and reports no failure to the caller.
void OpenCLEngine::PrintDeviceInfos() {
    // Starting at 0 makes a failed query read as no image support, because the status is not
    // checked.
    cl_bool imageSupport = 0;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof(imageSupport), &imageSupport, nullptr);
    if (imageSupport != 1) {
        std::printf("CL Image not supported\n");
        std::fflush(stdout);
        return;
    }
    // The usual two-step query: the first call fetches only the number of formats, the second the
    // records. If the first fails, count stays 0 and no list is requested.
    cl_uint count = 0;
    clGetSupportedImageFormats(context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr,
                               &count);
    std::printf("CL Image supported: %d\n", static_cast<int>(count));
    // No exception leaves the engine: a list that cannot be allocated is not printed.
    std::vector<cl_image_format> formats;
    // The count comes from the runtime, so the allocation may throw. Setting count to 0 skips the
    // second query, which would otherwise write into an empty vector; the count line is already
    // printed by then.
    try {
        formats.resize(count);
    } catch (...) {
        count = 0;
    }
    cl_uint reported = 0;
    // The runtime returns in reported how many formats it supports, not how many it wrote. Were
    // count 40 and reported 42, only 40 records would exist, hence the cap before the loop.
    if (count > 0 && clGetSupportedImageFormats(context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D,
                                                count, formats.data(), &reported) == CL_SUCCESS) {
        if (reported > count) reported = count;  // never past the records fetched
        // Each format becomes one line, such as (CL_RGBA, CL_UNORM_INT8) for the codes 0x10B5 and
        // 0x10D2.
        for (cl_uint i = 0; i < reported; ++i) {
            std::fputs("(", stdout);
            PrintName(kChannelOrderNames, 0x10B0, formats[i].image_channel_order);
            std::fputs(", ", stdout);
            PrintName(kChannelTypeNames, 0x10D0, formats[i].image_channel_data_type);
            std::fputs(")\n", stdout);
        }
    }
    // Redirected output is fully buffered, so without the flush the listing could appear late or
    // be lost if the process ends abnormally.
    std::fflush(stdout);
}
