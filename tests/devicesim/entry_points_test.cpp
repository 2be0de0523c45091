// Every entry point of the product's table and of the emulator's own: exported by the emulated
// libOpenCL, failed by its fault knob with a trace line in the documented format, and, for the
// pass-through ones, answering as the host does (the host's ICD loader called directly).
#include <dlfcn.h>

#include <functional>
#include <map>
#include <tuple>
#include <type_traits>

#include "clruntime/OpenclEntryPointList.h"
#include "devicesim/entry_point_list.h"
#include "tests/devicesim/cl_fixture.h"

namespace {

// Turns two entry point lists into one table and runs its functions with zero arguments. The
// macros make a Row from a list item, with one call into the emulator and one into a given library
// handle; both go through ZeroCall, so their Outcomes can be compared. The tests walk the table to
// check that the names are exported, that an armed fault yields this error and one trace line, and
// that pass-through rows answer as the host does. A new list item also needs its text in
// kZeroArguments.
constexpr cl_int kInjected = CL_OUT_OF_RESOURCES;

// What a call with every argument zero (null, 0) gave; the error code of a call that returns a
// pointer is read through its errcode_ret.
struct Outcome {
    // Stays 0 for a pointer-returning call without an errcode_ret parameter, so it has a meaning
    // there only if hasErrorCode is set.
    cl_int status = 0;
    bool returnsPointer = false;
    bool returnsHandle = false;  // a pointer other than void*: a created object
    bool hasErrorCode = false;
    // Status calls leave this true, which reduces their comparison to the status alone.
    bool nullResult = true;
    // Handles made by two libraries have unrelated addresses, so only whether the result is null
    // is compared, not the pointer.
    bool operator==(const Outcome& o) const {
        return status == o.status && nullResult == o.nullResult;
    }
};

// Left undefined on purpose of the specialisation below, which splits a function type into its
// return and argument types; any other type fails to compile.
template <typename F>
struct ZeroCall;
template <typename R, typename... A>
struct ZeroCall<R(A...)> {
    static Outcome Call(R (*entry)(A...)) {
        Outcome out;
        // The braces value-initialise the tuple, which makes its pointers null and its integers 0.
        std::tuple<A...> args{};
        // The branch must be chosen at compile time, since a cl_int result cannot be compared with
        // nullptr. A return type other than cl_int is taken to be a pointer.
        if constexpr (std::is_same_v<R, cl_int>) {
            out.status = std::apply(entry, args);
        } else {
            using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
            out.returnsPointer = true;
            out.returnsHandle = !std::is_same_v<R, void*>;
            // OpenCL puts errcode_ret last. A function such as clGetExtensionFunctionAddress has
            // none and is called with zeros throughout.
            if constexpr (std::is_same_v<Last, cl_int*>) {
                out.hasErrorCode = true;
                // The one argument that is not zero. It points into the Outcome being returned, so
                // the error code lands in status directly.
                std::get<sizeof...(A) - 1>(args) = &out.status;
            }
            out.nullResult = std::apply(entry, args) == nullptr;
        }
        return out;
    }
};

struct Row {
    const char* name;
    // Selects the rows that are compared with the host library.
    bool passThrough;
    std::function<Outcome()> call;       // the emulator's entry point
    std::function<Outcome(void*)> host;  // the same entry point of the host library handle
};

template <typename F>
Outcome CallHost(void* library, const char* name) {
    // F is a plain function type, so F* is the pointer to call through. A missing symbol gives a
    // recorded failure and a default Outcome instead of a call through null.
    auto* entry = reinterpret_cast<F*>(dlsym(library, name));
    if (!entry) {
        ADD_FAILURE() << "the host lacks " << name;
        return {};
    }
    return ZeroCall<F>::Call(entry);
}

// The first lambda calls the function this program is linked against, while the second looks the
// same name up in the handle it is given. Both take the signature from the CL headers through
// decltype. The trailing comma lets the rows of both lists follow one another in one initialiser.
#define ENTRY_ROW_(name, serve)                                   \
    Row{#name, std::string(#serve) == "PassThrough",              \
        [] { return ZeroCall<decltype(::name)>::Call(&::name); }, \
        [](void* library) { return CallHost<decltype(::name)>(library, #name); }},
// The two lists have different columns, so each needs its own adapter; both keep just the name and
// the serve word.
#define PRODUCT_ROW_(name, arity, missing, serve, trace) ENTRY_ROW_(name, serve)
#define OWN_ROW_(name, arity, serve, trace) ENTRY_ROW_(name, serve)

const std::vector<Row>& Rows() {
    // Built once, on the first call, with the product's rows ahead of the emulator's own.
    static const std::vector<Row> rows = {VERUZ_OPENCL_ENTRY_POINTS(PRODUCT_ROW_)
                                              DEVSIM_ENTRY_POINTS(OWN_ROW_)};
    return rows;
}

// The arguments of each entry point's trace line when every argument is zero.
const std::map<std::string, std::string> kZeroArguments = {
    {"clReleaseDevice", "device=null"},
    {"clReleaseContext", "context=null"},
    {"clReleaseCommandQueue", "queue=null"},
    {"clCreateImage", "context=null, flags=0x0, host_ptr=null"},
    {"clReleaseMemObject", "mem=null"},
    {"clRetainDevice", "device=null"},
    {"clGetDeviceInfo", "device=null, param=0x0, size=0"},
    {"clCreateContext", "properties=null, num_devices=0, notify=null"},
    {"clCreateCommandQueue", "context=null, device=null, properties=0x0"},
    {"clGetPlatformIDs", "num_entries=0, platforms=null"},
    {"clGetDeviceIDs", "platform=null, type=0x0, num_entries=0"},
    {"clReleaseProgram", "program=null"},
    {"clGetProgramBuildInfo", "program=null, device=null, param=0x0, size=0"},
    {"clGetKernelWorkGroupInfo", "kernel=null, device=null, param=0x0"},
    {"clEnqueueNDRangeKernel",
     "queue=null, kernel=null, dim=0, offset=null, global=null, local=null, waits=0, event=no"},
    {"clWaitForEvents", "num_events=0"},
    {"clReleaseEvent", "event=null"},
    {"clCreateProgramWithSource", "context=null, count=0, chars=0, lowered=0"},
    {"clBuildProgram", "program=null, num_devices=0, options=null"},
    {"clCreateProgramWithBinary", "context=null, num_devices=0"},
    {"clRetainProgram", "program=null"},
    {"clCreateKernel", "program=null, name=null"},
    {"clReleaseKernel", "kernel=null"},
    {"clCreateBuffer", "context=null, flags=0x0, size=0, host_ptr=null"},
    {"clGetProgramInfo", "program=null, param=0x0, size=0"},
    {"clSetKernelArg", "kernel=null, index=0, size=0, value=null"},
    {"clEnqueueReadBuffer",
     "queue=null, buffer=null, blocking=0, offset=0, size=0, ptr=null, waits=0, event=no"},
    {"clEnqueueWriteBuffer",
     "queue=null, buffer=null, blocking=0, offset=0, size=0, ptr=null, waits=0, event=no"},
    {"clRetainKernel", "kernel=null"},
    {"clGetEventProfilingInfo", "event=null, param=0x0"},
    {"clFinish", "queue=null"},
    {"clFlush", "queue=null"},
    {"clCreateKernelsInProgram", "program=null, num_kernels=0"},
    {"clGetImageInfo", "image=null, param=0x0, size=0"},
    {"clRetainContext", "context=null"},
    {"clRetainCommandQueue", "queue=null"},
    {"clRetainEvent", "event=null"},
    {"clGetPlatformInfo", "platform=null, param=0x0, size=0"},
    {"clCreateCommandQueueWithProperties", "context=null, device=null, properties=null"},
    {"clGetSupportedImageFormats", "context=null, flags=0x0, image_type=0x0, num_entries=0"},
    {"clGetKernelInfo", "kernel=null, param=0x0, size=0"},
    {"clEnqueueWriteImage",
     "queue=null, image=null, blocking=0, origin=null, region=null, row_pitch=0, slice_pitch=0, "
     "ptr=null, waits=0, event=no"},
    {"clEnqueueReadImage",
     "queue=null, image=null, blocking=0, origin=null, region=null, row_pitch=0, slice_pitch=0, "
     "ptr=null, waits=0, event=no"},
    {"clEnqueueMapImage",
     "queue=null, image=null, blocking=0, map_flags=0x0, origin=null, region=null, waits=0, "
     "event=no"},
    {"clEnqueueUnmapMemObject", "queue=null, mem=null, ptr=null, waits=0, event=no"},
    {"clEnqueueMapBuffer",
     "queue=null, buffer=null, blocking=0, map_flags=0x0, offset=0, size=0, waits=0, event=no"},
    {"clEnqueueCopyBuffer",
     "queue=null, src=null, dst=null, src_offset=0, dst_offset=0, size=0, waits=0, event=no"},
    {"clGetDeviceImageInfoQCOM", "device=null, width=0, height=0, param=0x0"},
    {"clCreateContextFromType", "type=0x0"},
    {"clGetContextInfo", "context=null, param=0x0"},
    {"clRetainMemObject", "mem=null"},
    {"clSetMemObjectDestructorCallback", "mem=null"},
    {"clGetMemObjectInfo", "mem=null, param=0x0"},
    {"clCreateSampler", "context=null, normalized=0, addressing=0x0, filter=0x0"},
    {"clCreateSamplerWithProperties", "context=null"},
    {"clRetainSampler", "sampler=null"},
    {"clReleaseSampler", "sampler=null"},
    {"clGetCommandQueueInfo", "queue=null, param=0x0"},
    {"clGetEventInfo", "event=null, param=0x0"},
    {"clGetExtensionFunctionAddress", "name=null"},
};

// The trace line of a call with every argument zero. Faults are marked on status calls and
// handle creators; mapped pointers and the extension lookup show their result only.
std::string ExpectedLine(const Row& row, const Outcome& out, bool injected) {
    // A name without an entry in the map makes at() throw, which fails the test.
    std::string line = std::string(row.name) + "(" + kZeroArguments.at(row.name);
    // A faulted clFinish reads "clFinish(queue=null, fault) -> -5". clEnqueueMapBuffer returns
    // void*, so its line carries no fault mark even when the fault was injected.
    if (injected && (!out.returnsPointer || out.returnsHandle)) line += ", fault";
    line += ") -> ";
    if (!out.returnsPointer) return line + std::to_string(out.status);
    line += out.nullResult ? "null" : "?";
    // A faulted clReleaseEvent ends in "-> -5" and a faulted clCreateBuffer in "-> null err=-5",
    // whereas the extension lookup has no error code and ends in "-> null".
    return out.hasErrorCode ? line + " err=" + std::to_string(out.status) : line;
}

class EntryPointsTest : public ClTest {};

TEST_F(EntryPointsTest, EveryTableRowIsExportedByTheEmulator) {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so no second copy
    // is loaded for the test.
    void* self = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    Dl_info own{};  // this program is linked against the emulator itself
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::clFinish), &own), 0);
    for (const Row& row : Rows()) {
        void* entry = dlsym(self, row.name);
        ASSERT_NE(entry, nullptr) << row.name;
        Dl_info info{};
        ASSERT_NE(dladdr(entry, &info), 0) << row.name;
        // dlsym on a handle also searches the library's dependencies, so a name missing from the
        // emulator could be found elsewhere. Comparing the file names shows which library really
        // defines it.
        EXPECT_STREQ(info.dli_fname, own.dli_fname) << row.name;
        EXPECT_TRUE(kZeroArguments.count(row.name)) << row.name;
    }
    // The Arm import is handed out by the extension lookup (Mali profile), never exported.
    EXPECT_EQ(dlsym(self, "clImportMemoryARM"), nullptr);
    dlclose(self);
}

TEST_F(EntryPointsTest, EveryFaultKnobFailsItsEntryPointWithATraceLine) {
    devsim_trace_enable(1);
    for (const Row& row : Rows()) {
        // Clearing first leaves one knob armed at a time, so an error can come only from the row's
        // own entry point.
        devsim_fault_clear();
        devsim_fault_set(row.name, 0, kInjected);
        devsim_trace_clear();
        const Outcome out = row.call();
        EXPECT_TRUE(out.nullResult) << row.name;
        // A pointer call without an error parameter can report the fault by its null result alone.
        if (!out.returnsPointer || out.hasErrorCode) {
            EXPECT_EQ(out.status, kInjected) << row.name;
        }
        const auto lines = devicesim_control::trace_lines();
        // Must be fatal, because the next line reads the first element.
        ASSERT_EQ(lines.size(), 1u) << row.name;
        EXPECT_EQ(lines[0], ExpectedLine(row, out, true));
    }
}

TEST_F(EntryPointsTest, PassThroughEntryPointsAnswerAsTheHost) {
    // RTLD_LOCAL keeps the host loader's symbols out of the global scope, where they share their
    // names with the emulator's.
    void* host = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(host, nullptr) << dlerror();
    devsim_trace_enable(1);
    int checked = 0;
    for (const Row& row : Rows()) {
        if (!row.passThrough) continue;
        devsim_trace_clear();
        const Outcome out = row.call();
        EXPECT_EQ(out, row.host(host)) << row.name;
        // The host comparison alone would accept two equal successes; null handles have to be
        // refused.
        EXPECT_NE(out.status, CL_SUCCESS) << row.name << ": a call with null handles succeeded";
        const auto lines = devicesim_control::trace_lines();
        ASSERT_EQ(lines.size(), 1u) << row.name;
        EXPECT_EQ(lines[0], ExpectedLine(row, out, false));
        ++checked;
    }
    // Without this the test would pass with nothing compared if no row's serve word were
    // PassThrough any more.
    EXPECT_GT(checked, 0);
    dlclose(host);
}

}  // namespace
