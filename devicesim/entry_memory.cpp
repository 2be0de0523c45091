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

using namespace devicesim;

namespace {

// ---- Qualcomm ION host pointers ------------------------------------------------------------

constexpr cl_mem_flags kHostPtrFlags =
    CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;

// ResolveIon turns a policy outside this list into CL_INVALID_VALUE. The policy is only checked
// and traced; it does not change how the memory is used.
bool ValidCachePolicy(cl_uint p) {
    return p == CL_MEM_HOST_UNCACHED_QCOM || p == CL_MEM_HOST_WRITEBACK_QCOM ||
           p == CL_MEM_HOST_WRITETHROUGH_QCOM || p == CL_MEM_HOST_WRITE_COMBINING_QCOM ||
           p == CL_MEM_HOST_IOCOHERENT_QCOM;
}

// Reads the record without checking it, so callers first make sure that the ION flag is set and
// the pointer is not null.
std::string IonText(const void* hostPtr) {
    auto* r = static_cast<const cl_mem_ion_host_ptr*>(hostPtr);
    return "{type=" + Hex(r->ext_host_ptr.allocation_type) +
           ", policy=" + Hex(r->ext_host_ptr.host_cache_policy) +
           ", fd=" + std::to_string(r->ion_filedesc) +
           ", hostptr=" + Hex(reinterpret_cast<uintptr_t>(r->ion_hostptr)) + "}";
}

// A driver maps an imported descriptor for the GPU to write unless the object is read-only: a
// descriptor opened read-only or sealed against writing cannot be mapped that way.
bool DescriptorWritable(int fd) {
    // O_RDONLY is zero on Linux, so it cannot be tested as a bit: the access mode has to be masked
    // out and compared.
    int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return false;
    int seals = fcntl(fd, F_GET_SEALS);  // fails (EINVAL) for files that cannot be sealed
    // A failed query returns -1, which has every bit set; without the sign test a file that cannot
    // be sealed would look sealed against writing.
    return seals < 0 || !(seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE));
}

