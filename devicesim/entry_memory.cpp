// Memory objects: plain buffers and images, the Qualcomm ION host-pointer import with its P010
// image formats, the Arm dma-buf import. Retain, release, the other queries and samplers pass
// through (entry_pass_through.cpp).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "devicesim/entry_util.h"

using namespace devsim;

namespace {

// ---- Qualcomm ION host pointers ------------------------------------------------------------

constexpr cl_mem_flags kHostPtrFlags =
    CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;

bool valid_cache_policy(cl_uint p) {
    return p == CL_MEM_HOST_UNCACHED_QCOM || p == CL_MEM_HOST_WRITEBACK_QCOM ||
           p == CL_MEM_HOST_WRITETHROUGH_QCOM || p == CL_MEM_HOST_WRITE_COMBINING_QCOM ||
           p == CL_MEM_HOST_IOCOHERENT_QCOM;
}

std::string ion_text(const void* host_ptr) {
    auto* r = static_cast<const cl_mem_ion_host_ptr*>(host_ptr);
    return "{type=" + hex(r->ext_host_ptr.allocation_type) +
           ", policy=" + hex(r->ext_host_ptr.host_cache_policy) +
           ", fd=" + std::to_string(r->ion_filedesc) +
           ", hostptr=" + hex(reinterpret_cast<uintptr_t>(r->ion_hostptr)) + "}";
}

// A driver maps an imported descriptor for the GPU to write unless the object is read-only: a
// descriptor opened read-only or sealed against writing cannot be mapped that way.
bool descriptor_writable(int fd) {
    int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return false;
    int seals = fcntl(fd, F_GET_SEALS);  // fails (EINVAL) for files that cannot be sealed
    return seals < 0 || !(seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE));
}

// Turns CL_MEM_EXT_HOST_PTR_QCOM with an ION record into a CL_MEM_USE_HOST_PTR request over the
// record's host address. `bytes` is the memory the object covers, checked against the file.
cl_int resolve_ion(cl_mem_flags* flags, void** host_ptr, size_t bytes, cl_int size_error) {
    if (!(*flags & CL_MEM_EXT_HOST_PTR_QCOM)) return CL_SUCCESS;
    if (!traits().ion_host_ptr) return CL_INVALID_VALUE;  // not a flag of this runtime
    if ((*flags & kHostPtrFlags) != CL_MEM_USE_HOST_PTR) return CL_INVALID_VALUE;
    if (!*host_ptr) return CL_INVALID_HOST_PTR;
    auto* rec = static_cast<const cl_mem_ion_host_ptr*>(*host_ptr);
    if (rec->ext_host_ptr.allocation_type != CL_MEM_ION_HOST_PTR_QCOM) return CL_INVALID_VALUE;
    if (!valid_cache_policy(rec->ext_host_ptr.host_cache_policy)) return CL_INVALID_VALUE;
    if (!rec->ion_hostptr) return CL_INVALID_HOST_PTR;
    struct stat st;
    if (rec->ion_filedesc < 0 || fstat(rec->ion_filedesc, &st) != 0) return CL_INVALID_VALUE;
    if (st.st_size > 0 && bytes > static_cast<uint64_t>(st.st_size)) return size_error;
    if (!(*flags & CL_MEM_READ_ONLY) && !descriptor_writable(rec->ion_filedesc))
        return CL_INVALID_VALUE;
    *flags &= ~static_cast<cl_mem_flags>(CL_MEM_EXT_HOST_PTR_QCOM);
    *host_ptr = rec->ion_hostptr;
    return CL_SUCCESS;
}

// ---- P010 images ---------------------------------------------------------------------------
// The whole frame (luma rows, then interleaved chroma rows, 16-bit samples) is modelled as a
// CL_R / CL_UNORM_INT16 image of width x height*3/2 over the frame memory, the luma plane as a
// CL_R / CL_UNORM_INT16 width x height image, and the chroma plane as a CL_R / CL_UNORM_INT16
// width x height/2 image over the same memory (U at even, V at odd x: the host has no
// two-channel formats). Samples read as value/65535 (the 10-bit value sits in the high bits
// of each 16-bit sample).

constexpr cl_channel_order kP010 = 0x413C, kP010Y = 0x413D, kP010UV = 0x413E;
constexpr cl_channel_order kP010C = 0x414B, kP010CY = 0x414C, kP010CUV = 0x414D;
constexpr cl_channel_type kUnormInt10Qcom = 0x415D;

