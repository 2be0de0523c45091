// Call trace: one line per call, kept in memory for the control API and appended to the file
// named by VERUZ_SIM_TRACE.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "devicesim/devsim.h"
#include "devicesim/trace_column.h"

namespace devicesim {

// TraceWrite does not look at this flag, so it has to be tested before a line is built.
std::atomic<bool> gTracing{false};

namespace {

constexpr size_t kMaxLines = 200000;  // memory copy stops growing here; the file goes on

// The mutex guards the lines, the dropped count and the writes to fd, so memory and file receive
// the lines in the same order. An fd of -1 means memory only.
struct TraceState {
    std::mutex mutex;
    std::vector<std::string> lines;
    size_t dropped = 0;
    int fd = -1;
};

// NOLINTNEXTLINE(readability-identifier-naming): in a macro
TraceState& state() {
    static TraceState* s = [] {
        auto* t = new TraceState;  // never destroyed: calls may be traced during exit
        const char* path = std::getenv("VERUZ_SIM_TRACE");
        if (path && *path) {
            // The name "stderr" selects descriptor 2 instead of a file of that name. A real file
            // is opened for appending, so earlier content is kept and each write goes to its
            // current end.
            if (std::strcmp(path, "stderr") == 0)
                t->fd = 2;
            else
                t->fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (t->fd < 0) std::fprintf(stderr, "devicesim: cannot open trace file %s\n", path);
            // Tracing is turned on even when the open failed; the lines are then kept in memory
            // only.
            gTracing.store(true);
        }
        return t;
    }();
    return *s;
}

// Reads VERUZ_SIM_TRACE when the library is loaded, so tracing is on from the first call.
[[maybe_unused]] const bool kGTraceInit = (state(), true);

}  // namespace

// Once kMaxLines lines are stored, further ones are only counted in dropped, while the file still
// gets each of them. The indices of stored lines therefore stay valid until a clear.
void TraceWrite(const std::string& line) {
    TraceState& t = state();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.lines.size() < kMaxLines)
        t.lines.push_back(line);
    else
        ++t.dropped;
    if (t.fd >= 0) {
        // Line and newline go out in a single write, so that output from other writers to the same
        // file does not come between them.
        std::string out = line + "\n";
        ssize_t w = write(t.fd, out.data(), out.size());
        (void)w;
    }
}

