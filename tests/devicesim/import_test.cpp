// Frame import on both profiles: the imported buffer is the frame's mapping, no host copy.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "support/frames.h"
#include "tests/devicesim/cl_fixture.h"

namespace {

// Imports a shared-memory frame as an OpenCL buffer on the active profile and checks that the
// kernel and the host work on the same bytes. Import chooses the entry point by profile,
// RunIncrement launches a kernel and waits for it, and the tests then look at the frame's own
// mapping instead of reading the buffer back. The live-object and import-mapping counters show
// whether releases and refusals leave anything behind.
const char* kIncrement = R"(
__kernel void increment(__global uchar* p) {
  size_t i = get_global_id(0);
  p[i] = (uchar)(p[i] + 1);
})";

typedef cl_mem(CL_API_CALL* ImportFn)(cl_context, cl_mem_flags, const cl_import_properties_arm*,
                                      void*, size_t, cl_int*);

bool Qualcomm() {
    return std::string(devsim_profile()) == "qualcomm";
}

class ImportTest : public ClTest {
  protected:
    // Imports the frame the way the platform's camera path does.
    cl_mem Import(const veruz::Frame& f, size_t size, cl_int* err) {
        if (Qualcomm()) {
            cl_mem_ion_host_ptr rec{};
            rec.ext_host_ptr.allocation_type = CL_MEM_ION_HOST_PTR_QCOM;
            rec.ext_host_ptr.host_cache_policy = CL_MEM_HOST_IOCOHERENT_QCOM;
            rec.ion_filedesc = f.fd();
            rec.ion_hostptr = f.data();
            return clCreateBuffer(context, 0x2000000A, size, &rec, err);
        }
        auto import =
            reinterpret_cast<ImportFn>(clGetExtensionFunctionAddress("clImportMemoryARM"));
        EXPECT_NE(import, nullptr);
        // EXPECT only records the failure, so this return prevents a call through a null pointer;
        // err then keeps the caller's start value.
        if (!import) return nullptr;
        cl_import_properties_arm props[3] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
        // The import takes the address of the descriptor, so the value needs a local variable.
        int fd = f.fd();
        return import(context, CL_MEM_READ_WRITE, props, &fd, size, err);
    }

    // The kernel writes through the import; the mapping shows it without any map call.
    void RunIncrement(cl_mem m, size_t n) {
        cl_kernel k = Kernel(kIncrement, "increment");
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(clSetKernelArg(k, 0, sizeof m, &m), CL_SUCCESS);
        ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &n, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
        // The checks read the mapping directly, with no blocking read to wait on, so the kernel
        // has to be finished here.
        ASSERT_EQ(clFinish(queue), CL_SUCCESS);
    }
};

TEST_F(ImportTest, KernelReadsAndWritesTheFrameMapping) {
    const size_t size = 3 * 4096 + 100;  // not a whole number of pages
    veruz::Frame f(size);
    ASSERT_TRUE(f.ok());
    // The pattern wraps at 256: byte 37 holds 259 - 256 = 3 and must read 4 after the kernel.
    for (size_t i = 0; i < size; ++i) f.data()[i] = static_cast<unsigned char>(i * 7);
    cl_int err = -1;
    cl_mem m = Import(f, size, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(devsim_live_count("mem"), 1);
    RunIncrement(m, size);
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(f.data()[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
    // Host writes after the import are seen by the next launch: the buffer is the mapping.
    std::memset(f.data(), 41, size);
    RunIncrement(m, size);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(f.data()[i], 42) << "byte " << i;
    if (Qualcomm()) {
        void* hostPtr = nullptr;
        ASSERT_EQ(clGetMemObjectInfo(m, CL_MEM_HOST_PTR, sizeof hostPtr, &hostPtr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(hostPtr, f.data());
    }
    EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
    EXPECT_EQ(devsim_live_count("mem"), 0);
    if (!Qualcomm()) {
        EXPECT_EQ(devsim_import_mappings(), 0);
    }
}

TEST_F(ImportTest, ImportLargerThanTheFileIsRefused) {
    veruz::Frame f(8192);
    ASSERT_TRUE(f.ok());
    cl_int err = CL_SUCCESS;
    // One byte more than the 8192-byte frame. err starts as CL_SUCCESS, so a refusal that does not
    // write it fails the check.
    cl_mem m = Import(f, 8193, &err);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(err, Qualcomm() ? CL_INVALID_BUFFER_SIZE : CL_INVALID_VALUE);
    if (!Qualcomm()) {
        EXPECT_EQ(devsim_import_mappings(), 0);
    }
}

}  // namespace
