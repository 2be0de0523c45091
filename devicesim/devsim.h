// Internal interfaces of the emulated runtime: profile, object registry, call trace and fault
// injection. The exported OpenCL entry points (entry_*.cpp) are built on these.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "devicesim/devsim_cl.h"
#include "devicesim/host_api.h"

namespace devsim {

// ---- profile -------------------------------------------------------------------------------
enum class Profile { Qualcomm, Mali };

struct Settings {
    Profile profile;
};
const Settings& settings();  // read from the environment on first use
// VERUZ_SIM_STRICT_WORKGROUPS=1 (or the control API): non-uniform ranges go to the host unsplit.
extern std::atomic<bool> g_strict_workgroups;
// The strict-driver profile (VERUZ_SIM_STRICT=1, on either vendor profile): what a conformant
// phone driver refuses or does differently. Each switch can also be set through the control API.
struct Strictness {
    std::atomic<bool> strict{false};  // language-version rules, no fp64, write-only reads traced
    std::atomic<bool> no_device_queue{false};          // VERUZ_SIM_NO_DEVICE_QUEUE=1
    std::atomic<bool> refuse_write_only_reads{false};  // VERUZ_SIM_REFUSE_WRITE_ONLY_READS=1
    std::atomic<int> write_only_reads{0};              // reads of write-only objects seen so far
    std::atomic<bool> opencl_c_12{false};  // VERUZ_SIM_OPENCL_C_1_2=1: OpenCL C 1.2 only, uniform
};
Strictness& strictness();
// Device values reported in place of the host's (control API devsim_api_set_reported), so tests
// can meet the boundaries a phone may report: "driver_version" and "device_version" (texts),
// "queue_max_size" and "enqueue_capabilities" (numbers). False when `name` is not set.
bool reported(const char* name, std::string* value);
inline bool strict() {
    return strictness().strict.load(std::memory_order_relaxed);
}
// The device offers OpenCL C 1.2 only and refuses non-uniform ranges itself.
inline bool opencl_c_12_only() {
    return strictness().opencl_c_12.load(std::memory_order_relaxed);
}
// Everything that tells the two vendor profiles apart: one row per profile. The strict-driver
// profile is a set of switches on either row (Strictness).
struct ProfileTraits {
    const char* name;             // "qualcomm", "mali"
    const char* platform_vendor;  // also CL_DEVICE_VENDOR
    const char* platform_name;
    const char* platform_version;
    const char* device_name;
    const char* version_tag;  // in CL_DEVICE_VERSION: "OpenCL 2.0 VERUZSIM-<tag> <hash>"
    const char* extensions;   // added to the host's lists
    bool ion_host_ptr;        // CL_MEM_EXT_HOST_PTR_QCOM imports
    bool p010_images;         // the Qualcomm P010 image formats
    bool arm_import;          // clImportMemoryARM through clGetExtensionFunctionAddress
    bool qcom_image_info;     // clGetDeviceImageInfoQCOM answers
};
const ProfileTraits& traits();  // the row of settings().profile
inline const char* profile_name() {
    return traits().name;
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
const char* kind_name(Kind k);
int kind_from_name(const char* name);  // -1 when unknown

void reg_add(const void* handle, Kind kind, const char* label = nullptr);
void reg_name_only(const void* handle, Kind kind);  // platforms, devices: id, no count
void reg_retain(const void* handle);
// Drops one reference; returns true when this was the last one (the entry is removed then).
bool reg_release(const void* handle);
bool reg_kind(const void* handle, Kind* kind);
std::string reg_label(const void* handle);
std::string handle_text(const void* handle);  // "mem#3", "null", or the address
int live_count(int kind);                     // kind < 0: all counted kinds
std::string live_summary();
void reg_reset_ids();

// ---- call trace ----------------------------------------------------------------------------
extern std::atomic<bool> g_tracing;
inline bool tracing() {
    return g_tracing.load(std::memory_order_relaxed);
}

// One trace line: "name(key=value, ...) -> result". Built only while tracing.
class Line {
  public:
    explicit Line(const char* name);
    Line& h(std::string_view key, const void* handle);
    Line& x(std::string_view key, uint64_t value);  // hexadecimal
    Line& d(std::string_view key, int64_t value);   // decimal
    Line& u(std::string_view key, uint64_t value);  // decimal, unsigned
    Line& s(std::string_view key, const std::string& text);
    Line& p(std::string_view key, const void* ptr);                 // host address
    Line& sizes(std::string_view key, cl_uint n, const size_t* v);  // "480x1080" or "null"
    Line& raw(const std::string& text);                             // appended as one more argument
    void status(cl_int st);                                         // "-> -61"
    void object(const void* handle, cl_int err);                    // "-> mem#3 err=0"
    void value(const std::string& text);                            // "-> text"
  private:
    void key(std::string_view k);
    void emit();
    std::string text_;
    bool first_ = true;
};
void trace_write(const std::string& line);

// ---- fault injection -----------------------------------------------------------------------
extern std::atomic<int> g_faults_armed;
cl_int fault_check_slow(const char* name);
// The status to fail this call with, or 0 to run it. Costs one relaxed load when nothing is armed.
inline cl_int fault(const char* name) {
    return g_faults_armed.load(std::memory_order_relaxed) ? fault_check_slow(name) : 0;
}

// ---- device queues -------------------------------------------------------------------------
// An on-device queue is the emulator's own object. Its first word is null where a host object
// holds its dispatch table, which tells the two apart without a lookup.
struct DeviceQueue {
    void* null_dispatch = nullptr;
    uint64_t magic = 0;
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_command_queue_properties properties = 0;
    cl_uint size = 0;
    std::atomic<int> refs{1};
};
constexpr uint64_t kDeviceQueueMagic = 0x5645525a44517565ull;
inline DeviceQueue* as_device_queue(cl_command_queue q) {
    auto* d = reinterpret_cast<DeviceQueue*>(q);
    return (d && d->null_dispatch == nullptr && d->magic == kDeviceQueueMagic) ? d : nullptr;
}

// ---- shared helpers ------------------------------------------------------------------------
// Copies a value into a caller's buffer by the usual clGet*Info rules.
cl_int info_return(const void* data, size_t size, size_t param_value_size, void* param_value,
                   size_t* param_value_size_ret);
inline cl_int info_text(const std::string& t, size_t n, void* v, size_t* r) {
    return info_return(t.c_str(), t.size() + 1, n, v, r);
}
std::string hex(uint64_t v);

}  // namespace devsim
