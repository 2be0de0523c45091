// The exported entry points reach a real runtime: PoCL through the host's ICD loader, found as
// "libOpenCL.so". This program reaches OpenCL only through libVERUZLib's exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clruntime/OpenclSymbols.h"

namespace {

using tarnGpuBase::OpenclSymbols;

// Both members stay null when no platform offers a device. The tests assert on `device` alone,
// since FindDevice sets the two together.
struct FirstDevice {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
};

// Queries the platform count, fetches that many ids, then returns the first device of the first
// platform that has one. A platform with no device answers clGetDeviceIDs with an error and is
// passed over, so one empty driver does not hide a working one behind it.
FirstDevice FindDevice() {
    FirstDevice found;
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return found;
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return found;
    for (cl_platform_id p : platforms) {
        cl_device_id d = nullptr;
        if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &d, nullptr) == CL_SUCCESS) return {p, d};
    }
    return found;
}

TEST(HostRuntime, LoaderTakesTheTableFromLibOpenCL) {
    const OpenclSymbols& symbols = OpenclSymbols::get();
    EXPECT_TRUE(symbols.openclLoaded);
    // "libOpenCL.so" loaded; the absolute vendor path did not, so its null handle is the last one.
    EXPECT_EQ(symbols.openclHandle, nullptr);
    EXPECT_NE(symbols.clGetPlatformIDs, nullptr);
    // Needs a host without the Mali library. The Arm import is fetched only after that library has
    // loaded, so the next check follows from this one.
    EXPECT_FALSE(symbols.maliLoaded);
    EXPECT_EQ(symbols.clImportMemoryARM, nullptr);
}

TEST(HostRuntime, PlatformsAndDeviceNameComeThrough) {
    cl_uint count = 0;
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_SUCCESS);
    EXPECT_GE(count, 1u);
    const FirstDevice d = FindDevice();
    ASSERT_NE(d.device, nullptr);
    size_t size = 0;
    ASSERT_EQ(clGetDeviceInfo(d.device, CL_DEVICE_NAME, 0, nullptr, &size), CL_SUCCESS);
    std::string name(size, '\0');
    ASSERT_EQ(clGetDeviceInfo(d.device, CL_DEVICE_NAME, size, name.data(), nullptr), CL_SUCCESS);
    // The reported size counts the terminating NUL, so `name` itself is never empty here.
    // Rebuilding it from c_str() cuts at the first NUL and measures the visible text.
    EXPECT_GT(std::string(name.c_str()).size(), 0u);
    size_t vendorSize = 0;
    EXPECT_EQ(clGetPlatformInfo(d.platform, CL_PLATFORM_VENDOR, 0, nullptr, &vendorSize),
              CL_SUCCESS);
    // An empty vendor string would still report 1 for its NUL, hence the bound of 1 rather than 0.
    EXPECT_GT(vendorSize, 1u);
}

TEST(HostRuntime, AKernelRunsThroughTheForwarders) {
    const FirstDevice d = FindDevice();
    ASSERT_NE(d.device, nullptr);
    // Starts as an error, so the first check passes only if clCreateContext wrote through the
    // forwarded pointer.
    cl_int err = CL_INVALID_VALUE;
    cl_context context = clCreateContext(nullptr, 1, &d.device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // Null properties give an in-order queue, so the write, the kernel and the read run in the
    // order they are enqueued.
    cl_command_queue queue = clCreateCommandQueueWithProperties(context, d.device, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    const char* source =
        "kernel void scale_add(global int* d, int k) { size_t i = get_global_id(0); d[i] = d[i] * "
        "k + (int)i; }";
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(clBuildProgram(program, 1, &d.device, "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, "scale_add", &err);
    ASSERT_EQ(err, CL_SUCCESS);

    std::vector<cl_int> data(256);
    // Values run from -100 to 155, so negative input is covered too. With k = 3, element 0 becomes
    // -100 * 3 + 0 = -300 and element 255 becomes 155 * 3 + 255 = 720.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<cl_int>(i) - 100;
    const size_t bytes = data.size() * sizeof(cl_int);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(
        clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, bytes, data.data(), 0, nullptr, nullptr),
        CL_SUCCESS);
    const cl_int k = 3;
    // The argument is the cl_mem handle, so the size is that of the handle and not of the 1024
    // bytes behind it.
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof buffer, &buffer), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof k, &k), CL_SUCCESS);
    const size_t global = data.size();
    // Must divide the global size for uniform work-groups: 256 / 16 gives 16 groups.
    const size_t local = 16;
    cl_event done = nullptr;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 0, nullptr, &done),
              CL_SUCCESS);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
    std::vector<cl_int> out(data.size(), 0);
    ASSERT_EQ(
        clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, out.data(), 0, nullptr, nullptr),
        CL_SUCCESS);
    // `data` still holds the input, because the results were read into `out`.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], data[i] * k + static_cast<cl_int>(i)) << i;

    EXPECT_EQ(clReleaseEvent(done), CL_SUCCESS);
    EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
    EXPECT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
    EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
    EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

TEST(HostRuntime, VendorExtensionsTheRuntimeLacksAnswerWithoutIt) {
    ASSERT_EQ(OpenclSymbols::get().clGetDeviceImageInfoQCOM, nullptr)
        << "the ICD loader has no QCOM entry";
    const FirstDevice d = FindDevice();
    // A marker value: the forwarder must return -1 without touching the out-parameter.
    size_t pitch = 77;
    const cl_image_format format{CL_RG, CL_UNORM_INT8};
    EXPECT_EQ(clGetDeviceImageInfoQCOM(d.device, 64, 64, &format, CL_IMAGE_ROW_PITCH, sizeof pitch,
                                       &pitch, nullptr),
              -1);
    EXPECT_EQ(pitch, 77u);

    // Zero is also CL_SUCCESS, and the import leaves it as it was. Only the null return value
    // tells a caller that the import failed.
    cl_int err = 0;
    int memory = 0;
    const cl_import_properties_arm props[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
    EXPECT_EQ(clImportMemoryARM(nullptr, CL_MEM_READ_WRITE, props, &memory, sizeof memory, &err),
              nullptr);
    EXPECT_EQ(err, 0);
}

}  // namespace