enum class P010Part { None, Frame, Luma, Chroma };

P010Part p010_part(cl_channel_order o) {
    if (!traits().p010_images) return P010Part::None;
    if (o == kP010 || o == kP010C) return P010Part::Frame;
    if (o == kP010Y || o == kP010CY) return P010Part::Luma;
    if (o == kP010UV || o == kP010CUV) return P010Part::Chroma;
    return P010Part::None;
}

struct P010Image {
    cl_image_format requested;
    size_t width, height;  // as requested
    char* base;            // frame memory (whole frame) or plane start
    size_t pitch;          // bytes per row
    void* owned;           // memory the emulator allocated for the frame, or null
    cl_mem parent;         // planes: the whole-frame image they hold on to
};

std::mutex g_p010_mutex;
std::unordered_map<cl_mem, P010Image>& p010_images() {
    static auto* m = new std::unordered_map<cl_mem, P010Image>;
    return *m;
}

bool p010_find(cl_mem m, P010Image* out) {
    std::lock_guard<std::mutex> lock(g_p010_mutex);
    auto it = p010_images().find(m);
    if (it == p010_images().end()) return false;
    *out = it->second;
    return true;
}

void CL_CALLBACK p010_destroyed(cl_mem m, void*) {
    P010Image img{};
    {
        std::lock_guard<std::mutex> lock(g_p010_mutex);
        auto it = p010_images().find(m);
        if (it == p010_images().end()) return;
        img = it->second;
        p010_images().erase(it);
    }
    std::free(img.owned);
    if (img.parent) host().clReleaseMemObject(img.parent);
}

cl_mem create_p010(cl_context ctx, cl_mem_flags flags, const cl_image_format* fmt,
                   const cl_image_desc* desc, void* host_ptr, P010Part part, cl_int* err,
                   std::string* model) {
    if (!desc || desc->image_type != CL_MEM_OBJECT_IMAGE2D) {
        *err = CL_INVALID_IMAGE_DESCRIPTOR;
        return nullptr;
    }
    if (fmt->image_channel_data_type != kUnormInt10Qcom) {
        *err = CL_IMAGE_FORMAT_NOT_SUPPORTED;
        return nullptr;
    }
    size_t w = desc->image_width, h = desc->image_height;
    if (w == 0 || h == 0 || (w & 1) || (h & 1)) {
        *err = CL_INVALID_IMAGE_SIZE;
        return nullptr;
    }
    P010Image info{*fmt, w, h, nullptr, 0, nullptr, nullptr};
    cl_image_format hf{CL_R, CL_UNORM_INT16};
    cl_image_desc hd{};
    hd.image_type = CL_MEM_OBJECT_IMAGE2D;
    cl_mem_flags access = flags & ~(kHostPtrFlags | CL_MEM_EXT_HOST_PTR_QCOM);
    if (part == P010Part::Frame) {
        if (desc->mem_object) {
            *err = CL_INVALID_IMAGE_DESCRIPTOR;
            return nullptr;
        }
        size_t pitch = desc->image_row_pitch ? desc->image_row_pitch : w * 2;
        if (pitch < w * 2 || (pitch & 1) || (desc->image_row_pitch && !host_ptr)) {
            *err = CL_INVALID_IMAGE_DESCRIPTOR;
            return nullptr;
        }
        size_t bytes = pitch * h * 3 / 2;
        *err = resolve_ion(&flags, &host_ptr, bytes, CL_INVALID_IMAGE_SIZE);
        if (*err != CL_SUCCESS) return nullptr;
        if (flags & CL_MEM_USE_HOST_PTR) {
            if (!host_ptr) {
                *err = CL_INVALID_HOST_PTR;
                return nullptr;
            }
            info.base = static_cast<char*>(host_ptr);
        } else {
            info.owned = std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096);
            if (!info.owned) {
                *err = CL_OUT_OF_HOST_MEMORY;
                return nullptr;
            }
            if ((flags & CL_MEM_COPY_HOST_PTR) && host_ptr)
                std::memcpy(info.owned, host_ptr, bytes);
            else
                std::memset(info.owned, 0, bytes);
            info.base = static_cast<char*>(info.owned);
        }
        info.pitch = pitch;
        hd.image_width = w;
        hd.image_height = h * 3 / 2;
    } else {
        P010Image parent{};
        if (!desc->mem_object || !p010_find(desc->mem_object, &parent) || parent.parent) {
            *err = CL_INVALID_IMAGE_DESCRIPTOR;
            return nullptr;
        }
        if (flags & (kHostPtrFlags | CL_MEM_EXT_HOST_PTR_QCOM) || host_ptr) {
            *err = CL_INVALID_VALUE;
            return nullptr;
        }
        info.pitch = parent.pitch;
        info.parent = desc->mem_object;
        if (part == P010Part::Luma) {
            info.base = parent.base;
            hd.image_width = parent.width;
            hd.image_height = parent.height;
        } else {
            info.base = parent.base + parent.pitch * parent.height;
            hd.image_width = parent.width;
            hd.image_height = parent.height / 2;
        }
    }
    hd.image_row_pitch = info.pitch;
    *model = std::string("CL_R/CL_UNORM_INT16 ") + std::to_string(hd.image_width) + "x" +
             std::to_string(hd.image_height);
    cl_mem m = host().clCreateImage(ctx, access | CL_MEM_USE_HOST_PTR, &hf, &hd, info.base, err);
    if (!m) {
        std::free(info.owned);
        return nullptr;
    }
    if (info.parent) host().clRetainMemObject(info.parent);
    {
        std::lock_guard<std::mutex> lock(g_p010_mutex);
        p010_images()[m] = info;
    }
    host().clSetMemObjectDestructorCallback(m, p010_destroyed, nullptr);
    return m;
}

