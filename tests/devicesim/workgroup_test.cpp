// Non-uniform work-groups: a range whose global size is no multiple of its local size runs as
// uniform pieces with the same result; the strict switch returns the host's refusal.
#include "tests/devicesim/cl_fixture.h"

namespace {

// Each work item packs its own coordinates into the element it owns, ten bits each for x and y, so
// both must stay below 1024. Item (3,5,0) stores 5 * 1024 + 3 = 5123. An element that no longer
// holds -1 was written before and becomes -2.
const char* kIds = R"(
__kernel void ids(__global int* out, int w, int h) {
  int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);
  int i = (z * h + y) * w + x;
  out[i] = out[i] == -1 ? (z << 20) | (y << 10) | x : -2;  // -2: visited twice
})";

class WorkGroupTest : public ClTest {
  protected:
    // Runs `ids` over the range (with a one-element border to catch strays) and checks that every
    // work item ran exactly once.
    void Check(cl_uint dim, const size_t* global, const size_t* local, const size_t* offset,
               cl_command_queue q = nullptr) {
        if (!q) q = queue;
        cl_kernel k = Kernel(kIds, "ids");
        ASSERT_NE(k, nullptr);
        // Dimensions beyond dim keep size 1 and offset 0, so the same index arithmetic and loops
        // serve one, two and three dimensions.
        size_t g[3] = {1, 1, 1}, o[3] = {0, 0, 0};
        for (cl_uint d = 0; d < dim; ++d) g[d] = global[d], o[d] = offset ? offset[d] : 0;
        // The extents include the offset, because the kernel indexes by global id and the ids
        // start at the offset. For global 33x16 at offset 3,5 this gives w = 37 and h = 22, and
        // two layers in z, so n = 1628.
        int w = static_cast<int>(g[0] + o[0] + 1), h = static_cast<int>(g[1] + o[1] + 1);
        size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * (g[2] + o[2] + 1);
        // -1 marks an element as unvisited. The buffer copies these values when it is created, so
        // data can be reused for the read-back.
        std::vector<int> data(n, -1);
        cl_int err;
        cl_mem buf = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, n * 4,
                                    data.data(), &err);
        clSetKernelArg(k, 0, sizeof buf, &buf);
        clSetKernelArg(k, 1, sizeof w, &w);
        clSetKernelArg(k, 2, sizeof h, &h);
        cl_event ev = nullptr;
        ASSERT_EQ(clEnqueueNDRangeKernel(q, k, dim, offset, global, local, 0, nullptr, &ev),
                  CL_SUCCESS);
        ASSERT_EQ(clWaitForEvents(1, &ev), CL_SUCCESS);
        // One event must give a usable time span even if the range ran as several pieces. The
        // queue passed in therefore needs profiling enabled.
        cl_ulong start = 0, end = 0;
        EXPECT_EQ(
            clGetEventProfilingInfo(ev, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr),
            CL_SUCCESS);
        EXPECT_EQ(clGetEventProfilingInfo(ev, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr),
                  CL_SUCCESS);
        EXPECT_LE(start, end);
        clReleaseEvent(ev);
        // The read names no event to wait for. That is enough even on an out-of-order queue,
        // because the launch was waited for above.
        clEnqueueReadBuffer(q, buf, CL_TRUE, 0, n * 4, data.data(), 0, nullptr, nullptr);
        clReleaseMemObject(buf);
        int wrong = 0;
        for (size_t z = 0; z < g[2] + o[2] + 1; ++z)
            for (size_t y = 0; y < static_cast<size_t>(h); ++y)
                for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
                    bool inside = x >= o[0] && x < o[0] + g[0] && y >= o[1] && y < o[1] + g[1] &&
                                  z >= o[2] && z < o[2] + g[2];
                    int want = inside ? static_cast<int>((z << 20) | (y << 10) | x) : -1;
                    int got = data[(z * static_cast<size_t>(h) + y) * static_cast<size_t>(w) + x];
                    // At most four wrong elements are reported, so a broken split does not flood
                    // the log.
                    if (got != want && ++wrong < 5)
                        ADD_FAILURE()
                            << "(" << x << "," << y << "," << z << "): " << got << " want " << want;
                }
    }
};

