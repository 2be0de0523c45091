// A recording fake OpenCL library: every entry point notes its name and arguments, writes
// distinctive values to its out-parameters (cl_event*, and errcode_ret of handle calls) and
// returns a distinctive status or handle. clGetExtensionFunctionAddress hands out a recording
// clImportMemoryARM. Built into several libraries (FAKECL_LIBRARY names each one); it is linked
// with -Bsymbolic so that its own references never bind to another library's OpenCL names.
#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <cstring>
#include <tuple>
#include <type_traits>

#include "clruntime/OpenclEntryPointList.h"
#include "clruntime/OpenclSignature.h"
#include "tests/loader/fake_record.h"

#define FAKECL_API __attribute__((visibility("default")))

namespace {

fake_opencl::State gState{FAKECL_LIBRARY, 0, {}, 0, {}};

template <typename T>
std::uintptr_t ToWord(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return static_cast<std::uintptr_t>(value);
    }
}

template <typename T>
void WriteEvent(T, const char*) {}
void WriteEvent(cl_event* event, const char* name) {
    if (event != nullptr) *event = reinterpret_cast<cl_event>(fake_opencl::EventOf(name));
}

template <typename F>
struct Fake;

template <typename R, typename... A>
struct Fake<R(A...)> {
    static R call(const char* name, A... args) {
        ++gState.calls;
        std::strncpy(gState.last.name, name, sizeof gState.last.name - 1);
        gState.last.argc = static_cast<int>(sizeof...(A));
        int i = 0;
        ((gState.last.args[i++] = ToWord(args)), ...);
        (WriteEvent(args, name), ...);
        if constexpr (std::is_same_v<R, cl_int>) {
            return fake_opencl::StatusOf(name);
        } else {
            using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
            if constexpr (std::is_same_v<Last, cl_int*>) {
                cl_int* const errcodeRet = std::get<sizeof...(A) - 1>(std::tie(args...));
                if (errcodeRet != nullptr) *errcodeRet = fake_opencl::ErrcodeOf(name);
            }
            return reinterpret_cast<R>(fake_opencl::HandleOf(name));
        }
    }
};

cl_mem CL_API_CALL FakeImportMemoryARM(VERUZ_CL_PARAMS(clImportMemoryARM, 6)) {
    return Fake<decltype(::clImportMemoryARM)>::call("clImportMemoryARM", VERUZ_CL_ARGS(6));
}

}  // namespace

extern "C" FAKECL_API fake_opencl::State* fakecl_state() {
    return &gState;
}

extern "C" FAKECL_API void* CL_API_CALL clGetExtensionFunctionAddress(const char* funcName) {
    ++gState.extensionLookups;
    std::strncpy(gState.lastLookup, funcName, sizeof gState.lastLookup - 1);
    if (std::strcmp(funcName, "clImportMemoryARM") == 0)
        return reinterpret_cast<void*>(&FakeImportMemoryARM);
    return nullptr;
}

#define FAKECL_ENTRY_POINT_(name, arity, missing, ...)                                \
    extern "C" FAKECL_API ::tarnGpuBase::ClResult<decltype(::name)> CL_API_CALL name( \
        VERUZ_CL_PARAMS(name, arity)) {                                               \
        return Fake<decltype(::name)>::call(#name, VERUZ_CL_ARGS(arity));             \
    }

VERUZ_OPENCL_ENTRY_POINTS(FAKECL_ENTRY_POINT_)
