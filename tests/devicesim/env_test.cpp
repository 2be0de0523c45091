// Trace file and faults switched by environment variables (set by CTest for this program):
// VERUZ_SIM_TRACE=<work>/devsim_env_trace.txt, VERUZ_SIM_FAULT=clCreateContext:1:-6,clFinish:*:-5
#include <cstdlib>
#include <fstream>

#include "tests/devicesim/cl_fixture.h"

namespace {

// Makes the calls that the environment's faults are set to fail, then reads the trace file back
// and looks for their lines. The call order matters: the first clCreateContext takes the injected
// error and the second must succeed to provide a context for the queue. It works without the
// ClTest fixture, whose SetUp would reset the emulator first.
TEST(EnvSwitches, FaultsAndTraceFileComeFromTheEnvironment) {
    const char* path = std::getenv("VERUZ_SIM_TRACE");
    ASSERT_NE(path, nullptr);
    cl_platform_id platform;
    cl_device_id device;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int err = 0;
    EXPECT_EQ(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, CL_OUT_OF_HOST_MEMORY);  // first call: injected
    cl_context ctx = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);  // second call: real
    cl_command_queue q = clCreateCommandQueue(ctx, device, 0, &err);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(clFinish(q), CL_OUT_OF_RESOURCES);  // every call
    clReleaseCommandQueue(q);
    clReleaseContext(ctx);

    // The file is read while the process still runs, so the lines must have been written out by
    // the time the calls return.
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    auto expectLine = [&](const std::string& text) {
        bool found = false;
        for (const std::string& l : lines) found = found || l.find(text) != std::string::npos;
        EXPECT_TRUE(found) << "no trace line with: " << text;
    };
    expectLine(
        "clCreateContext(properties=null, num_devices=1, device=device#1, notify=null, fault) -> "
        "null err=-6");
    // The failed creation took no number, so the first real context is context#1.
    expectLine(
        "clCreateContext(properties=null, num_devices=1, device=device#1, notify=null) -> "
        "context#1 err=0");
    expectLine("clFinish(queue=queue#1, fault) -> -5");
    expectLine("clReleaseContext(context=context#1) -> 0");
    // No CL call may come between reading the file and this comparison, or the memory copy would
    // be longer.
    EXPECT_EQ(devicesim_control::trace_lines(), lines) << "the file and the memory copy agree";
}

}  // namespace