// ---- Arm dma-buf import --------------------------------------------------------------------

std::atomic<int> g_import_mappings{0};

// Mappings of imported dma-bufs, kept for reuse: a camera imports the same few buffers every
// frame, and a fresh mapping per import costs the host a mapping and a page fault per 4 KiB page
// every frame (several milliseconds for a 12 MP frame), which a phone's GPU driver does not pay.
// A mapping whose buffers are all released is parked (kParked at most, the oldest unmapped
// first); an import of the same file with a size within it takes it back. The parked mapping
// holds the file open, so its identity (device, inode) cannot be reused by another file.
struct Mapping {
    dev_t dev;
    ino_t ino;
    void* addr;
    size_t size;
    int users;
};
constexpr size_t kParked = 8;
std::mutex g_mapping_mutex;
std::vector<Mapping*>& mappings() {  // in use first-come, parked ones oldest first
    static auto* v = new std::vector<Mapping*>;
    return *v;
}

Mapping* take_mapping(const struct stat& st, size_t size, int fd) {
    std::lock_guard<std::mutex> lock(g_mapping_mutex);
    for (Mapping* m : mappings()) {
        if (m->dev == st.st_dev && m->ino == st.st_ino && m->size >= size) {
            ++m->users;
            return m;
        }
    }
    void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) return nullptr;
    auto* m = new Mapping{st.st_dev, st.st_ino, addr, size, 1};
    mappings().push_back(m);
    return m;
}

void give_back(Mapping* m) {
    std::lock_guard<std::mutex> lock(g_mapping_mutex);
    auto& all = mappings();
    if (--m->users > 0) return;
    all.erase(std::find(all.begin(), all.end(), m));
    all.push_back(m);  // now the newest parked one
    size_t parked = 0;
    for (Mapping* p : all) parked += p->users == 0;
    for (auto it = all.begin(); parked > kParked && it != all.end();) {
        if ((*it)->users == 0) {
            munmap((*it)->addr, (*it)->size);
            delete *it;
            it = all.erase(it);
            --parked;
        } else {
            ++it;
        }
    }
}

void CL_CALLBACK unmap_import(cl_mem, void* user) {
    give_back(static_cast<Mapping*>(user));
    g_import_mappings.fetch_sub(1);
}

std::string props_text(const cl_import_properties_arm* p) {
    if (!p) return "null";
    std::string t = "{";
    for (int i = 0; p[i] && i < 32; i += 2) {
        if (i) t += ",";
        t += hex(static_cast<uint64_t>(p[i])) + ":" + hex(static_cast<uint64_t>(p[i + 1]));
    }
    return t + "}";
}