// Turns CL_MEM_EXT_HOST_PTR_QCOM with an ION record into a CL_MEM_USE_HOST_PTR request over the
// record's host address. `bytes` is the memory the object covers, checked against the file.
cl_int ResolveIon(cl_mem_flags* flags, void** hostPtr, size_t bytes, cl_int sizeError) {
    // A request without the flag passes unchanged, so the creators can call this for ordinary
    // objects too.
    if (!(*flags & CL_MEM_EXT_HOST_PTR_QCOM)) return CL_SUCCESS;
    if (!Traits().ionHostPtr) return CL_INVALID_VALUE;  // not a flag of this runtime
    // Exactly CL_MEM_USE_HOST_PTR must accompany the flag; no host-pointer flag, or one of the
    // other two added to it, is refused.
    if ((*flags & kHostPtrFlags) != CL_MEM_USE_HOST_PTR) return CL_INVALID_VALUE;
    if (!*hostPtr) return CL_INVALID_HOST_PTR;
    // The allocation type in the leading header tells which record this is, so it is checked
    // before the ION fields behind it are read.
    auto* rec = static_cast<const cl_mem_ion_host_ptr*>(*hostPtr);
    if (rec->ext_host_ptr.allocation_type != CL_MEM_ION_HOST_PTR_QCOM) return CL_INVALID_VALUE;
    if (!ValidCachePolicy(rec->ext_host_ptr.host_cache_policy)) return CL_INVALID_VALUE;
    if (!rec->ion_hostptr) return CL_INVALID_HOST_PTR;
    struct stat st;
    if (rec->ion_filedesc < 0 || fstat(rec->ion_filedesc, &st) != 0) return CL_INVALID_VALUE;
    // A descriptor that reports size 0 skips the check. Otherwise 4096 bytes over a 2048-byte file
    // fail with the caller's own code: a buffer size error for clCreateBuffer, an image size error
    // for images.
    if (st.st_size > 0 && bytes > static_cast<uint64_t>(st.st_size)) return sizeError;
    // Flags without an access bit mean read-write in OpenCL, so only an explicit CL_MEM_READ_ONLY
    // lifts the need for a writable descriptor.
    if (!(*flags & CL_MEM_READ_ONLY) && !DescriptorWritable(rec->ion_filedesc))
        return CL_INVALID_VALUE;
    *flags &= ~static_cast<cl_mem_flags>(CL_MEM_EXT_HOST_PTR_QCOM);
    *hostPtr = rec->ion_hostptr;
    // Flags and pointer are rewritten only after the last check, so a refused request leaves the
    // caller's copies as they were.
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
// P010PartOf treats these three like the three above; which set was used survives in
// P010Image::requested, for clGetImageInfo to report.
constexpr cl_channel_order kP010C = 0x414B, kP010CY = 0x414C, kP010CUV = 0x414D;
constexpr cl_channel_type kUnormInt10Qcom = 0x415D;

// Which part of a frame a channel order stands for. None sends clCreateImage down the ordinary
// image path.
enum class P010Part { None, Frame, Luma, Chroma };

// In a profile without P010 images these orders count as None too, so the host gets the request
// unchanged and gives its own answer.
P010Part P010PartOf(cl_channel_order o) {
    if (!Traits().p010Images) return P010Part::None;
    if (o == kP010 || o == kP010C) return P010Part::Frame;
    if (o == kP010Y || o == kP010CY) return P010Part::Luma;
    if (o == kP010UV || o == kP010CUV) return P010Part::Chroma;
    return P010Part::None;
}

// What the emulator must remember about a P010 image because the host only knows the 16-bit model,
// keyed by the host's handle. At most one of `owned` and `parent` is set; both are null for a
// frame over the caller's memory.
struct P010Image {
    cl_image_format requested;
    size_t width, height;  // as requested
    char* base;            // frame memory (whole frame) or plane start
    size_t pitch;          // bytes per row
    void* owned;           // memory the emulator allocated for the frame, or null
    cl_mem parent;         // planes: the whole-frame image they hold on to
};

// Guards the map below. It is held for lookups and edits only, never across a host call, because a
// host release can run P010Destroyed.
std::mutex gP010Mutex;
// The map is allocated once and never freed, so a destructor callback that runs while the process
// exits still finds it intact.
std::unordered_map<cl_mem, P010Image>& P010Images() {
    static auto* m = new std::unordered_map<cl_mem, P010Image>;
    return *m;
}

// Hands out a copy, because another thread may erase the entry as soon as the lock is gone. On a
// miss `out` is left untouched.
bool P010Find(cl_mem m, P010Image* out) {
    std::lock_guard<std::mutex> lock(gP010Mutex);
    auto it = P010Images().find(m);
    if (it == P010Images().end()) return false;
    *out = it->second;
    return true;
}

// Undoes what CreateP010 set up, once the host has finished with the image: the entry, the
// allocated frame memory and the plane's hold on its frame.
void CL_CALLBACK P010Destroyed(cl_mem m, void*) {
    P010Image img{};
    {
        // The lock must end before the parent is released below: that release may destroy the
        // frame and enter this callback again on the same thread, and std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(gP010Mutex);
        auto it = P010Images().find(m);
        if (it == P010Images().end()) return;
        img = it->second;
        P010Images().erase(it);
    }
    // The host used this memory in place for the image's whole life, so it cannot be freed
    // earlier. For planes and caller-owned frames the pointer is null and free does nothing.
    std::free(img.owned);
    // Drops the reference CreateP010 took. It goes straight to the host, so the registry's count
    // of the application's references is not touched.
    if (img.parent) host().clReleaseMemObject(img.parent);
}

// Builds the host image that models a P010 frame or one of its planes. A frame gets memory from
// the caller, an ION record or a fresh allocation; a plane is a second image over its frame's
// memory. In each case the host sees CL_MEM_USE_HOST_PTR over `info.base`. `model` receives the
// host format and size for the trace.
cl_mem CreateP010(cl_context ctx, cl_mem_flags flags, const cl_image_format* fmt,
                  const cl_image_desc* desc, void* hostPtr, P010Part part, cl_int* err,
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
    // Chroma has half the rows and U/V pairs across, so odd sizes have no layout: 1081 rows would
    // need 540.5 chroma rows.
    if (w == 0 || h == 0 || (w & 1) || (h & 1)) {
        *err = CL_INVALID_IMAGE_SIZE;
        return nullptr;
    }
    // `owned` and `parent` start null, so the failure path can free `owned` whichever branch ran.
    P010Image info{*fmt, w, h, nullptr, 0, nullptr, nullptr};
    cl_image_format hf{CL_R, CL_UNORM_INT16};
    cl_image_desc hd{};
    hd.image_type = CL_MEM_OBJECT_IMAGE2D;
    // Keeps the access bits but drops the host-pointer flags, which are settled here and replaced
    // by CL_MEM_USE_HOST_PTR at creation.
    cl_mem_flags access = flags & ~(kHostPtrFlags | CL_MEM_EXT_HOST_PTR_QCOM);
    if (part == P010Part::Frame) {
        if (desc->mem_object) {
            *err = CL_INVALID_IMAGE_DESCRIPTOR;
            return nullptr;
        }
        // A sample takes two bytes, so a 1920-wide frame without an explicit pitch gets rows of
        // 3840 bytes.
        size_t pitch = desc->image_row_pitch ? desc->image_row_pitch : w * 2;
        // An explicit pitch describes memory the caller already has, hence the need for a host
        // pointer; an odd pitch would split 16-bit samples between rows.
        if (pitch < w * 2 || (pitch & 1) || (desc->image_row_pitch && !hostPtr)) {
            *err = CL_INVALID_IMAGE_DESCRIPTOR;
            return nullptr;
        }
        // Luma and chroma together: a pitch of 3840 and 1080 rows give 3840 * 1080 * 3 / 2 =
        // 6220800 bytes, the amount an imported descriptor must cover.
        size_t bytes = pitch * h * 3 / 2;
        *err = ResolveIon(&flags, &hostPtr, bytes, CL_INVALID_IMAGE_SIZE);
        if (*err != CL_SUCCESS) return nullptr;
        // ResolveIon has already turned an ION request into this flag with the record's address,
        // so this branch serves both kinds of caller memory.
        if (flags & CL_MEM_USE_HOST_PTR) {
            if (!hostPtr) {
                *err = CL_INVALID_HOST_PTR;
                return nullptr;
            }
            info.base = static_cast<char*>(hostPtr);
        } else {
            // aligned_alloc wants a size that is a multiple of the alignment, so 6220800 bytes are
            // rounded up to 1519 pages, 6221824 bytes.
            info.owned = std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096);
            if (!info.owned) {
                *err = CL_OUT_OF_HOST_MEMORY;
                return nullptr;
            }
            if ((flags & CL_MEM_COPY_HOST_PTR) && hostPtr)
                std::memcpy(info.owned, hostPtr, bytes);
            else
                std::memset(info.owned, 0, bytes);
            info.base = static_cast<char*>(info.owned);
        }
        info.pitch = pitch;
        hd.image_width = w;
        hd.image_height = h * 3 / 2;
    } else {
        P010Image parent{};
        // The parent must be a whole P010 frame: an ordinary image is not in the map, and an entry
        // that has a parent is itself a plane.
        if (!desc->mem_object || !P010Find(desc->mem_object, &parent) || parent.parent) {
            *err = CL_INVALID_IMAGE_DESCRIPTOR;
            return nullptr;
        }
        // A plane lives in its frame's memory, so asking for other host memory at the same time is
        // refused.
        if (flags & (kHostPtrFlags | CL_MEM_EXT_HOST_PTR_QCOM) || hostPtr) {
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
            // Chroma follows the last luma row: with a pitch of 3840 and 1080 rows it starts
            // 4147200 bytes into the frame and has 540 rows.
            info.base = parent.base + parent.pitch * parent.height;
            hd.image_width = parent.width;
            hd.image_height = parent.height / 2;
        }
    }
    // The pitch is passed on explicitly so that frame and planes step through padded rows alike.
    hd.image_row_pitch = info.pitch;
    *model = std::string("CL_R/CL_UNORM_INT16 ") + std::to_string(hd.image_width) + "x" +
             std::to_string(hd.image_height);
    cl_mem m = host().clCreateImage(ctx, access | CL_MEM_USE_HOST_PTR, &hf, &hd, info.base, err);
    // Only the frame memory needs undoing here, since the parent is not retained until the host
    // image exists.
    if (!m) {
        std::free(info.owned);
        return nullptr;
    }
    // The plane points into the frame's memory; this reference keeps that memory valid after the
    // application releases the frame, until P010Destroyed drops it.
    if (info.parent) host().clRetainMemObject(info.parent);
    {
        // The entry has to be stored before the callback is registered: P010Destroyed does nothing
        // for an unknown handle, and the frame memory or parent reference would then leak.
        std::lock_guard<std::mutex> lock(gP010Mutex);
        P010Images()[m] = info;
    }
    host().clSetMemObjectDestructorCallback(m, P010Destroyed, nullptr);
    return m;
}

