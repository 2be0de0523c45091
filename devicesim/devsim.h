// Internal interfaces of the emulated runtime: profile, object registry, call trace and fault
// injection. The exported OpenCL entry points (entry_*.cpp) are built on these.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "devicesim/devsim_cl.h"
#include "devicesim/host_api.h"

namespace devicesim {

// ---- profile -------------------------------------------------------------------------------
enum class Profile { Qualcomm, Mali };

struct Settings {
    Profile profile;
};
const Settings& CurrentSettings();  // read from the environment on first use
// VERUZ_SIM_STRICT_WORKGROUPS=1 (or the control API): non-uniform ranges go to the host unsplit.
extern std::atomic<bool> gStrictWorkgroups;
// The strict-driver profile (VERUZ_SIM_STRICT=1, on either vendor profile): what a conformant
// phone driver refuses or does differently. Each switch can also be set through the control API.
struct Strictness {
    std::atomic<bool> strict{false};  // language-version rules, no fp64, write-only reads traced
    std::atomic<bool> noDeviceQueue{false};         // VERUZ_SIM_NO_DEVICE_QUEUE=1
    std::atomic<bool> refuseWriteOnlyReads{false};  // VERUZ_SIM_REFUSE_WRITE_ONLY_READS=1
    std::atomic<int> writeOnlyReads{0};             // reads of write-only objects seen so far
    std::atomic<bool> openclC12{false};  // VERUZ_SIM_OPENCL_C_1_2=1: OpenCL C 1.2 only, uniform
};
Strictness& CurrentStrictness();
// Device values reported in place of the host's (control API devsim_api_set_reported), so tests
// can meet the boundaries a phone may report: "driver_version" and "device_version" (texts),
// "queue_max_size" and "enqueue_capabilities" (numbers). False when `name` is not set.
bool ReportedValue(const char* name, std::string* value);
inline bool Strict() {
    return CurrentStrictness().strict.load(std::memory_order_relaxed);
}
// The device offers OpenCL C 1.2 only and refuses non-uniform ranges itself.
inline bool OpenclC12Only() {
    return CurrentStrictness().openclC12.load(std::memory_order_relaxed);
}
// Everything that tells the two vendor profiles apart: one row per profile. The strict-driver
// profile is a set of switches on either row (Strictness).
struct ProfileTraits {
    const char* name;            // "qualcomm", "mali"
    const char* platformVendor;  // also CL_DEVICE_VENDOR
    const char* platformName;
    const char* platformVersion;
    const char* deviceName;
    const char* versionTag;  // in CL_DEVICE_VERSION: "OpenCL 2.0 VERUZSIM-<tag> <hash>"
    const char* extensions;  // added to the host's lists
    bool ionHostPtr;         // CL_MEM_EXT_HOST_PTR_QCOM imports
    bool p010Images;         // the Qualcomm P010 image formats
    bool armImport;          // clImportMemoryARM through clGetExtensionFunctionAddress
    bool qcomImageInfo;      // clGetDeviceImageInfoQCOM answers
};
const ProfileTraits& Traits();  // the row of settings().profile
inline const char* ProfileName() {
    return Traits().name;
}

// ---- object registry -----------------------------------------------------------------------
// Every object the emulator hands out is registered with its kind, a small per-kind id (mem#3)
// and the reference count the application holds. Live counts are per kind.
enum Kind : int {
    kMem,
    kImage,
    kProgram,
    kKernel,
    kQueue,
    kDeviceQueue,
    kContext,
    kEvent,
    kSampler,
    kPlatform,
    kDevice,  // named in the trace, never counted as live
    kKindCount
};
constexpr int kCountedKinds = kPlatform;
const char* KindName(Kind k);
int KindFromName(const char* name);  // -1 when unknown

void RegAdd(const void* handle, Kind kind, const char* label = nullptr);
void RegNameOnly(const void* handle, Kind kind);  // platforms, devices: id, no count
void RegRetain(const void* handle);
// Drops one reference; returns true when this was the last one (the entry is removed then).
bool RegRelease(const void* handle);
bool RegKind(const void* handle, Kind* kind);
std::string RegLabel(const void* handle);
std::string HandleText(const void* handle);  // "mem#3", "null", or the address
int LiveCount(int kind);                     // kind < 0: all counted kinds
std::string LiveSummary();
void RegResetIds();

// ---- call trace ----------------------------------------------------------------------------
extern std::atomic<bool> gTracing;
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
inline bool tracing() {
    return gTracing.load(std::memory_order_relaxed);
}

// One trace line: "name(key=value, ...) -> result". Built only while tracing.
class Line {
  public:
    explicit Line(const char* name);
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Line& h(std::string_view key, const void* handle);
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Line& x(std::string_view key, uint64_t value);  // hexadecimal
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Line& d(std::string_view key, int64_t value);  // decimal
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Line& u(std::string_view key, uint64_t value);  // decimal, unsigned
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Line& s(std::string_view key, const std::string& text);
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Line& p(std::string_view key, const void* ptr);                      // host address
    Line& SizesField(std::string_view key, cl_uint n, const size_t* v);  // "480x1080" or "null"
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Line& raw(const std::string& text);  // appended as one more argument
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    void status(cl_int st);  // "-> -61"

    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    void object(const void* handle, cl_int err);  // "-> mem#3 err=0"
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    void value(const std::string& text);  // "-> text"
  private:
    void Key(std::string_view k);
    void Emit();
    std::string text_;
    bool first_ = true;
};
void TraceWrite(const std::string& line);

// ---- fault injection -----------------------------------------------------------------------
extern std::atomic<int> gFaultsArmed;
cl_int FaultCheckSlow(const char* name);
// The status to fail this call with, or 0 to run it. Costs one relaxed load when nothing is armed.
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
inline cl_int fault(const char* name) {
    return gFaultsArmed.load(std::memory_order_relaxed) ? FaultCheckSlow(name) : 0;
}

// ---- device queues -------------------------------------------------------------------------
// An on-device queue is the emulator's own object. Its first word is null where a host object
// holds its dispatch table, which tells the two apart without a lookup.
struct DeviceQueue {
    void* nullDispatch = nullptr;
    uint64_t magic = 0;
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_command_queue_properties properties = 0;
    cl_uint size = 0;
    std::atomic<int> refs{1};
};
constexpr uint64_t kDeviceQueueMagic = 0x5645525a44517565ull;
inline DeviceQueue* AsDeviceQueue(cl_command_queue q) {
    auto* d = reinterpret_cast<DeviceQueue*>(q);
    return (d && d->nullDispatch == nullptr && d->magic == kDeviceQueueMagic) ? d : nullptr;
}

// ---- shared helpers ------------------------------------------------------------------------
// Copies a value into a caller's buffer by the usual clGet*Info rules.
cl_int InfoReturn(const void* data, size_t size, size_t paramValueSize, void* paramValue,
                  size_t* paramValueSizeRet);
inline cl_int InfoText(const std::string& t, size_t n, void* v, size_t* r) {
    return InfoReturn(t.c_str(), t.size() + 1, n, v, r);
}
std::string Hex(uint64_t v);

}  // namespace devicesim