std::string Hex(uint64_t v) {
    // The longest result is "0x", 16 digits and the terminator, 19 bytes in all.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Builds one trace line in steps: the constructor opens the parenthesis, the field methods append
// and return the line for chaining, and status, object or value closes it and emits it. For
// example, Line("clFinish").h("queue", q).status(0) gives "clFinish(queue=queue#1) -> 0" when q is
// the first registered queue. Exactly one closing call belongs at the end, since each of them
// writes the line out.
Line::Line(const char* name) : text_(name) {
    text_ += '(';
}

// Puts the separator before every field but the first, so a field method must call this before it
// appends its value.
void Line::Key(std::string_view k) {
    if (!first_) text_ += ", ";
    first_ = false;
    text_ += k;
    text_ += '=';
}
// Looks the handle up at this moment, so a call that may remove the object from the registry needs
// this field added beforehand to show its id.
Line& Line::h(std::string_view k, const void* handle) {
    Key(k);
    text_ += HandleText(handle);
    return *this;
}
Line& Line::x(std::string_view k, uint64_t v) {
    Key(k);
    text_ += Hex(v);
    return *this;
}
Line& Line::d(std::string_view k, int64_t v) {
    Key(k);
    text_ += std::to_string(v);
    return *this;
}
Line& Line::u(std::string_view k, uint64_t v) {
    Key(k);
    text_ += std::to_string(v);
    return *this;
}
Line& Line::s(std::string_view k, const std::string& t) {
    Key(k);
    text_ += t;
    return *this;
}
Line& Line::p(std::string_view k, const void* ptr) {
    Key(k);
    text_ += ptr ? Hex(reinterpret_cast<uintptr_t>(ptr)) : "null";
    return *this;
}
// Joins the n sizes with 'x': {64, 32, 1} becomes "64x32x1". A null array prints "null", which
// keeps an omitted size apart from given ones.
Line& Line::SizesField(std::string_view k, cl_uint n, const size_t* v) {
    Key(k);
    if (!v) {
        text_ += "null";
        return *this;
    }
    for (cl_uint i = 0; i < n; ++i) {
        if (i) text_ += 'x';
        text_ += std::to_string(v[i]);
    }
    return *this;
}
// Appends ready-made text without a key, but still takes part in the comma handling.
Line& Line::raw(const std::string& t) {
    if (!first_) text_ += ", ";
    first_ = false;
    text_ += t;
    return *this;
}
void Line::Emit() {
    TraceWrite(text_);
}
void Line::status(cl_int st) {
    text_ += ") -> " + std::to_string(st);
    Emit();
}
// For calls that return a handle. The object should be in the registry before this runs, otherwise
// its bare address is printed instead of its kind and id.
void Line::object(const void* handle, cl_int err) {
    text_ += ") -> " + HandleText(handle) + " err=" + std::to_string(err);
    Emit();
}
void Line::value(const std::string& t) {
    text_ += ") -> " + t;
    Emit();
}

// The list is made of key and value pairs ended by a zero key, hence the step of two and the test
// of the key alone. Only the platform value is a handle and gets its registry name; the others are
// printed in hex, as in "{0x1084:platform#1}".
std::string ContextPropertiesText(const cl_context_properties* properties) {
    if (!properties) return "null";
    std::string text = "{";
    for (const cl_context_properties* p = properties; *p; p += 2) {
        if (p != properties) text += ",";
        text += Hex(static_cast<uint64_t>(p[0])) + ":" +
                (p[0] == CL_CONTEXT_PLATFORM ? HandleText(reinterpret_cast<const void*>(p[1]))
                                             : Hex(static_cast<uint64_t>(p[1])));
    }
    return text + "}";
}

// ---- fault injection -----------------------------------------------------------------------

std::atomic<int> gFaultsArmed{0};

namespace {

// One armed fault. Each has its own call count, which starts when it is armed and not when the
// process starts.
struct Fault {
    std::string name;
    long nth;  // 0: every call; n: the n-th call after arming
    cl_int status;
    long calls = 0;
};

struct FaultState {
    std::mutex mutex;
    std::vector<Fault> faults;
};

// Created on first use, so the parsing at load time can add faults whatever the order of the
// static initialisers; it is never destroyed.
FaultState& Faults() {
    static FaultState* f = new FaultState;
    return *f;
}

// Adds to the armed faults and replaces none, so the same name may be armed several times. The
// armed count is stored under the mutex to keep it in step with the list.
void FaultAdd(const std::string& name, long nth, cl_int status) {
    FaultState& f = Faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.faults.push_back(Fault{name, nth, status});
    gFaultsArmed.store(static_cast<int>(f.faults.size()));
}

// VERUZ_SIM_FAULT=name:nth:status[,name:nth:status...]; nth 0 or '*' means every call.
bool ParseFaultEnv() {
    const char* env = std::getenv("VERUZ_SIM_FAULT");
    if (!env || !*env) return true;
    std::string all(env);
    size_t pos = 0;
    // The bound includes the end of the text, so a trailing comma yields one more, empty entry,
    // which is reported as bad.
    while (pos <= all.size()) {
        size_t end = all.find(',', pos);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(pos, end - pos);
        size_t c1 = item.find(':');
        // When the first colon is missing, c2 takes over npos, so a single test below catches both
        // missing colons.
        size_t c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
        if (c2 == std::string::npos) {
            std::fprintf(stderr, "devicesim: bad VERUZ_SIM_FAULT entry '%s' (name:nth:status)\n",
                         item.c_str());
        } else {
            // For "clFinish:2:-5" the first colon is at 8 and the second at 10, which gives the
            // name "clFinish", nth 2 and status -5: the second clFinish call gets -5.
            std::string nth = item.substr(c1 + 1, c2 - c1 - 1);
            long n = (nth == "*") ? 0 : std::strtol(nth.c_str(), nullptr, 10);
            long st = std::strtol(item.c_str() + c2 + 1, nullptr, 10);
            FaultAdd(item.substr(0, c1), n, static_cast<cl_int>(st));
        }
        pos = end + 1;
    }
    return true;
}

// Runs the parser while the library is loaded, so faults from the environment are armed before the
// first call.
[[maybe_unused]] const bool kGFaultInit = ParseFaultEnv();

}  // namespace

// Returns the status to inject, or 0 for none. Every call counts towards all faults of that name,
// even when no fault fires.
cl_int FaultCheckSlow(const char* name) {
    FaultState& f = Faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    cl_int result = 0;
    for (Fault& x : f.faults) {
        if (x.name != name) continue;
        ++x.calls;
        // The first match in arming order wins, but the loop goes on so that later faults still
        // count this call. With nth 1 and nth 2 armed for one name, the first call gets the first
        // status and the second call the other.
        if (!result && (x.nth == 0 || x.calls == x.nth)) result = x.status;
    }
    return result;
}

// ---- settings ------------------------------------------------------------------------------

std::atomic<bool> gStrictWorkgroups{[] {
    const char* strict = std::getenv("VERUZ_SIM_STRICT_WORKGROUPS");
    return strict != nullptr && std::strcmp(strict, "1") == 0;
}()};

namespace {
// Only the exact text "1" switches a setting on; "true" or "yes" leaves it off.
bool EnvOn(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}
}  // namespace

// The environment is read once, on the first call. Afterwards devsim_api_set_strict changes the
// first three switches in place; openclC12 is not among its names.
Strictness& CurrentStrictness() {
    static Strictness* s = [] {
        auto* v = new Strictness;  // never destroyed: read by calls made at exit
        v->strict = EnvOn("VERUZ_SIM_STRICT");
        v->noDeviceQueue = EnvOn("VERUZ_SIM_NO_DEVICE_QUEUE");
        v->refuseWriteOnlyReads = EnvOn("VERUZ_SIM_REFUSE_WRITE_ONLY_READS");
        v->openclC12 = EnvOn("VERUZ_SIM_OPENCL_C_1_2");
        return v;
    }();
    return *s;
}

namespace {
// The names devsim_api_set_reported accepts. A lookup under any other name in ReportedValue finds
// nothing.
const char* const kReportedNames[] = {"driver_version", "device_version", "queue_max_size",
                                      "enqueue_capabilities"};
struct Reported {
    std::mutex mutex;
    std::map<std::string, std::string> values;
};
Reported& ReportedValues() {
    static Reported* r = new Reported;  // never destroyed: read by calls made at exit
    return *r;
}
}  // namespace

// Returns false and leaves the output untouched when no override is set, so the caller can fall
// back to the host's value.
bool ReportedValue(const char* name, std::string* value) {
    Reported& r = ReportedValues();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.values.empty()) return false;
    const auto found = r.values.find(name);
    if (found == r.values.end()) return false;
    *value = found->second;
    return true;
}