// ---- Arm dma-buf import --------------------------------------------------------------------

std::atomic<int> gImportMappings{0};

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
    // Length given to mmap, needed again by munmap; a later import fits only if it asks for no
    // more than this.
    size_t size;
    // Imports now relying on the mapping; zero means parked.
    int users;
};
constexpr size_t kParked = 8;
// Guards the list and the `users` counts in it.
std::mutex gMappingMutex;
std::vector<Mapping*>& LiveMappings() {  // in use first-come, parked ones oldest first
    static auto* v = new std::vector<Mapping*>;
    return *v;
}

// Finds a mapping of the same file, or makes one, and counts the caller as a user. Files are
// compared by device and inode, since the same buffer may arrive under another descriptor number.
// An 8 MiB mapping serves a 4 MiB import, but the reverse adds a second, larger mapping next to
// the first.
Mapping* TakeMapping(const struct stat& st, size_t size, int fd) {
    std::lock_guard<std::mutex> lock(gMappingMutex);
    for (Mapping* m : LiveMappings()) {
        if (m->dev == st.st_dev && m->ino == st.st_ino && m->size >= size) {
            // This also revives a parked mapping: going from 0 to 1 takes it out of the parked
            // count without moving it in the list.
            ++m->users;
            return m;
        }
    }
    // Mapping under the lock keeps two simultaneous first imports of a file from each making one.
    // The mapping is always writable, so a descriptor opened read-only fails here, and ImportArm
    // reads errno for the reason.
    void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) return nullptr;
    auto* m = new Mapping{st.st_dev, st.st_ino, addr, size, 1};
    LiveMappings().push_back(m);
    return m;
}