cl_mem import_arm(cl_context context, cl_mem_flags flags,
                  const cl_import_properties_arm* properties, void* memory, size_t size,
                  cl_int* err, std::string* note) {
    cl_import_properties_arm type = CL_IMPORT_TYPE_HOST_ARM;
    bool type_seen = false;
    for (const cl_import_properties_arm* p = properties; p && *p; p += 2) {
        if (p[0] == CL_IMPORT_TYPE_ARM && !type_seen &&
            (p[1] == CL_IMPORT_TYPE_HOST_ARM || p[1] == CL_IMPORT_TYPE_DMA_BUF_ARM)) {
            type = p[1];
            type_seen = true;
        } else if (p[0] == CL_IMPORT_DMA_BUF_DATA_CONSISTENCY_WITH_HOST_ARM) {
            // coherent on this runtime either way
        } else {
            *err = CL_INVALID_PROPERTY;
            return nullptr;
        }
    }
    if ((flags & (kHostPtrFlags | CL_MEM_EXT_HOST_PTR_QCOM)) || !memory || size == 0) {
        *err = CL_INVALID_VALUE;
        return nullptr;
    }
    if (type == CL_IMPORT_TYPE_HOST_ARM) {
        *note = "host";
        if (size == CL_IMPORT_MEMORY_WHOLE_ALLOCATION_ARM) {
            *err = CL_INVALID_VALUE;
            return nullptr;
        }
        return host().clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR, size, memory, err);
    }
    int fd = *static_cast<const int*>(memory);
    *note = "dma_buf fd=" + std::to_string(fd);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *err = CL_INVALID_VALUE;
        return nullptr;
    }
    if (size == CL_IMPORT_MEMORY_WHOLE_ALLOCATION_ARM) size = static_cast<size_t>(st.st_size);
    if (size == 0 || size > static_cast<uint64_t>(st.st_size)) {
        *err = CL_INVALID_VALUE;
        return nullptr;
    }
    Mapping* mapping = take_mapping(st, size, fd);
    if (!mapping) {
        *err = errno == ENOMEM ? CL_OUT_OF_HOST_MEMORY : CL_INVALID_VALUE;
        return nullptr;
    }
    void* addr = mapping->addr;
    cl_mem m = host().clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR, size, addr, err);
    if (!m) {
        give_back(mapping);
        return nullptr;
    }
    g_import_mappings.fetch_add(1);
    if (host().clSetMemObjectDestructorCallback(m, unmap_import, mapping) != CL_SUCCESS) {
        // Cannot happen for a buffer just created; keep the mapping rather than risk a dangling
        // one.
        g_import_mappings.fetch_sub(1);
    }
    *note += " map=" + hex(reinterpret_cast<uintptr_t>(addr));
    return m;
}

