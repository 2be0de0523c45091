// Call trace, fault injection and live-object counts, as tests of the product library use them.
#include <algorithm>

#include "tests/devicesim/cl_fixture.h"

namespace {

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

class TraceTest : public ClTest {};

// Each call of interest is made once between clearing the trace and switching it off, so the
// handle numbers and line counts below are exact. The expected flags=0x11 is CL_MEM_READ_WRITE
// (0x1) combined with CL_MEM_ALLOC_HOST_PTR (0x10).
TEST_F(TraceTest, LinesShowCallsArgumentsAndHandles) {
    devsim_trace_enable(1);
    devsim_trace_clear();
    cl_int err;
    cl_mem m =
        clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR, 4096, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_kernel k =
        Kernel("__kernel void f(__global int* p, int v) { p[get_global_id(0)] = v; }", "f");
    ASSERT_NE(k, nullptr);
    // A four-byte argument is printed both as an integer and as a float with the same bits: 1920 *
    // 2^-149 is about 2.69049e-42.
    int v = 1920;
    // The expected size=8 is the size of the handle, a pointer, so this line holds on 64-bit
    // builds.
    clSetKernelArg(k, 0, sizeof m, &m);
    clSetKernelArg(k, 1, sizeof v, &v);
    // Both arrays have two entries but the launch has dim 1, so the trace must show the first
    // entries alone: global=64, local=16.
    size_t global[2] = {64, 16}, local[2] = {16, 16};
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, global, local, 0, nullptr, nullptr),
              CL_SUCCESS);
    clFinish(queue);
    // The release comes before the trace is switched off because its line is checked below.
    clReleaseMemObject(m);
    devsim_trace_enable(0);
    clFinish(queue);  // not traced

    std::vector<std::string> lines = devicesim_control::trace_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Contains(
        lines[0],
        "clCreateBuffer(context=context#1, flags=0x11, size=4096, host_ptr=null) -> mem#1 err=0"))
        << lines[0];
    auto args = devicesim_control::trace_calls("clSetKernelArg");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_TRUE(Contains(args[0], "index=0, size=8, value=mem#1) -> 0")) << args[0];
    EXPECT_TRUE(Contains(args[1], "index=1, size=4, value=1920(2.69049e-42)) -> 0")) << args[1];
    auto launch = devicesim_control::trace_calls("clEnqueueNDRangeKernel");
    ASSERT_EQ(launch.size(), 1u);
    EXPECT_TRUE(Contains(launch[0], "name=f, dim=1, offset=null, global=64, local=16"))
        << launch[0];
    EXPECT_EQ(devicesim_control::trace_calls("clFinish").size(), 1u);
    EXPECT_EQ(devicesim_control::trace_calls("clReleaseMemObject").at(0),
              "clReleaseMemObject(mem=mem#1) -> 0");
    // The fixture's Kernel() builds its program through the traced API, so one program creation
    // appears although this test makes no such call itself.
    auto build = devicesim_control::trace_calls("clCreateProgramWithSource");
    ASSERT_EQ(build.size(), 1u);
    EXPECT_TRUE(Contains(build[0], "-> program#1 err=0")) << build[0];
}

// The second argument picks the call by its number, counted from 1: with 2, the first and third
// creations succeed and the second returns null with the chosen error. The live count of 2 shows
// that the failed call left no object behind.
TEST_F(TraceTest, FaultHitsTheChosenCallOnly) {
    devsim_fault_set("clCreateBuffer", 2, CL_MEM_OBJECT_ALLOCATION_FAILURE);
    cl_int errs[3];
    cl_mem mems[3];
    for (int i = 0; i < 3; ++i)
        mems[i] = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &errs[i]);
    EXPECT_EQ(errs[0], CL_SUCCESS);
    EXPECT_EQ(errs[1], CL_MEM_OBJECT_ALLOCATION_FAILURE);
    EXPECT_EQ(mems[1], nullptr);
    EXPECT_EQ(errs[2], CL_SUCCESS);
    EXPECT_EQ(devsim_live_count("mem"), 2);
    for (cl_mem m : mems)
        if (m) clReleaseMemObject(m);
}

