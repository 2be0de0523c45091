// On-device queues are the emulator's own objects: the host runtime never sees them (PoCL
// would end the process).
#include "tests/devicesim/cl_fixture.h"

namespace {

// Creates on-device queues through the usual OpenCL calls and checks that the emulator does their
// reference counting, queries and refusals itself. Such queues are counted as "device_queue",
// apart from the host queues counted as "queue". The tests cover the life of one queue, property
// lists that must be refused, and a host queue created through the same entry point.
class DeviceQueueTest : public ClTest {};

TEST_F(DeviceQueueTest, CreateRetainReleaseKeepsTheProcessAlive) {
    cl_queue_properties props[] = {CL_QUEUE_PROPERTIES, 13, 0};  // out of order, on device, default
    cl_int err = -1;
    cl_command_queue dq = clCreateCommandQueueWithProperties(context, device, props, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_NE(dq, nullptr);
    EXPECT_EQ(devsim_live_count("device_queue"), 1);
    // The second reference makes the two releases below distinguishable: the first must leave the
    // queue alive, the second must end it.
    EXPECT_EQ(clRetainCommandQueue(dq), CL_SUCCESS);
    cl_uint refs = 0;
    ASSERT_EQ(clGetCommandQueueInfo(dq, CL_QUEUE_REFERENCE_COUNT, sizeof refs, &refs, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(refs, 2u);
    cl_command_queue_properties got = 0;
    clGetCommandQueueInfo(dq, CL_QUEUE_PROPERTIES, sizeof got, &got, nullptr);
    // The properties come back as they were passed: 1 + 4 + 8 = 13.
    EXPECT_EQ(got, 13u);
    cl_context ctx = nullptr;
    clGetCommandQueueInfo(dq, CL_QUEUE_CONTEXT, sizeof ctx, &ctx, nullptr);
    EXPECT_EQ(ctx, context);
    // Host commands cannot run on it.
    cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE, 16, nullptr, &err);
    char bytes[16];
    EXPECT_EQ(clEnqueueReadBuffer(dq, m, CL_TRUE, 0, 16, bytes, 0, nullptr, nullptr),
              CL_INVALID_COMMAND_QUEUE);
    // Finishing is accepted although host commands are refused.
    EXPECT_EQ(clFinish(dq), CL_SUCCESS);
    clReleaseMemObject(m);
    EXPECT_EQ(clReleaseCommandQueue(dq), CL_SUCCESS);
    EXPECT_EQ(devsim_live_count("device_queue"), 1);
    EXPECT_EQ(clReleaseCommandQueue(dq), CL_SUCCESS);
    EXPECT_EQ(devsim_live_count("device_queue"), 0);
    // The host queue still works afterwards.
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
}

TEST_F(DeviceQueueTest, InvalidPropertyListsAreRefused) {
    struct Case {
        const char* what;
        // Lists are pairs ended by a zero. The longest row needs all five entries; shorter ones
        // are filled up with zeros.
        cl_queue_properties props[5];
        cl_int want;
    } cases[] = {
        {"on device without out-of-order",
         {CL_QUEUE_PROPERTIES, CL_QUEUE_ON_DEVICE, 0},
         CL_INVALID_VALUE},
        {"default without on device",
         {CL_QUEUE_PROPERTIES, CL_QUEUE_ON_DEVICE_DEFAULT, 0},
         CL_INVALID_VALUE},
        {"size above the maximum",
         {CL_QUEUE_PROPERTIES, 13, CL_QUEUE_SIZE, 1 << 20, 0},
         CL_INVALID_VALUE},
        {"unknown property", {CL_QUEUE_PROPERTIES, 13, 0x7777, 1, 0}, CL_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        // Starts as success, so a refusal that does not write the status is noticed.
        cl_int err = CL_SUCCESS;
        cl_command_queue q = clCreateCommandQueueWithProperties(context, device, c.props, &err);
        EXPECT_EQ(q, nullptr) << c.what;
        EXPECT_EQ(err, c.want) << c.what;
    }
    // This list is valid, so the null context is the only thing wrong.
    cl_queue_properties props[] = {CL_QUEUE_PROPERTIES, 13, 0};
    cl_int err = CL_SUCCESS;
    EXPECT_EQ(clCreateCommandQueueWithProperties(nullptr, device, props, &err), nullptr);
    EXPECT_EQ(err, CL_INVALID_CONTEXT);
}

TEST_F(DeviceQueueTest, HostQueueWithPropertiesPassesThrough) {
    // Without the on-device bit the same call creates an ordinary host queue.
    cl_queue_properties props[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_PROFILING_ENABLE, 0};
    cl_int err = -1;
    cl_command_queue q = clCreateCommandQueueWithProperties(context, device, props, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // The fixture's own queue is the other one in this count.
    EXPECT_EQ(devsim_live_count("queue"), 2);
    cl_command_queue_properties got = 0;
    EXPECT_EQ(clGetCommandQueueInfo(q, CL_QUEUE_PROPERTIES, sizeof got, &got, nullptr), CL_SUCCESS);
    EXPECT_EQ(got, static_cast<cl_command_queue_properties>(CL_QUEUE_PROFILING_ENABLE));
    EXPECT_EQ(clFinish(q), CL_SUCCESS);
    EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
}

}  // namespace
