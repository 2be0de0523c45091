// Programs and kernels: cl_khr_fp16 by lowering the program text, the language version of each
// program, kernel launches with non-uniform work-groups split into uniform pieces or refused,
// write-only reads, and the extension-function lookup. The other program and kernel calls pass
// through (entry_pass_through.cpp).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "devicesim/entry_util.h"
#include "devicesim/fp16_lower.h"
#include "devicesim/pass_through.h"
#include "devicesim/split_launch.h"

using namespace devicesim;

// Implements the OpenCL calls that need more than forwarding to the host: creating and building
// programs, querying them, setting kernel arguments and launching. The entry points share one
// shape: an injected fault is tried first, then the absence of a host, then the real work through
// host(), and last a trace line. Two maps keyed by program handle, each behind its own mutex,
// carry state between calls. Creation from source fills the text map and the info query reads it;
// building or loading a binary fills the language map, which a later launch consults to decide
// about uneven work-groups. So a launch depends on what was recorded when its program was built or
// loaded.
extern "C" cl_mem CL_API_CALL devsim_clImportMemoryARM(cl_context, cl_mem_flags,
                                                       const cl_import_properties_arm*, void*,
                                                       size_t, cl_int*);

namespace {

// Original program texts, answered for CL_PROGRAM_SOURCE instead of the lowered text.
std::mutex gSourceMutex;
// The map is allocated once and never deleted, so a call arriving while static objects are
// destroyed at exit still finds it. Callers hold gSourceMutex around each use, because the
// returned reference is not protected by itself.
std::unordered_map<cl_program, std::string>& Sources() {
    static auto* m = new std::unordered_map<cl_program, std::string>;
    return *m;
}

// The buffer is zeroed and the host is offered one byte less than it holds, so the result is
// terminated. A failed query, such as for a name that does not fit in 255 bytes, gives an empty
// string.
std::string KernelName(cl_kernel k) {
    char name[256] = {};
    if (host().clGetKernelInfo(k, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr) !=
        CL_SUCCESS)
        return {};
    return name;
}

// Renders an argument value for the trace. The bytes carry no type, so the text is chosen from the
// size alone, after a check for a known handle; a null value, as passed for __local arguments,
// prints as null.
std::string ArgText(size_t size, const void* value) {
    if (!value) return "null";
    // A pointer-sized value may be a handle or a plain number. Only one found in the registry
    // prints as a handle; otherwise it falls to the switch, so an unregistered 8-byte value comes
    // out in hex. memcpy is used because the caller's pointer need not be aligned.
    if (size == sizeof(void*)) {
        void* h;
        std::memcpy(&h, value, sizeof h);
        Kind k;
        if (h && RegKind(h, &k)) return HandleText(h);
    }
    const auto* b = static_cast<const unsigned char*>(value);
    switch (size) {
        case 1:
            // Read as unsigned, so a char argument of -1 shows as 255.
            return std::to_string(b[0]);
        case 2: {
            uint16_t v;
            std::memcpy(&v, b, 2);
            return std::to_string(v);
        }
        case 4: {  // an int or a float argument: both readings
            int32_t v;
            float f;
            std::memcpy(&v, b, 4);
            std::memcpy(&f, b, 4);
            char buf[64];
            // The same four bytes appear both ways: the float 1.0 prints as 1065353216(1), and the
            // int 1 as 1 followed by a tiny float in brackets.
            std::snprintf(buf, sizeof buf, "%d(%g)", v, static_cast<double>(f));
            return buf;
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, b, 8);
            return Hex(v);
        }
        default: {
            std::string t = "bytes:";
            // Vectors and structs are dumped byte by byte, capped at 32 bytes to keep the line
            // short: a float4 gives 32 hex digits, a 64-byte struct gives 64 digits and then three
            // dots.
            for (size_t i = 0; i < size && i < 32; ++i) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02x", b[i]);
                t += buf;
            }
            return size > 32 ? t + "..." : t;
        }
    }
}

// ---- language version of each program -------------------------------------------------------
// The device reports OpenCL C 2.0; the host compiles OpenCL C 1.2. A build's -cl-std option is
// remembered per program and taken out of the host's options. Binaries carry it in a small
// header in front of the host's binary, so programs loaded from binaries keep it too.
struct ProgramLanguage {
    // Computed as major * 100 + minor * 10, so versions compare as plain integers. The default of
    // 120 also stands for a program without a record or built without -cl-std.
    int clStd = 120;           // 120, 200, 300 ...
    bool uniformOnly = false;  // -cl-uniform-work-group-size
    bool fromBinary = false;   // created from a binary: the binary's language stays
};

