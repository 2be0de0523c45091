// The pass-through entry points, generated from the PassThrough rows of the product's table
// (clruntime/OpenclEntryPointList.h) and of the emulator's own (entry_point_list.h): fault check,
// trace line and the host's entry point, as pass_through.h describes.
#include "clruntime/OpenclEntryPointList.h"
#include "clruntime/OpenclSignature.h"
#include "devicesim/entry_point_list.h"
#include "devicesim/pass_through.h"

#define DEVSIM_SERVE_PassThrough(name, arity, trace)                                             \
    extern "C" CL_API_ENTRY ::tarnGpuBase::ClResult<decltype(::name)> CL_API_CALL name(          \
        VERUZ_CL_PARAMS(name, arity)) {                                                          \
        static constexpr auto kTrace = ::devicesim::ParseTrace<arity>(trace);                    \
        static_assert(::devicesim::TraceFits<decltype(::name)>(kTrace),                          \
                      #name ": the trace column needs one fitting field per parameter");         \
        return ::devicesim::PassThrough<decltype(::name), ::devicesim::LifetimeOf(#name)>::Call( \
            #name, kTrace, &::devicesim::HostApi::name, VERUZ_CL_ARGS(arity));                   \
    }
#define DEVSIM_SERVE_Emulated(name, arity, trace)
#define DEVSIM_SERVE_Alone(name, arity, trace)
#define DEVSIM_PRODUCT_ROW_(name, arity, missing, serve, trace) \
    DEVSIM_SERVE_##serve(name, arity, trace)
#define DEVSIM_OWN_ROW_(name, arity, serve, trace) DEVSIM_SERVE_##serve(name, arity, trace)

VERUZ_OPENCL_FORWARDED(DEVSIM_PRODUCT_ROW_)
DEVSIM_ENTRY_POINTS(DEVSIM_OWN_ROW_)