// Decided once and then constant: changing the environment after the first call has no effect. The
// build picks the default, VERUZ_SIM_PROFILE overrides it, and an unknown name is reported and
// keeps the default.
const Settings& CurrentSettings() {
    static const Settings s = [] {
        Settings v{};
#ifdef DEVSIM_DEFAULT_MALI
        v.profile = Profile::Mali;
#else
        v.profile = Profile::Qualcomm;
#endif
        const char* p = std::getenv("VERUZ_SIM_PROFILE");
        if (p && std::strcmp(p, "mali") == 0)
            v.profile = Profile::Mali;
        else if (p && std::strcmp(p, "qualcomm") == 0)
            v.profile = Profile::Qualcomm;
        else if (p && *p)
            std::fprintf(stderr, "devicesim: unknown VERUZ_SIM_PROFILE '%s' (qualcomm|mali)\n", p);
        return v;
    }();
    return s;
}

// The initialisers are positional, so a new field in ProfileTraits needs its value at the same
// place in both tables.
const ProfileTraits& Traits() {
    static const ProfileTraits kQualcomm{
        "qualcomm",
        "QUALCOMM",
        "QUALCOMM Snapdragon(TM) VERUZSIM",
        "OpenCL 2.0 QUALCOMM build: VERUZSIM",
        "QUALCOMM Adreno(TM) VERUZSIM",
        "QCOM",
        "cl_khr_fp16 cl_qcom_ext_host_ptr cl_qcom_ion_host_ptr cl_qcom_ext_host_ptr_iocoherent",
        true,
        true,
        false,
        true};
    static const ProfileTraits kMali{
        "mali",
        "ARM",
        "ARM Platform VERUZSIM",
        "OpenCL 2.0 VERUZSIM-MALI",
        "Mali VERUZSIM",
        "MALI",
        "cl_khr_fp16 cl_arm_import_memory cl_arm_import_memory_dma_buf",
        false,
        false,
        true,
        false};
    return CurrentSettings().profile == Profile::Qualcomm ? kQualcomm : kMali;
}