std::mutex gLanguageMutex;
std::unordered_map<cl_program, ProgramLanguage>& Languages() {
    static auto* m = new std::unordered_map<cl_program, ProgramLanguage>;
    return *m;
}

// Returns a copy, so the caller can use it after the lock is released. An unknown handle yields
// the defaults, OpenCL C 1.2 and not uniform-only, and is not added to the map.
ProgramLanguage ProgramLanguageOf(cl_program p) {
    std::lock_guard<std::mutex> lock(gLanguageMutex);
    auto it = Languages().find(p);
    return it == Languages().end() ? ProgramLanguage{} : it->second;
}

void SetProgramLanguage(cl_program p, ProgramLanguage l) {
    std::lock_guard<std::mutex> lock(gLanguageMutex);
    Languages()[p] = l;
}

// The host's build options for `options`: -cl-std and -cl-uniform-work-group-size are taken
// out (and reported in `lang`), argument information is always kept, and on the strict profile
// unsuffixed floating constants are single precision, as on a device without cl_khr_fp64.
std::string HostBuildOptions(const char* options, ProgramLanguage* lang) {
    // The options are split at blanks and rebuilt token by token, joined with single spaces. Null
    // options count as an empty string. Fields of lang are written only when their option occurs,
    // so the caller should pass a freshly made ProgramLanguage.
    std::string out;
    const std::string text = options ? options : "";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t b = text.find_first_not_of(" \t\n", pos);
        if (b == std::string::npos) break;
        size_t e = text.find_first_of(" \t\n", b);
        if (e == std::string::npos) e = text.size();
        const std::string tok = text.substr(b, e - b);
        pos = e;
        // The prefix is ten characters, so parsing starts at the digits: -cl-std=CL2.0 gives 2 and
        // 0, hence 200, and CL1.2 gives 120. If two numbers cannot be read, clStd stays as it was,
        // but the option is still withheld from the host.
        if (tok.compare(0, 10, "-cl-std=CL") == 0) {
            int major = 0, minor = 0;
            if (std::sscanf(tok.c_str() + 10, "%d.%d", &major, &minor) == 2)
                lang->clStd = major * 100 + minor * 10;
            continue;
        }
        if (tok == "-cl-uniform-work-group-size") {
            lang->uniformOnly = true;
            continue;
        }
        out += (out.empty() ? "" : " ") + tok;
    }
    // ArgumentReads depends on this option: without it the host may have no qualifiers to report
    // for a program built from source, and write-only reads would go unnoticed. It is added only
    // when the application has not given it already.
    if (out.find("-cl-kernel-arg-info") == std::string::npos)
        out += out.empty() ? "-cl-kernel-arg-info" : " -cl-kernel-arg-info";
    // By now the string holds at least the argument-information option, so the leading space is
    // always a separator.
    if (Strict() && out.find("-cl-single-precision-constant") == std::string::npos)
        out += " -cl-single-precision-constant";
    return out;
}

// Exactly eight bytes including the closing zero, which puts the version at offset 8 and the flags
// at offset 12. Binaries an application has cached carry these bytes, so a change here makes them
// unrecognised and they would reach the host with the header still on.
constexpr char kBinaryMagic[8] = {'V', 'Z', 'S', 'I', 'M', 'C', 'L', '\0'};
constexpr size_t kBinaryHeader = 16;  // magic, cl_std (u32), flags (u32: 1 = uniform only)

// Writes the lowest byte first whatever the machine's own byte order, so 200 becomes C8 00 00 00.
// GetU32 must mirror this order.
void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// True (and the language in `lang`) when `bin` starts with the emulator's header.
bool ReadBinaryHeader(const unsigned char* bin, size_t len, ProgramLanguage* lang) {
    // The length is tested before the compare, so a short binary is never read past its end. On
    // false, lang is left untouched and the caller's defaults stand.
    if (!bin || len < kBinaryHeader || std::memcmp(bin, kBinaryMagic, sizeof kBinaryMagic) != 0)
        return false;
    lang->clStd = static_cast<int>(GetU32(bin + 8));
    lang->uniformOnly = (GetU32(bin + 12) & 1) != 0;
    return true;
}

