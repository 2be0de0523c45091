// What the recording fake OpenCL libraries note about the calls they receive, and the distinctive
// values they answer with. Shared by the fakes and the tests that read them.
#pragma once

#include <CL/cl.h>

#include <cstdint>

namespace fake_opencl {

constexpr int kMaxArgs = 12;

struct Call {
    char name[64];
    int argc;
    std::uintptr_t args[kMaxArgs];
};

struct State {
    const char* library;   // which fake answered (its build name)
    int calls;             // entry-point calls received
    Call last;             // the latest of them
    int extensionLookups;  // calls of clGetExtensionFunctionAddress
    char lastLookup[64];
};

// A number of its own for each entry point name (FNV-1a), kept well inside cl_int.
inline std::uint32_t Code(const char* name) {
    std::uint32_t h = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return 100000u + h % 800000u;
}
// Status returned by a status call.
inline cl_int StatusOf(const char* name) {
    return static_cast<cl_int>(Code(name));
}
// Handle (or mapped pointer) returned by a handle call.
inline std::uintptr_t HandleOf(const char* name) {
    return 0x7a000000u + std::uintptr_t{Code(name)} * 16u;
}
// Stored through the errcode_ret of a handle call.
inline cl_int ErrcodeOf(const char* name) {
    return static_cast<cl_int>(Code(name)) + 7;
}
// Stored through every cl_event* out-parameter.
inline std::uintptr_t EventOf(const char* name) {
    return 0x6e000000u + std::uintptr_t{Code(name)} * 16u;
}

}  // namespace fake_opencl

// Exported by every recording fake.
extern "C" fake_opencl::State* fakecl_state();
using FakeclStateFn = fake_opencl::State* (*)();