size_t element_size(const cl_image_format* f) {
    size_t channels;
    switch (f->image_channel_order) {
        case CL_R:
        case CL_A:
        case CL_INTENSITY:
        case CL_LUMINANCE:
        case CL_DEPTH:
        case CL_Rx:
            channels = 1;
            break;
        case CL_RG:
        case CL_RA:
        case CL_RGx:
            channels = 2;
            break;
        case CL_RGB:
        case CL_RGBx:
            channels = 3;
            break;
        case CL_RGBA:
        case CL_BGRA:
        case CL_ARGB:
        case CL_sRGBA:
        case CL_sBGRA:
        case CL_ABGR:
            channels = 4;
            break;
        default:
            channels = 0;
    }
    switch (f->image_channel_data_type) {
        case CL_SNORM_INT8:
        case CL_UNORM_INT8:
        case CL_SIGNED_INT8:
        case CL_UNSIGNED_INT8:
            return channels;
        case CL_SNORM_INT16:
        case CL_UNORM_INT16:
        case CL_SIGNED_INT16:
        case CL_UNSIGNED_INT16:
        case CL_HALF_FLOAT:
            return channels * 2;
        case CL_SIGNED_INT32:
        case CL_UNSIGNED_INT32:
        case CL_FLOAT:
            return channels * 4;
        case CL_UNORM_SHORT_565:
        case CL_UNORM_SHORT_555:
            return 2;
        case CL_UNORM_INT_101010:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

namespace devsim {
int import_mappings() {
    return g_import_mappings.load();
}
}  // namespace devsim

// The Arm import, handed out by clGetExtensionFunctionAddress in the Mali profile.
extern "C" cl_mem CL_API_CALL devsim_clImportMemoryARM(cl_context context, cl_mem_flags flags,
                                                       const cl_import_properties_arm* properties,
                                                       void* memory, size_t size,
                                                       cl_int* errcode_ret) {
    std::string note;
    auto args = [&](Line& L) {
        L.h("context", context)
            .x("flags", flags)
            .s("properties", props_text(properties))
            .p("memory", memory)
            .u("size", size);
        if (!note.empty()) L.raw(note);
    };
    cl_int err;
    cl_mem m = nullptr;
    cl_int injected = fault("clImportMemoryARM");
    if (injected)
        err = injected;
    else if (cl_int nh = no_host())
        err = nh;
    else
        m = import_arm(context, flags, properties, memory, size, &err, &note);
    if (!m && err == CL_SUCCESS) err = CL_INVALID_VALUE;
    reg_add(m, kMem, note.c_str());
    if (errcode_ret) *errcode_ret = err;
    DEVSIM_TRACE_CREATED("clImportMemoryARM", args, injected, m, err);
    return m;
}

extern "C" {

CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                               void* host_ptr, cl_int* errcode_ret) {
    std::string ion;
    auto args = [&](Line& L) {
        L.h("context", context).x("flags", flags).u("size", size);
        if (ion.empty())
            L.p("host_ptr", host_ptr);
        else
            L.s("ion", ion);
    };
    if (tracing() && (flags & CL_MEM_EXT_HOST_PTR_QCOM) && host_ptr) ion = ion_text(host_ptr);
    cl_int err;
    cl_mem m = nullptr;
    cl_int injected = fault("clCreateBuffer");
    if (injected) {
        err = injected;
    } else if (cl_int nh = no_host()) {
        err = nh;
    } else {
        void* ptr = host_ptr;
        cl_mem_flags fl = flags;
        err = resolve_ion(&fl, &ptr, size, CL_INVALID_BUFFER_SIZE);
        if (err == CL_SUCCESS) m = host().clCreateBuffer(context, fl, size, ptr, &err);
    }
    reg_add(m, kMem);
    if (errcode_ret) *errcode_ret = err;
    DEVSIM_TRACE_CREATED("clCreateBuffer", args, injected, m, err);
    return m;
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags,
                                              const cl_image_format* image_format,
                                              const cl_image_desc* image_desc, void* host_ptr,
                                              cl_int* errcode_ret) {
    std::string ion, model;
    auto args = [&](Line& L) {
        L.h("context", context).x("flags", flags);
        if (image_format)
            L.x("order", image_format->image_channel_order)
                .x("type", image_format->image_channel_data_type);
        if (image_desc) {
            L.x("image_type", image_desc->image_type)
                .u("width", image_desc->image_width)
                .u("height", image_desc->image_height);
            if (image_desc->image_depth) L.u("depth", image_desc->image_depth);
            if (image_desc->image_array_size) L.u("array_size", image_desc->image_array_size);
            if (image_desc->image_row_pitch) L.u("row_pitch", image_desc->image_row_pitch);
            if (image_desc->mem_object) L.h("mem_object", image_desc->mem_object);
        }
        if (ion.empty())
            L.p("host_ptr", host_ptr);
        else
            L.s("ion", ion);
        if (!model.empty()) L.s("model", model);
    };
    if (tracing() && (flags & CL_MEM_EXT_HOST_PTR_QCOM) && host_ptr) ion = ion_text(host_ptr);
    cl_int err;
    cl_mem m = nullptr;
    P010Part part = image_format ? p010_part(image_format->image_channel_order) : P010Part::None;
    cl_int injected = fault("clCreateImage");
    if (injected) {
        err = injected;
    } else if (cl_int nh = no_host()) {
        err = nh;
    } else if (part != P010Part::None) {
        m = create_p010(context, flags, image_format, image_desc, host_ptr, part, &err, &model);
    } else {
        void* ptr = host_ptr;
        cl_mem_flags fl = flags;
        size_t bytes = 0;
        if ((flags & CL_MEM_EXT_HOST_PTR_QCOM) && image_format && image_desc) {
            size_t rows = image_desc->image_height ? image_desc->image_height : 1;
            size_t pitch = image_desc->image_row_pitch
                               ? image_desc->image_row_pitch
                               : image_desc->image_width * element_size(image_format);
            bytes = pitch * rows * (image_desc->image_depth ? image_desc->image_depth : 1);
        }
        err = resolve_ion(&fl, &ptr, bytes, CL_INVALID_IMAGE_SIZE);
        if (err == CL_SUCCESS)
            m = host().clCreateImage(context, fl, image_format, image_desc, ptr, &err);
    }
    reg_add(m, kImage);
    if (errcode_ret) *errcode_ret = err;
    DEVSIM_TRACE_CREATED("clCreateImage", args, injected, m, err);
    return m;
}

CL_API_ENTRY cl_int CL_API_CALL clGetImageInfo(cl_mem image, cl_image_info param_name,
                                               size_t param_value_size, void* param_value,
                                               size_t* param_value_size_ret) {
    auto args = [&](Line& L) {
        L.h("image", image).x("param", param_name).u("size", param_value_size);
    };
    DEVSIM_FAULT_STATUS("clGetImageInfo", args);
    cl_int st = no_host();
    P010Image p{};
    if (!st &&
        (param_name == CL_IMAGE_FORMAT || param_name == CL_IMAGE_WIDTH ||
         param_name == CL_IMAGE_HEIGHT) &&
        p010_find(image, &p)) {
        // A P010 image answers with the format and size it was created with.
        if (param_name == CL_IMAGE_FORMAT)
            st = info_return(&p.requested, sizeof p.requested, param_value_size, param_value,
                             param_value_size_ret);
        else if (param_name == CL_IMAGE_WIDTH)
            st = info_return(&p.width, sizeof p.width, param_value_size, param_value,
                             param_value_size_ret);
        else
            st = info_return(&p.height, sizeof p.height, param_value_size, param_value,
                             param_value_size_ret);
    } else if (!st) {
        st = host().clGetImageInfo(image, param_name, param_value_size, param_value,
                                   param_value_size_ret);
    }
    DEVSIM_TRACE_STATUS("clGetImageInfo", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceImageInfoQCOM(cl_device_id device, size_t image_width,
                                                         size_t image_height,
                                                         const cl_image_format* image_format,
                                                         cl_image_pitch_info_qcom param_name,
                                                         size_t param_value_size, void* param_value,
                                                         size_t* param_value_size_ret) {
    auto args = [&](Line& L) {
        L.h("device", device).u("width", image_width).u("height", image_height);
        if (image_format)
            L.x("order", image_format->image_channel_order)
                .x("type", image_format->image_channel_data_type);
        L.x("param", param_name);
    };
    DEVSIM_FAULT_STATUS("clGetDeviceImageInfoQCOM", args);
    cl_int st = no_host();
    if (!st && !traits().qcom_image_info) st = CL_INVALID_OPERATION;
    cl_device_type type = 0;
    if (!st) st = host().clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
    if (!st && !image_format) st = CL_INVALID_VALUE;
    if (!st) {
        // Tightly packed rows, as the images of this runtime are laid out.
        P010Part part = p010_part(image_format->image_channel_order);
        size_t elem = part != P010Part::None ? 2 : element_size(image_format);
        size_t rows = part == P010Part::Frame ? image_height * 3 / 2 : image_height;
        // Pitches and the element size are size_t, as clGetImageInfo gives them; alignments
        // cl_uint.
        size_t v = 0;
        cl_uint align = static_cast<cl_uint>(elem);
        if (elem == 0)
            st = CL_IMAGE_FORMAT_NOT_SUPPORTED;
        else if (param_name == CL_IMAGE_ROW_PITCH)
            v = image_width * elem;
        else if (param_name == CL_IMAGE_SLICE_PITCH)
            v = image_width * elem * rows;
        else if (param_name == CL_IMAGE_ELEMENT_SIZE)
            v = elem;
        else if (param_name != CL_IMAGE_ROW_ALIGNMENT_QCOM &&
                 param_name != CL_IMAGE_SLICE_ALIGNMENT_QCOM)
            st = CL_INVALID_VALUE;
        if (!st && (param_name == CL_IMAGE_ROW_ALIGNMENT_QCOM ||
                    param_name == CL_IMAGE_SLICE_ALIGNMENT_QCOM))
            st = info_return(&align, sizeof align, param_value_size, param_value,
                             param_value_size_ret);
        else if (!st)
            st = info_return(&v, sizeof v, param_value_size, param_value, param_value_size_ret);
    }
    DEVSIM_TRACE_STATUS("clGetDeviceImageInfoQCOM", args, st);
    return st;
}

}  // extern "C"

// Live dma-buf mappings made by the Arm import (control API).
extern "C" __attribute__((visibility("default"))) int devsim_api_import_mappings(void) {
    return devsim::import_mappings();
}