// Sizes (n entries) of the program's binaries as the application sees them.
cl_int BinarySizes(cl_program program, size_t n, size_t* sizes) {
    // A size of zero means there is no binary for that device and stays zero; others grow by the
    // header, so 1000 is reported as 1016. Applications allocate from these numbers, so they must
    // match what ProgramBinaries writes.
    cl_int st = host().clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, n * sizeof(size_t), sizes,
                                        nullptr);
    if (st == CL_SUCCESS)
        for (size_t i = 0; i < n; ++i)
            if (sizes[i]) sizes[i] += kBinaryHeader;
    return st;
}

// The caller passes an array of buffer pointers, one per device. The host's binaries are fetched
// into temporary buffers first, then each is copied behind a header into the caller's buffer,
// which must hold the host's size plus 16 bytes.
cl_int ProgramBinaries(cl_program program, size_t paramValueSize, void* paramValue,
                       size_t* paramValueSizeRet) {
    size_t bytes = 0;
    cl_int st = host().clGetProgramInfo(program, CL_PROGRAM_BINARIES, 0, nullptr, &bytes);
    if (st != CL_SUCCESS) return st;
    // Set before the null and size checks, so a pure size query works and a caller with too small
    // an array still learns the size needed.
    if (paramValueSizeRet) *paramValueSizeRet = bytes;
    if (!paramValue) return CL_SUCCESS;
    if (paramValueSize < bytes) return CL_INVALID_VALUE;
    // The value is an array of pointers, so its byte count gives the number of devices: 16 bytes
    // with 8-byte pointers means two.
    const size_t n = bytes / sizeof(unsigned char*);
    std::vector<size_t> sizes(n);
    // Asks the host directly instead of using BinarySizes, because the temporary buffers need the
    // sizes without the header.
    st = host().clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, n * sizeof(size_t), sizes.data(),
                                 nullptr);
    if (st != CL_SUCCESS) return st;
    auto** user = static_cast<unsigned char**>(paramValue);
    std::vector<std::vector<unsigned char>> tmp(n);
    std::vector<unsigned char*> ptrs(n, nullptr);
    // A null pointer from the application means it does not want that binary. Its slot stays null,
    // which tells the host to skip it, and the copy loop below skips it too.
    for (size_t i = 0; i < n; ++i)
        if (user[i] && sizes[i]) tmp[i].resize(sizes[i]), ptrs[i] = tmp[i].data();
    st = host().clGetProgramInfo(program, CL_PROGRAM_BINARIES, bytes, ptrs.data(), nullptr);
    if (st != CL_SUCCESS) return st;
    const ProgramLanguage lang = ProgramLanguageOf(program);
    for (size_t i = 0; i < n; ++i) {
        if (!ptrs[i]) continue;
        std::memcpy(user[i], kBinaryMagic, sizeof kBinaryMagic);
        PutU32(user[i] + 8, static_cast<uint32_t>(lang.clStd));
        PutU32(user[i] + 12, lang.uniformOnly ? 1u : 0u);
        std::memcpy(user[i] + kBinaryHeader, tmp[i].data(), tmp[i].size());
    }
    return CL_SUCCESS;
}

// A kernel argument that reads the memory object it is given: a const or __constant pointer,
// or an image the kernel reads. Write-only objects bound this way are reads OpenCL leaves
// undefined (the kernel cannot be seen from here; Oclgrind reports the real reads).
bool ArgumentReads(cl_kernel kernel, cl_uint index) {
    // The zero defaults match none of the values tested below, so if the second or third query
    // fails the argument counts as not read. A failed first query, for example when argument
    // information is missing, gives the same answer.
    cl_kernel_arg_address_qualifier addr = 0;
    cl_kernel_arg_access_qualifier access = 0;
    cl_kernel_arg_type_qualifier type = 0;
    if (host().clGetKernelArgInfo(kernel, index, CL_KERNEL_ARG_ADDRESS_QUALIFIER, sizeof addr,
                                  &addr, nullptr) != CL_SUCCESS)
        return false;
    host().clGetKernelArgInfo(kernel, index, CL_KERNEL_ARG_ACCESS_QUALIFIER, sizeof access, &access,
                              nullptr);
    host().clGetKernelArgInfo(kernel, index, CL_KERNEL_ARG_TYPE_QUALIFIER, sizeof type, &type,
                              nullptr);
    if (access == CL_KERNEL_ARG_ACCESS_READ_ONLY || access == CL_KERNEL_ARG_ACCESS_READ_WRITE)
        return true;  // images
    // A __global const float* counts as read and a plain __global float* does not, since the
    // latter may be used for writing alone.
    return addr == CL_KERNEL_ARG_ADDRESS_CONSTANT ||
           (addr == CL_KERNEL_ARG_ADDRESS_GLOBAL && (type & CL_KERNEL_ARG_TYPE_CONST));
}

