// The exported entry points forward to the runtime's functions of the same names: arguments and
// results pass unchanged, out-parameters are the runtime's. The process finds the recording fake
// as "libOpenCL.so" and a Mali stand-in as "libGLES_mali.so" on its library path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "clruntime/OpenclSymbols.h"
#include "tests/loader/fake_record.h"
#include "tests/loader/forwarder_calls.h"

namespace {

using tarnGpuBase::OpenclSymbols;

// Fixture that gives each test a view into the fake runtime's own record of calls. A failed ASSERT
// in SetUp keeps the test body from running.
class Forwarding : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first OpenCL call loads the runtime; look at the fake the loader found.
        OpenclSymbols& symbols = OpenclSymbols::get();
        ASSERT_TRUE(symbols.openclLoaded);
        ASSERT_TRUE(symbols.maliLoaded);
        // RTLD_NOLOAD returns a handle only if the library is already in the process, so null here
        // means the loader did not bring it in. A successful call adds a reference, which TearDown
        // gives back.
        fake_ = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(fake_, nullptr);
        state_ = reinterpret_cast<FakeclStateFn>(dlsym(fake_, "fakecl_state"))();
        // The fake is built into several libraries, so its build name proves which one answered.
        ASSERT_STREQ(state_->library, "runtime");
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the handle may still be null.
        if (fake_ != nullptr) dlclose(fake_);
    }
    void* fake_ = nullptr;
    // Points at static storage inside the fake, so it is not freed here. The record is not reset
    // between tests.
    fake_opencl::State* state_ = nullptr;
};

TEST_F(Forwarding, EveryEntryPointPassesArgumentsResultsAndOutputsThrough) {
    const auto& cases = loader_test::AllForwarders();
    // The 48 table entries plus clImportMemoryARM.
    ASSERT_EQ(cases.size(), 49u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter keeps running across calls, so only the difference is meaningful.
        const int callsBefore = state_->calls;
        // Must outlive the call, since the runtime writes into it and the checks below read it.
        // MakeArg presets just the elements that serve as out-parameters.
        loader_test::OutSlots slots;
        const loader_test::Outcome out = c.call(slots, false);

        // Exactly one call reached the runtime, under the same name, with the same arguments.
        ASSERT_EQ(state_->calls, callsBefore + 1);
        EXPECT_STREQ(state_->last.name, c.name);
        // Asserted before the loop so that both argument lists have the same length when indexed.
        ASSERT_EQ(state_->last.argc, static_cast<int>(out.args.size()));
        for (std::size_t i = 0; i < out.args.size(); ++i)
            EXPECT_EQ(state_->last.args[i], out.args[i]) << "argument " << i;

        // The runtime's result and out-parameters, unchanged.
        if (out.returnsStatus) {
            EXPECT_EQ(out.status, fake_opencl::StatusOf(c.name));
        } else {
            EXPECT_EQ(out.handle, fake_opencl::HandleOf(c.name));
        }
        for (std::size_t i : out.intOutputs) {
            // The fake writes a cl_int* only when it is the last parameter of a handle call. In
            // clCreateProgramWithBinary, index 6 gets the error code, while the binary status at
            // index 5 must still hold kUntouchedInt.
            const bool errcode = out.lastIsErrcode && i + 1 == out.args.size();
            EXPECT_EQ(slots.ints[i],
                      errcode ? fake_opencl::ErrcodeOf(c.name) : loader_test::kUntouchedInt)
                << "cl_int* parameter " << i;
        }
        for (std::size_t i : out.eventOutputs)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slots.events[i]),
                      fake_opencl::EventOf(c.name))
                << "cl_event* parameter " << i;
    }
}

TEST_F(Forwarding, CreateBufferReturnsTheRuntimesHandleAndErrorCode) {
    // ErrcodeOf yields at least 100007, so this start value can't pass for a written one.
    cl_int err = 12345;
    char host[64];
    // An invented address is enough, because the fake records pointers as words and does not
    // follow them.
    const auto context = reinterpret_cast<cl_context>(std::uintptr_t{0xc0ffee0});
    const cl_mem mem =
        clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, sizeof host, host, &err);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mem), fake_opencl::HandleOf("clCreateBuffer"));
    EXPECT_EQ(err, fake_opencl::ErrcodeOf("clCreateBuffer"));
    EXPECT_STREQ(state_->last.name, "clCreateBuffer");
    EXPECT_EQ(state_->last.args[0], reinterpret_cast<std::uintptr_t>(context));
    EXPECT_EQ(state_->last.args[1], std::uintptr_t{CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR});
    EXPECT_EQ(state_->last.args[2], sizeof host);
    EXPECT_EQ(state_->last.args[3], reinterpret_cast<std::uintptr_t>(host));
    // The same address must arrive, not that of a temporary whose value is copied back.
    EXPECT_EQ(state_->last.args[4], reinterpret_cast<std::uintptr_t>(&err));

    // Without an error-code pointer the runtime gets null, not a pointer of the forwarder's own.
    clCreateBuffer(context, CL_MEM_READ_ONLY, 16, nullptr, nullptr);
    // The previous call left &err in this slot, so zero can only come from the second call.
    EXPECT_EQ(state_->last.args[4], 0u);
}

// Common 64-bit ABIs pass the first six (x86-64 System V) or eight (AArch64) integer arguments in
// registers, so the last of nine travels on the stack.
TEST_F(Forwarding, NineArgumentEnqueueKeepsTheStackArguments) {
    const auto queue = reinterpret_cast<cl_command_queue>(std::uintptr_t{0x51000});
    const auto kernel = reinterpret_cast<cl_kernel>(std::uintptr_t{0x52000});
    const size_t offset[2] = {3, 5};
    const size_t global[2] = {1920, 1080};
    const size_t local[2] = {16, 8};
    // Null events will do, as only the array's address is compared.
    const cl_event waitList[3] = {};
    cl_event done = nullptr;
    const cl_int status =
        clEnqueueNDRangeKernel(queue, kernel, 2, offset, global, local, 3, waitList, &done);
    EXPECT_EQ(status, fake_opencl::StatusOf("clEnqueueNDRangeKernel"));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(done),
              fake_opencl::EventOf("clEnqueueNDRangeKernel"));
    // Listed in parameter order, with counts widened to words like the pointers.
    const std::uintptr_t expected[9] = {reinterpret_cast<std::uintptr_t>(queue),
                                        reinterpret_cast<std::uintptr_t>(kernel),
                                        2,
                                        reinterpret_cast<std::uintptr_t>(offset),
                                        reinterpret_cast<std::uintptr_t>(global),
                                        reinterpret_cast<std::uintptr_t>(local),
                                        3,
                                        reinterpret_cast<std::uintptr_t>(waitList),
                                        reinterpret_cast<std::uintptr_t>(&done)};
    ASSERT_EQ(state_->last.argc, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(state_->last.args[i], expected[i]) << "argument " << i;
}

}  // namespace