// A call number of 0 makes the fault apply to every call, so all three calls in the loop fail. Two
// functions with different codes show that the status set is the one returned.
TEST_F(TraceTest, EveryCallFaultAndStatusFunctions) {
    struct Case {
        const char* name;
        int status;
    } cases[] = {{"clFinish", CL_OUT_OF_RESOURCES}, {"clFlush", CL_INVALID_COMMAND_QUEUE}};
    devsim_trace_enable(1);
    for (const Case& c : cases) {
        // The fault of the previous case is dropped first, and the trace is emptied below so that
        // it holds just this case's three lines.
        devsim_fault_clear();
        devsim_fault_set(c.name, 0, c.status);
        devsim_trace_clear();
        for (int i = 0; i < 3; ++i) {
            cl_int st = std::string(c.name) == "clFinish" ? clFinish(queue) : clFlush(queue);
            EXPECT_EQ(st, c.status) << c.name << " call " << i;
        }
        auto lines = devicesim_control::trace_calls(c.name);
        ASSERT_EQ(lines.size(), 3u);
        // The last of the three lines is checked: a faulted call is still traced, with a fault
        // mark before its result, for example "fault) -> -5" for CL_OUT_OF_RESOURCES.
        EXPECT_TRUE(Contains(lines[2], "fault) -> " + std::to_string(c.status))) << lines[2];
    }
    // The queue itself must still work once the fault is removed.
    devsim_fault_clear();
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
}

// This function returns a pointer and no status, so the injected failure shows as null. The fault
// is set for call 1, and the second lookup must succeed again.
TEST_F(TraceTest, ExtensionLookupCanBeFaulted) {
    devsim_fault_set("clGetExtensionFunctionAddress", 1, -1);
    EXPECT_EQ(clGetExtensionFunctionAddress("clGetDeviceImageInfoQCOM"), nullptr);
    EXPECT_NE(clGetExtensionFunctionAddress("clGetDeviceImageInfoQCOM"),
              nullptr);  // qualcomm profile
}

TEST_F(TraceTest, LiveCountsFollowRetainAndRelease) {
    cl_int err;
    cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE, 256, nullptr, &err);
    cl_image_format fmt{CL_RGBA, CL_UNORM_INT8};
    // Zeroed fields matter here: without a host pointer, the row and slice pitch must be 0.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = desc.image_height = 4;
    cl_mem img = clCreateImage(context, CL_MEM_READ_WRITE, &fmt, &desc, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_sampler s =
        clCreateSampler(context, CL_TRUE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, &err);
    char data[256] = {};
    cl_event ev = nullptr;
    // The write does not block, so data must stay alive until the wait on ev further down.
    ASSERT_EQ(clEnqueueWriteBuffer(queue, m, CL_FALSE, 0, 256, data, 0, nullptr, &ev), CL_SUCCESS);
    const char* src = "__kernel void a() {} __kernel void b() {}";
    cl_program p = clCreateProgramWithSource(context, 1, &src, nullptr, &err);
    ASSERT_EQ(clBuildProgram(p, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
    cl_kernel ks[2];
    cl_uint nk = 0;
    ASSERT_EQ(clCreateKernelsInProgram(p, 2, ks, &nk), CL_SUCCESS);
    // Images are counted apart from buffers, so "mem" is 1 although two memory objects exist.
    // "all" is the sum of the other rows: 1+1+1+1+1+2+1+1 = 9.
    struct Want {
        const char* kind;
        int n;
    } wants[] = {{"mem", 1},    {"image", 1}, {"sampler", 1}, {"event", 1}, {"program", 1},
                 {"kernel", 2}, {"queue", 1}, {"context", 1}, {"all", 9}};
    for (const Want& w : wants) EXPECT_EQ(devsim_live_count(w.kind), w.n) << w.kind;
    // An unknown kind gives -1, which keeps a misspelt name apart from a true count of 0.
    EXPECT_EQ(devsim_live_count("no-such-kind"), -1);

    clRetainMemObject(m);
    clReleaseMemObject(m);
    EXPECT_EQ(devsim_live_count("mem"), 1);  // one reference still held
    clWaitForEvents(1, &ev);
    clReleaseEvent(ev);
    clReleaseMemObject(m);
    clReleaseMemObject(img);
    clReleaseSampler(s);
    clReleaseKernel(ks[0]);
    clReleaseKernel(ks[1]);
    clReleaseProgram(p);
    // Seven of the nine objects were released above: event, buffer, image, sampler, two kernels
    // and program.
    EXPECT_EQ(devsim_live_count("all"), 2)
        << devicesim_control::live_summary();  // the fixture's queue and context
}

}  // namespace