// True when the argument value is a memory object created CL_MEM_WRITE_ONLY that the kernel
// reads through this argument.
bool WriteOnlyRead(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
    // Cheap tests come first: size and null, then the registry, then the object's flags. The
    // registry test matters because a pointer-sized argument may be a plain number, which must not
    // be handed to the host as a memory object. The kernel is queried only for objects that are
    // write-only.
    if (!value || size != sizeof(cl_mem)) return false;
    cl_mem m;
    std::memcpy(&m, value, sizeof m);
    Kind k;
    if (!m || !RegKind(m, &k) || (k != kMem && k != kImage)) return false;
    cl_mem_flags flags = 0;
    if (host().clGetMemObjectInfo(m, CL_MEM_FLAGS, sizeof flags, &flags, nullptr) != CL_SUCCESS)
        return false;
    return (flags & CL_MEM_WRITE_ONLY) && ArgumentReads(kernel, index);
}

// What happens to a non-uniform range: run by the host unsplit (strict work-groups: the host
// refuses it), refused here (strict profile, a program built as OpenCL C 1.x or with uniform
// work-groups requested), or split into uniform pieces.
enum class NonUniform { Host, Refuse, Split };
// The order of the tests is the precedence. A 1.2-only device refuses before anything else, strict
// work-groups win over the profile, and outside the strict profile the program's language is not
// looked at.
NonUniform NonUniformPolicy(cl_kernel kernel) {
    if (OpenclC12Only()) return NonUniform::Refuse;
    if (gStrictWorkgroups.load(std::memory_order_relaxed)) return NonUniform::Host;
    if (!Strict()) return NonUniform::Split;
    cl_program program = nullptr;
    if (host().clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof program, &program, nullptr) !=
        CL_SUCCESS)
        return NonUniform::Host;  // not a kernel: the host reports it
    ProgramLanguage lang = ProgramLanguageOf(program);
    // A program with no recorded language counts as 120 and is refused. One built with
    // -cl-std=CL2.0 gives 200 and is split, unless it also asked for uniform work-groups.
    return lang.clStd >= 200 && !lang.uniformOnly ? NonUniform::Split : NonUniform::Refuse;
}

}  // namespace

namespace devicesim {

// Drops both records of a program. The host may hand out the same handle value again, and a stale
// entry would then give the new program another one's text or language. The two locks are taken
// one after the other, never together, so no lock order arises.
void ForgetProgram(cl_program program) {
    {
        std::lock_guard<std::mutex> lock(gSourceMutex);
        Sources().erase(program);
    }
    std::lock_guard<std::mutex> lock(gLanguageMutex);
    Languages().erase(program);
}

}  // namespace devicesim