// Ends one import's use. The last user's return parks the mapping and may push the oldest parked
// one out.
void GiveBack(Mapping* m) {
    std::lock_guard<std::mutex> lock(gMappingMutex);
    auto& all = LiveMappings();
    if (--m->users > 0) return;
    // A mapping stays listed until it is unmapped, and that happens only at zero users, so the
    // search finds it. Moving it to the end keeps parked mappings ordered by when they were
    // parked.
    all.erase(std::find(all.begin(), all.end(), m));
    all.push_back(m);  // now the newest parked one
    size_t parked = 0;
    for (Mapping* p : all) parked += p->users == 0;
    // Walks from the oldest and skips mappings in use. When a ninth mapping is parked, the first
    // parked one found is unmapped and the count is back at eight.
    for (auto it = all.begin(); parked > kParked && it != all.end();) {
        if ((*it)->users == 0) {
            munmap((*it)->addr, (*it)->size);
            delete *it;
            // erase gives the next position, which is why the loop header does not advance.
            it = all.erase(it);
            --parked;
        } else {
            ++it;
        }
    }
}

// Runs when the host destroys the buffer, so nothing reads through the mapping on that buffer's
// behalf any more.
void CL_CALLBACK UnmapImport(cl_mem, void* user) {
    GiveBack(static_cast<Mapping*>(user));
    gImportMappings.fetch_sub(1);
}