// Common ending of the info queries. A null paramValue asks for the size only; a buffer that is
// too small gets CL_INVALID_VALUE, with neither the data nor the size written.
cl_int InfoReturn(const void* data, size_t size, size_t paramValueSize, void* paramValue,
                  size_t* paramValueSizeRet) {
    if (paramValue) {
        if (paramValueSize < size) return CL_INVALID_VALUE;
        std::memcpy(paramValue, data, size);
    }
    if (paramValueSizeRet) *paramValueSizeRet = size;
    return CL_SUCCESS;
}

}  // namespace devicesim

// ---- control API (found by tests through dlsym; see devsim_control.h) ----------------------

using namespace devicesim;

extern "C" {

// Clears the trace, the faults, the reported values and the ids. Each mutex is released before the
// next is taken, so no lock order arises here. The tracing flag and the strictness switches stay
// as they are, and so do objects still held.
__attribute__((visibility("default"))) void devsim_api_reset(void) {
    {
        TraceState& t = state();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.lines.clear();
        t.dropped = 0;
    }
    {
        FaultState& f = Faults();
        std::lock_guard<std::mutex> lock(f.mutex);
        f.faults.clear();
        gFaultsArmed.store(0);
    }
    {
        Reported& r = ReportedValues();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.values.clear();
    }
    RegResetIds();
}

__attribute__((visibility("default"))) void devsim_api_trace_enable(int on) {
    // Building the state may itself turn tracing on from the environment, so it has to come before
    // the store, or a request to switch off could be undone.
    state();
    gTracing.store(on != 0);
}

__attribute__((visibility("default"))) void devsim_api_trace_clear(void) {
    TraceState& t = state();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.lines.clear();
    t.dropped = 0;
}

__attribute__((visibility("default"))) size_t devsim_api_trace_count(void) {
    TraceState& t = state();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.lines.size();
}

// Copies line `index` (NUL-terminated, truncated to fit) and returns its full length, or -1.
__attribute__((visibility("default"))) long devsim_api_trace_line(size_t index, char* buf,
                                                                  size_t len) {
    TraceState& t = state();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (index >= t.lines.size()) return -1;
    const std::string& l = t.lines[index];
    if (buf && len) {
        // One byte is kept for the terminator: with len 8, a line of 20 characters gives 7
        // characters and a return value of 20. A result of len or more tells the caller that the
        // text was cut.
        size_t n = l.size() < len - 1 ? l.size() : len - 1;
        std::memcpy(buf, l.data(), n);
        buf[n] = '\0';
    }
    return static_cast<long>(l.size());
}

// Uses the same rule for nth as the environment variable: 0 hits every call, n only the n-th call
// from now on.
__attribute__((visibility("default"))) void devsim_api_fault_set(const char* name, long nth,
                                                                 int status) {
    if (name) FaultAdd(name, nth, status);
}

__attribute__((visibility("default"))) void devsim_api_fault_clear(void) {
    FaultState& f = Faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.faults.clear();
    gFaultsArmed.store(0);
}

// A null kind or "all" gives the total; an unknown name gives -1, which differs from the 0 of a
// kind with no live objects.
__attribute__((visibility("default"))) int devsim_api_live_count(const char* kind) {
    if (!kind || std::strcmp(kind, "all") == 0) return LiveCount(-1);
    int k = KindFromName(kind);
    return k < 0 ? -1 : LiveCount(k);
}

// The return value is the full length, so a call with a null buffer can be used to find the size.
// The summary is built anew each time and may change between two calls.
__attribute__((visibility("default"))) long devsim_api_live_summary(char* buf, size_t len) {
    std::string s = LiveSummary();
    if (buf && len) {
        size_t n = s.size() < len - 1 ? s.size() : len - 1;
        std::memcpy(buf, s.data(), n);
        buf[n] = '\0';
    }
    return static_cast<long>(s.size());
}

__attribute__((visibility("default"))) const char* devsim_api_profile(void) {
    return ProfileName();
}

__attribute__((visibility("default"))) void devsim_api_set_strict_workgroups(int on) {
    gStrictWorkgroups.store(on != 0);
}

// name: "strict", "no_device_queue", "refuse_write_only_reads"; returns 0
// for an unknown name.
__attribute__((visibility("default"))) int devsim_api_set_strict(const char* name, int on) {
    Strictness& s = CurrentStrictness();
    std::atomic<bool>* flag = nullptr;
    if (!name) return 0;
    if (std::strcmp(name, "strict") == 0)
        flag = &s.strict;
    else if (std::strcmp(name, "no_device_queue") == 0)
        flag = &s.noDeviceQueue;
    else if (std::strcmp(name, "refuse_write_only_reads") == 0)
        flag = &s.refuseWriteOnlyReads;
    if (!flag) return 0;
    // The flag points into the shared Strictness object, so the new value applies to the whole
    // process from here on.
    flag->store(on != 0);
    return 1;
}

// Sets (value non-null) or clears (null) a value the device reports in place of the host's:
// "driver_version", "device_version", "queue_max_size", "enqueue_capabilities". Returns 0 for an
// unknown name.
__attribute__((visibility("default"))) int devsim_api_set_reported(const char* name,
                                                                   const char* value) {
    if (!name) return 0;
    bool known = false;
    // Unknown names are refused before anything is stored, so a misspelt name shows up as a 0
    // result.
    for (const char* n : kReportedNames) known = known || std::strcmp(n, name) == 0;
    if (!known) return 0;
    Reported& r = ReportedValues();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (value)
        r.values[name] = value;
    else
        r.values.erase(name);
    return 1;
}

// The value of a switch (see devsim_api_set_strict), -1 for an unknown name.
__attribute__((visibility("default"))) int devsim_api_get_strict(const char* name) {
    Strictness& s = CurrentStrictness();
    if (!name) return -1;
    if (std::strcmp(name, "strict") == 0) return s.strict.load();
    if (std::strcmp(name, "no_device_queue") == 0) return s.noDeviceQueue.load();
    if (std::strcmp(name, "refuse_write_only_reads") == 0) return s.refuseWriteOnlyReads.load();
    return -1;
}

// The name of the host's first platform (the OpenCL implementation under the emulator).
__attribute__((visibility("default"))) long devsim_api_host_platform(char* buf, size_t len) {
    if (!host().loaded) return -1;
    cl_platform_id p = nullptr;
    if (host().clGetPlatformIDs(1, &p, nullptr) != CL_SUCCESS || !p) return -1;
    // The buffer is zeroed and the query is offered one byte less, so the name always ends in a
    // terminator. A name that does not fit makes the query fail, and the result is -1.
    char name[256] = {};
    if (host().clGetPlatformInfo(p, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr) != CL_SUCCESS)
        return -1;
    const size_t n = std::strlen(name);
    if (buf && len) {
        const size_t m = n < len - 1 ? n : len - 1;
        std::memcpy(buf, name, m);
        buf[m] = '\0';
    }
    return static_cast<long>(n);
}

// devsim_api_reset does not touch this value, so a test should compare readings from before and
// after.
__attribute__((visibility("default"))) int devsim_api_write_only_reads(void) {
    return CurrentStrictness().writeOnlyReads.load();
}

}  // extern "C"