extern "C" {

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count,
                                                              const char** strings,
                                                              const size_t* lengths,
                                                              cl_int* errcodeRet) {
    std::string source;
    Fp16Lowering low;
    // The lambda captures by reference, so the trace shows the values at the time it runs, such as
    // the full source length, not those at this point.
    auto args = [&](Line& L) {
        L.h("context", context)
            .u("count", count)
            .u("chars", source.size())
            .d("lowered", low.replaced);
    };
    cl_int err = CL_SUCCESS;
    cl_program prog = nullptr;
    cl_int injected = fault("clCreateProgramWithSource");
    if (injected) {
        err = injected;
    } else if (cl_int nh = NoHost()) {
        err = nh;
    } else if (count == 0 || !strings) {
        err = CL_INVALID_VALUE;
    } else {
        for (cl_uint i = 0; i < count && err == CL_SUCCESS; ++i) {
            if (!strings[i])
                err = CL_INVALID_VALUE;
            else if (lengths && lengths[i])
                source.append(strings[i], lengths[i]);
            else
                source.append(strings[i]);
        }
        if (err == CL_SUCCESS) {
            low = LowerFp16(source);
            const char* text = low.text.c_str();
            size_t len = low.text.size();
            prog = host().clCreateProgramWithSource(context, 1, &text, &len, &err);
            if (prog) {
                std::lock_guard<std::mutex> lock(gSourceMutex);
                // Keeps the application's own text, not the lowered one, so a later source query
                // returns what was passed in.
                Sources()[prog] = source;
            }
        }
    }
    RegAdd(prog, kProgram);
    if (errcodeRet) *errcodeRet = err;
    DEVSIM_TRACE_CREATED("clCreateProgramWithSource", args, injected, prog, err);
    return prog;
}

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithBinary(
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    cl_context context, cl_uint num_devices, const cl_device_id* deviceList, const size_t* lengths,
    const unsigned char** binaries, cl_int* binaryStatus, cl_int* errcodeRet) {
    auto args = [&](Line& L) {
        L.h("context", context).u("num_devices", num_devices);
        if (lengths && num_devices) L.u("length", lengths[0]);
    };
    cl_int err;
    cl_program prog = nullptr;
    ProgramLanguage lang;
    cl_int injected = fault("clCreateProgramWithBinary");
    if (injected) {
        err = injected;
    } else if (cl_int nh = NoHost()) {
        err = nh;
    } else if (num_devices == 0 || !lengths || !binaries) {
        // Malformed arguments go to the host unchanged, so the error code is the host's own and
        // the arrays are not touched here.
        prog = host().clCreateProgramWithBinary(context, num_devices, deviceList, lengths, binaries,
                                                binaryStatus, &err);
    } else {
        // The emulator's header is taken off; a binary without one is handed on as it is and
        // counts as OpenCL C 1.2.
        std::vector<size_t> len(lengths, lengths + num_devices);
        // Lengths and pointers are copied because the header is skipped by moving them; the
        // application's arrays stay as they were. A 1016-byte binary with a header reaches the
        // host as 1000 bytes starting at offset 16.
        std::vector<const unsigned char*> bin(binaries, binaries + num_devices);
        for (cl_uint i = 0; i < num_devices; ++i) {
            // There is one language per program, so with several headed binaries the last one read
            // sets it.
            if (ReadBinaryHeader(bin[i], len[i], &lang)) {
                bin[i] += kBinaryHeader;
                len[i] -= kBinaryHeader;
            }
        }
        prog = host().clCreateProgramWithBinary(context, num_devices, deviceList, len.data(),
                                                bin.data(), binaryStatus, &err);
    }
    // This mark stops clBuildProgram from replacing the language, since the build options of a
    // program loaded from a binary do not change what it was compiled as.
    lang.fromBinary = true;
    if (prog) SetProgramLanguage(prog, lang);
    RegAdd(prog, kProgram);
    if (errcodeRet) *errcodeRet = err;
    DEVSIM_TRACE_CREATED("clCreateProgramWithBinary", args, injected, prog, err);
    return prog;
}

// NOLINTNEXTLINE(readability-identifier-naming): in a macro
CL_API_ENTRY cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint num_devices,
                                               const cl_device_id* deviceList, const char* options,
                                               void(CL_CALLBACK* pfnNotify)(cl_program, void*),
                                               void* userData) {
    auto args = [&](Line& L) {
        L.h("program", program)
            .u("num_devices", num_devices)
            .s("options", options ? "\"" + std::string(options) + "\"" : "null");
    };
    DEVSIM_FAULT_STATUS("clBuildProgram", args);
    cl_int st = NoHost();
    if (!st) {
        // A program from a binary keeps the language its binary names.
        ProgramLanguage built;
        // built starts from the defaults for each build, so a rebuild without -cl-std goes back to
        // 120 instead of keeping the earlier version.
        const std::string hostOptions = HostBuildOptions(options, &built);
        st = host().clBuildProgram(program, num_devices, deviceList, hostOptions.c_str(), pfnNotify,
                                   userData);
        if (!ProgramLanguageOf(program).fromBinary) SetProgramLanguage(program, built);
    }
    DEVSIM_TRACE_STATUS("clBuildProgram", args, st);
    return st;
}