// The list is key and value pairs ended by a zero key; at most 16 pairs are written.
std::string PropsText(const cl_import_properties_arm* p) {
    if (!p) return "null";
    std::string t = "{";
    for (int i = 0; p[i] && i < 32; i += 2) {
        if (i) t += ",";
        t += Hex(static_cast<uint64_t>(p[i])) + ":" + Hex(static_cast<uint64_t>(p[i + 1]));
    }
    return t + "}";
}

// Checks the property list, then wraps the caller's host memory, or a dma-buf mapping shared
// through TakeMapping, in a host buffer. `note` tells the trace which way was taken.
cl_mem ImportArm(cl_context context, cl_mem_flags flags, const cl_import_properties_arm* properties,
                 void* memory, size_t size, cl_int* err, std::string* note) {
    // Without a type property, `memory` is taken as a plain host address.
    cl_import_properties_arm type = CL_IMPORT_TYPE_HOST_ARM;
    bool typeSeen = false;
    for (const cl_import_properties_arm* p = properties; p && *p; p += 2) {
        // A second type property, or a type other than these two, falls through to the property
        // error below.
        if (p[0] == CL_IMPORT_TYPE_ARM && !typeSeen &&
            (p[1] == CL_IMPORT_TYPE_HOST_ARM || p[1] == CL_IMPORT_TYPE_DMA_BUF_ARM)) {
            type = p[1];
            typeSeen = true;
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
        // A bare address carries no length, so "whole allocation" can only be resolved for a
        // dma-buf.
        if (size == CL_IMPORT_MEMORY_WHOLE_ALLOCATION_ARM) {
            *err = CL_INVALID_VALUE;
            return nullptr;
        }
        // The caller's memory is used in place and stays the caller's, so no mapping or callback
        // is involved.
        return host().clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR, size, memory, err);
    }
    // For a dma-buf, `memory` points to an int holding the descriptor, not to the data.
    int fd = *static_cast<const int*>(memory);
    *note = "dma_buf fd=" + std::to_string(fd);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *err = CL_INVALID_VALUE;
        return nullptr;
    }
    // Must precede the range check, which would refuse the marker value as larger than the file.
    // An empty file yields 0 and is refused there.
    if (size == CL_IMPORT_MEMORY_WHOLE_ALLOCATION_ARM) size = static_cast<size_t>(st.st_size);
    if (size == 0 || size > static_cast<uint64_t>(st.st_size)) {
        *err = CL_INVALID_VALUE;
        return nullptr;
    }
    Mapping* mapping = TakeMapping(st, size, fd);
    if (!mapping) {
        *err = errno == ENOMEM ? CL_OUT_OF_HOST_MEMORY : CL_INVALID_VALUE;
        return nullptr;
    }
    void* addr = mapping->addr;
    cl_mem m = host().clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR, size, addr, err);
    if (!m) {
        // Without a buffer no callback will ever run, so the use taken above is returned here.
        GiveBack(mapping);
        return nullptr;
    }
    // Counts buffers rather than mmap calls: two buffers over one reused mapping add 2, and a
    // parked mapping adds nothing.
    gImportMappings.fetch_add(1);
    if (host().clSetMemObjectDestructorCallback(m, UnmapImport, mapping) != CL_SUCCESS) {
        // Cannot happen for a buffer just created; keep the mapping rather than risk a dangling
        // one.
        gImportMappings.fetch_sub(1);
    }
    *note += " map=" + Hex(reinterpret_cast<uintptr_t>(addr));
    return m;
}