TEST_F(WorkGroupTest, NonUniformRangesRunEveryWorkItemOnce) {
    // The rows differ in where a remainder is left. Global 100 with local 16 gives six full groups
    // and 4 items; 270 rows with local 16 give 16 groups and 14 rows; 9x6x5 with 4x4x2 leaves a
    // remainder in all three dimensions.
    struct Case {
        cl_uint dim;
        size_t global[3], local[3], offset[3];
        bool useOffset;
    } cases[] = {
        {1, {100}, {16}, {0}, false},
        {1, {5}, {16}, {0}, false},                // smaller than one group
        {2, {37, 23}, {8, 4}, {0, 0}, false},      // partial groups in both dimensions
        {2, {480, 270}, {16, 16}, {0, 0}, false},  // a camera-like range, partial in y
        {2, {33, 16}, {16, 16}, {3, 5}, true},     // with a global offset
        {3, {9, 6, 5}, {4, 4, 2}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "dim " << c.dim << " global " << c.global[0] << "x" << c.global[1]
                     << " local " << c.local[0] << "x" << c.local[1]);
        // Rows without an offset pass null, so both forms of the offset argument are covered.
        Check(c.dim, c.global, c.local, c.useOffset ? c.offset : nullptr);
    }
}

// On an out-of-order queue the pieces may run in any order; the event still covers them all.
TEST_F(WorkGroupTest, OutOfOrderQueueEventCoversAllPieces) {
    cl_int err;
    cl_command_queue ooo = clCreateCommandQueue(
        context, device, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // 45 = 2 * 16 + 13 and 29 = 3 * 8 + 5, so there are remainders in both dimensions.
    size_t global[2] = {45, 29}, local[2] = {16, 8};
    Check(2, global, local, nullptr, ooo);
    // Check has released its own event, so any event still counted here would be one left over
    // from running the pieces.
    EXPECT_EQ(devsim_live_count("event"), 0);
    clReleaseCommandQueue(ooo);
}

TEST_F(WorkGroupTest, StrictSwitchReturnsTheHostRefusal) {
    cl_kernel k = Kernel(kIds, "ids");
    ASSERT_NE(k, nullptr);
    cl_int err;
    // The contents are not checked, so the buffer is left unfilled. With w = h = 64 the highest
    // index of the 37x23 range is 22 * 64 + 36 = 1444, well inside 4096 elements.
    cl_mem buf = clCreateBuffer(context, CL_MEM_READ_WRITE, 64 * 64 * 4, nullptr, &err);
    int w = 64, h = 64;
    clSetKernelArg(k, 0, sizeof buf, &buf);
    clSetKernelArg(k, 1, sizeof w, &w);
    clSetKernelArg(k, 2, sizeof h, &h);
    size_t global[2] = {37, 23}, local[2] = {8, 4};
    devsim_set_strict_workgroups(1);
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, 2, nullptr, global, local, 0, nullptr, nullptr),
              CL_INVALID_WORK_GROUP_SIZE);
    // Starts as true so that a query which writes nothing fails the check. It must run while the
    // strict switch is still on.
    cl_bool nonuniform = CL_TRUE;
    clGetDeviceInfo(device, CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT, sizeof nonuniform,
                    &nonuniform, nullptr);
    EXPECT_EQ(nonuniform, CL_FALSE);
    // The same launch must now succeed, which shows that the switch alone caused the refusal.
    devsim_set_strict_workgroups(0);
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, 2, nullptr, global, local, 0, nullptr, nullptr),
              CL_SUCCESS);
    clFinish(queue);
    clReleaseMemObject(buf);
}

}  // namespace