// NOLINTNEXTLINE(readability-identifier-naming): in a macro
CL_API_ENTRY cl_int CL_API_CALL clGetProgramInfo(cl_program program, cl_program_info param_name,
                                                 size_t paramValueSize, void* paramValue,
                                                 size_t* paramValueSizeRet) {
    auto args = [&](Line& L) {
        L.h("program", program).x("param", param_name).u("size", paramValueSize);
    };
    DEVSIM_FAULT_STATUS("clGetProgramInfo", args);
    cl_int st = NoHost();
    bool answered = false;
    if (!st && param_name == CL_PROGRAM_SOURCE) {
        std::string src;
        {
            std::lock_guard<std::mutex> lock(gSourceMutex);
            auto it = Sources().find(program);
            // The text is copied under the lock and formatted after it is released. A program
            // without a stored text, such as one made from a binary, leaves answered false and
            // goes on to the host.
            if (it != Sources().end()) src = it->second, answered = true;
        }
        if (answered) st = InfoText(src, paramValueSize, paramValue, paramValueSizeRet);
    }
    if (!st && !answered && param_name == CL_PROGRAM_BINARY_SIZES) {
        size_t bytes = 0;
        st = host().clGetProgramInfo(program, param_name, 0, nullptr, &bytes);
        // The host's byte count gives the number of devices. The sizes are collected in a local
        // array and enlarged for the header before being handed over with the usual size checks.
        std::vector<size_t> sizes(bytes / sizeof(size_t));
        if (!st) st = BinarySizes(program, sizes.size(), sizes.data());
        if (!st)
            st = InfoReturn(sizes.data(), bytes, paramValueSize, paramValue, paramValueSizeRet);
        answered = true;
    } else if (!st && !answered && param_name == CL_PROGRAM_BINARIES) {
        st = ProgramBinaries(program, paramValueSize, paramValue, paramValueSizeRet);
        answered = true;
    }
    if (!st && !answered)
        st = host().clGetProgramInfo(program, param_name, paramValueSize, paramValue,
                                     paramValueSizeRet);
    DEVSIM_TRACE_STATUS("clGetProgramInfo", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program, cl_uint numKernels,
                                                         cl_kernel* kernels,
                                                         cl_uint* numKernelsRet) {
    auto args = [&](Line& L) { L.h("program", program).u("num_kernels", numKernels); };
    DEVSIM_FAULT_STATUS("clCreateKernelsInProgram", args);
    cl_int st = NoHost();
    cl_uint got = 0;
    // The host always gets a place for the count, even if the application passed none, because the
    // loop below needs it.
    if (!st) st = host().clCreateKernelsInProgram(program, numKernels, kernels, &got);
    if (numKernelsRet && (st == CL_SUCCESS)) *numKernelsRet = got;
    std::string names;
    if (st == CL_SUCCESS && kernels) {
        // got may exceed the room in the array and numKernels may exceed the kernels that exist,
        // so the loop stops at the smaller. With 5 kernels and room for 8, only 5 entries are
        // read.
        for (cl_uint i = 0; i < got && i < numKernels; ++i) {
            std::string n = KernelName(kernels[i]);
            RegAdd(kernels[i], kKernel, n.c_str());
            if (tracing()) names += (names.empty() ? "" : ",") + HandleText(kernels[i]) + ":" + n;
        }
    }
    if (tracing()) {
        Line L("clCreateKernelsInProgram");
        args(L);
        if (st == CL_SUCCESS) L.u("num_kernels_ret", got);
        if (!names.empty()) L.s("kernels", "{" + names + "}");
        L.status(st);
    }
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t argSize,
               // NOLINTNEXTLINE(readability-identifier-naming): in a macro
               const void* arg_value) {
    auto args = [&](Line& L) {
        L.h("kernel", kernel)
            .u("index", arg_index)
            .u("size", argSize)
            .s("value", ArgText(argSize, arg_value));
    };
    DEVSIM_FAULT_STATUS("clSetKernelArg", args);
    cl_int st = NoHost();
    bool woRead = false;
    Strictness& sx = CurrentStrictness();
    // The check costs host queries, so it runs only on the strict profile or when refusal is
    // switched on. The strict profile alone counts and traces such a read but still sets the
    // argument.
    if (!st && (Strict() || sx.refuseWriteOnlyReads.load(std::memory_order_relaxed)) &&
        WriteOnlyRead(kernel, arg_index, argSize, arg_value)) {
        woRead = true;
        sx.writeOnlyReads.fetch_add(1);
        // Refused reads are counted as well. The host is then not called, so the kernel keeps the
        // value set earlier for this argument.
        if (sx.refuseWriteOnlyReads.load(std::memory_order_relaxed)) st = CL_INVALID_ARG_VALUE;
    }
    if (!st) st = host().clSetKernelArg(kernel, arg_index, argSize, arg_value);
    if (tracing()) {
        Line L("clSetKernelArg");
        args(L);
        if (woRead) L.raw("write_only_read");
        L.status(st);
    }
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    cl_command_queue queue, cl_kernel kernel, cl_uint work_dim, const size_t* global_work_offset,
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    const size_t* global_work_size, const size_t* local_work_size, cl_uint numEventsInWaitList,
    const cl_event* eventWaitList, cl_event* event) {
    // Both variables are captured by the trace lambda and filled in later: pieces by EnqueueSplit,
    // policy in the condition below. They keep these defaults on a uniform launch, so neither
    // extra field is printed.
    int pieces = 1;
    NonUniform policy = NonUniform::Host;
    auto args = [&](Line& L) {
        L.h("queue", queue).h("kernel", kernel);
        std::string name = RegLabel(kernel);
        if (!name.empty()) L.s("name", name);
        L.u("dim", work_dim)
            .SizesField("offset", work_dim, global_work_offset)
            .SizesField("global", work_dim, global_work_size)
            .SizesField("local", work_dim, local_work_size)
            .u("waits", numEventsInWaitList)
            .s("event", event ? "yes" : "no");
        if (pieces > 1) L.d("pieces", pieces);
        if (policy == NonUniform::Refuse) L.raw("non_uniform_refused");
    };
    DEVSIM_FAULT_STATUS("clEnqueueNDRangeKernel", args);
    cl_int st = NoHost();
    // Left empty on purpose: with no host the status is already set, and the rest of the chain
    // must be skipped.
    if (st) {
    } else if (AsDeviceQueue(queue)) {
        st =
            CL_INVALID_COMMAND_QUEUE;  // kernels are enqueued on the device queue from kernels only
    } else if (IsNonUniform(work_dim, global_work_size, local_work_size) &&
               (policy = NonUniformPolicy(kernel)) != NonUniform::Host) {
        if (policy == NonUniform::Refuse)
            st = CL_INVALID_WORK_GROUP_SIZE;
        else
            st = EnqueueSplit(queue, kernel, work_dim, global_work_offset, global_work_size,
                              local_work_size, numEventsInWaitList, eventWaitList, event, &pieces);
    } else {
        st = host().clEnqueueNDRangeKernel(queue, kernel, work_dim, global_work_offset,
                                           global_work_size, local_work_size, numEventsInWaitList,
                                           eventWaitList, event);
    }
    RegEvent(st, event);
    DEVSIM_TRACE_STATUS("clEnqueueNDRangeKernel", args, st);
    return st;
}

CL_API_ENTRY void* CL_API_CALL clGetExtensionFunctionAddress(const char* funcName) {
    auto args = [&](Line& L) { L.s("name", funcName ? funcName : "null"); };
    void* f = nullptr;
    if (fault("clGetExtensionFunctionAddress")) {
        f = nullptr;
    } else if (!funcName || NoHost()) {
        f = nullptr;
    } else if (std::strcmp(funcName, "clImportMemoryARM") == 0) {
        // For the two names handled here the device's traits decide, not the host: the emulator's
        // own function is returned, or null when the emulated device lacks the extension, even if
        // the host offers it.
        f = Traits().armImport ? reinterpret_cast<void*>(&devsim_clImportMemoryARM) : nullptr;
    } else if (std::strcmp(funcName, "clGetDeviceImageInfoQCOM") == 0) {
        f = Traits().qcomImageInfo ? reinterpret_cast<void*>(&clGetDeviceImageInfoQCOM) : nullptr;
    } else {
        f = host().clGetExtensionFunctionAddress(funcName);
    }
    if (tracing()) {
        Line L("clGetExtensionFunctionAddress");
        args(L);
        L.value(f ? "found" : "null");
    }
    return f;
}

}  // extern "C"