// Bytes per pixel, or 0 for a type it does not know: CL_RGBA with CL_HALF_FLOAT gives 4 * 2 = 8.
size_t ElementSize(const cl_image_format* f) {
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
            // Makes the products below 0, so an unknown order also reads as unsupported for the
            // per-channel types.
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
        // Packed types hold the whole pixel in one word, so the channel count plays no part.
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

namespace devicesim {
int ImportMappings() {
    return gImportMappings.load();
}
}  // namespace devicesim

// The Arm import, handed out by clGetExtensionFunctionAddress in the Mali profile.
extern "C" cl_mem CL_API_CALL devsim_clImportMemoryARM(cl_context context, cl_mem_flags flags,
                                                       const cl_import_properties_arm* properties,
                                                       void* memory, size_t size,
                                                       cl_int* errcodeRet) {
    // Captured by reference: ImportArm fills it before the trace line is built at the end.
    std::string note;
    auto args = [&](Line& L) {
        L.h("context", context)
            .x("flags", flags)
            .s("properties", PropsText(properties))
            .p("memory", memory)
            .u("size", size);
        if (!note.empty()) L.raw(note);
    };
    cl_int err;
    cl_mem m = nullptr;
    // An armed fault is looked at first, so it takes effect even without a host and before any
    // mapping is made.
    cl_int injected = fault("clImportMemoryARM");
    if (injected)
        err = injected;
    else if (cl_int nh = NoHost())
        err = nh;
    else
        m = ImportArm(context, flags, properties, memory, size, &err, &note);
    // Keeps a null handle from ever being returned together with CL_SUCCESS.
    if (!m && err == CL_SUCCESS) err = CL_INVALID_VALUE;
    RegAdd(m, kMem, note.c_str());
    if (errcodeRet) *errcodeRet = err;
    DEVSIM_TRACE_CREATED("clImportMemoryARM", args, injected, m, err);
    return m;
}

extern "C" {

CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                               void* hostPtr, cl_int* errcodeRet) {
    std::string ion;
    auto args = [&](Line& L) {
        L.h("context", context).x("flags", flags).u("size", size);
        if (ion.empty())
            L.p("host_ptr", hostPtr);
        else
            L.s("ion", ion);
    };
    // The text is only built while tracing, and from the caller's arguments, before ResolveIon
    // replaces the pointer.
    if (tracing() && (flags & CL_MEM_EXT_HOST_PTR_QCOM) && hostPtr) ion = IonText(hostPtr);
    cl_int err;
    cl_mem m = nullptr;
    cl_int injected = fault("clCreateBuffer");
    if (injected) {
        err = injected;
    } else if (cl_int nh = NoHost()) {
        err = nh;
    } else {
        // ResolveIon edits these copies, so the trace still shows the flags the application
        // passed.
        void* ptr = hostPtr;
        cl_mem_flags fl = flags;
        err = ResolveIon(&fl, &ptr, size, CL_INVALID_BUFFER_SIZE);
        if (err == CL_SUCCESS) m = host().clCreateBuffer(context, fl, size, ptr, &err);
    }
    RegAdd(m, kMem);
    if (errcodeRet) *errcodeRet = err;
    DEVSIM_TRACE_CREATED("clCreateBuffer", args, injected, m, err);
    return m;
}

// An injected fault or a missing host ends the call first; then P010 orders go to CreateP010, and
// everything else goes to the host after ResolveIon.
CL_API_ENTRY cl_mem CL_API_CALL
clCreateImage(cl_context context, cl_mem_flags flags,
              // NOLINTNEXTLINE(readability-identifier-naming): in a macro
              const cl_image_format* image_format,
              // NOLINTNEXTLINE(readability-identifier-naming): in a macro
              const cl_image_desc* imageDesc, void* host_ptr, cl_int* errcodeRet) {
    std::string ion, model;
    auto args = [&](Line& L) {
        L.h("context", context).x("flags", flags);
        if (image_format)
            L.x("order", image_format->image_channel_order)
                .x("type", image_format->image_channel_data_type);
        if (imageDesc) {
            L.x("image_type", imageDesc->image_type)
                .u("width", imageDesc->image_width)
                .u("height", imageDesc->image_height);
            if (imageDesc->image_depth) L.u("depth", imageDesc->image_depth);
            if (imageDesc->image_array_size) L.u("array_size", imageDesc->image_array_size);
            if (imageDesc->image_row_pitch) L.u("row_pitch", imageDesc->image_row_pitch);
            if (imageDesc->mem_object) L.h("mem_object", imageDesc->mem_object);
        }
        if (ion.empty())
            L.p("host_ptr", host_ptr);
        else
            L.s("ion", ion);
        if (!model.empty()) L.s("model", model);
    };
    if (tracing() && (flags & CL_MEM_EXT_HOST_PTR_QCOM) && host_ptr) ion = IonText(host_ptr);
    cl_int err;
    cl_mem m = nullptr;
    P010Part part = image_format ? P010PartOf(image_format->image_channel_order) : P010Part::None;
    cl_int injected = fault("clCreateImage");
    if (injected) {
        err = injected;
    } else if (cl_int nh = NoHost()) {
        err = nh;
    } else if (part != P010Part::None) {
        m = CreateP010(context, flags, image_format, imageDesc, host_ptr, part, &err, &model);
    } else {
        void* ptr = host_ptr;
        cl_mem_flags fl = flags;
        // Stays 0 without the ION flag, where ResolveIon returns before looking at it.
        size_t bytes = 0;
        if ((flags & CL_MEM_EXT_HOST_PTR_QCOM) && image_format && imageDesc) {
            // Unused dimensions are 0 in the descriptor and count as one. A 640x480 CL_RGBA /
            // CL_UNORM_INT8 image without a pitch needs 640 * 4 * 480 = 1228800 bytes.
            size_t rows = imageDesc->image_height ? imageDesc->image_height : 1;
            size_t pitch = imageDesc->image_row_pitch
                               ? imageDesc->image_row_pitch
                               : imageDesc->image_width * ElementSize(image_format);
            bytes = pitch * rows * (imageDesc->image_depth ? imageDesc->image_depth : 1);
        }
        err = ResolveIon(&fl, &ptr, bytes, CL_INVALID_IMAGE_SIZE);
        if (err == CL_SUCCESS)
            m = host().clCreateImage(context, fl, image_format, imageDesc, ptr, &err);
    }
    RegAdd(m, kImage);
    if (errcodeRet) *errcodeRet = err;
    DEVSIM_TRACE_CREATED("clCreateImage", args, injected, m, err);
    return m;
}

// NOLINTNEXTLINE(readability-identifier-naming): in a macro
CL_API_ENTRY cl_int CL_API_CALL clGetImageInfo(cl_mem image, cl_image_info param_name,
                                               size_t paramValueSize, void* paramValue,
                                               size_t* paramValueSizeRet) {
    auto args = [&](Line& L) {
        L.h("image", image).x("param", param_name).u("size", paramValueSize);
    };
    DEVSIM_FAULT_STATUS("clGetImageInfo", args);
    cl_int st = NoHost();
    P010Image p{};
    // The lookup stands last so that other queries do not take the lock; those go to the host and
    // describe the model image. For a 1080-row frame the host would report a height of 1620.
    if (!st &&
        (param_name == CL_IMAGE_FORMAT || param_name == CL_IMAGE_WIDTH ||
         param_name == CL_IMAGE_HEIGHT) &&
        P010Find(image, &p)) {
        // A P010 image answers with the format and size it was created with.
        if (param_name == CL_IMAGE_FORMAT)
            st = InfoReturn(&p.requested, sizeof p.requested, paramValueSize, paramValue,
                            paramValueSizeRet);
        else if (param_name == CL_IMAGE_WIDTH)
            st =
                InfoReturn(&p.width, sizeof p.width, paramValueSize, paramValue, paramValueSizeRet);
        else
            st = InfoReturn(&p.height, sizeof p.height, paramValueSize, paramValue,
                            paramValueSizeRet);
    } else if (!st) {
        st =
            host().clGetImageInfo(image, param_name, paramValueSize, paramValue, paramValueSizeRet);
    }
    DEVSIM_TRACE_STATUS("clGetImageInfo", args, st);
    return st;
}

// Answers by arithmetic from the format and size alone; the host is asked only about the device.
CL_API_ENTRY cl_int CL_API_CALL
clGetDeviceImageInfoQCOM(cl_device_id device, size_t image_width, size_t image_height,
                         // NOLINTNEXTLINE(readability-identifier-naming): in a macro
                         const cl_image_format* image_format, cl_image_pitch_info_qcom paramName,
                         size_t paramValueSize, void* paramValue, size_t* paramValueSizeRet) {
    auto args = [&](Line& L) {
        L.h("device", device).u("width", image_width).u("height", image_height);
        if (image_format)
            L.x("order", image_format->image_channel_order)
                .x("type", image_format->image_channel_data_type);
        L.x("param", paramName);
    };
    DEVSIM_FAULT_STATUS("clGetDeviceImageInfoQCOM", args);
    cl_int st = NoHost();
    if (!st && !Traits().qcomImageInfo) st = CL_INVALID_OPERATION;
    // The type itself is not used: the query makes the host reject an invalid device handle.
    cl_device_type type = 0;
    if (!st) st = host().clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
    if (!st && !image_format) st = CL_INVALID_VALUE;
    if (!st) {
        // Tightly packed rows, as the images of this runtime are laid out.
        P010Part part = P010PartOf(image_format->image_channel_order);
        // ElementSize gives 0 for the P010 channel type, so its two-byte sample is set here.
        size_t elem = part != P010Part::None ? 2 : ElementSize(image_format);
        // A 1920x1080 frame has 1620 rows, so its slice pitch is 1920 * 2 * 1620 = 6220800, the
        // size CreateP010 computes for it.
        size_t rows = part == P010Part::Frame ? image_height * 3 / 2 : image_height;
        // Pitches and the element size are size_t, as clGetImageInfo gives them; alignments
        // cl_uint.
        size_t v = 0;
        cl_uint align = static_cast<cl_uint>(elem);
        // The format is judged before the parameter name, so an unsupported format wins over an
        // unknown query. The two alignment queries pass through this chain with no error and are
        // answered below.
        if (elem == 0)
            st = CL_IMAGE_FORMAT_NOT_SUPPORTED;
        else if (paramName == CL_IMAGE_ROW_PITCH)
            v = image_width * elem;
        else if (paramName == CL_IMAGE_SLICE_PITCH)
            v = image_width * elem * rows;
        else if (paramName == CL_IMAGE_ELEMENT_SIZE)
            v = elem;
        else if (paramName != CL_IMAGE_ROW_ALIGNMENT_QCOM &&
                 paramName != CL_IMAGE_SLICE_ALIGNMENT_QCOM)
            st = CL_INVALID_VALUE;
        if (!st && (paramName == CL_IMAGE_ROW_ALIGNMENT_QCOM ||
                    paramName == CL_IMAGE_SLICE_ALIGNMENT_QCOM))
            st = InfoReturn(&align, sizeof align, paramValueSize, paramValue, paramValueSizeRet);
        else if (!st)
            st = InfoReturn(&v, sizeof v, paramValueSize, paramValue, paramValueSizeRet);
    }
    DEVSIM_TRACE_STATUS("clGetDeviceImageInfoQCOM", args, st);
    return st;
}

}  // extern "C"

// Live dma-buf mappings made by the Arm import (control API).
extern "C" __attribute__((visibility("default"))) int devsim_api_import_mappings(void) {
    return devicesim::ImportMappings();
}
