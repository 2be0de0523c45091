// What the product library sees of each profile: vendor keyword, GPU device with cl_khr_fp16
// and images, a short OpenCL 2.0 version text, the entry points it resolves by name.
#include <dlfcn.h>

#include <cstring>

#include "tests/devicesim/cl_fixture.h"

namespace {

// Asks the emulator who it is and expects answers that fit the profile it reports. The first test
// reads platform and device texts through the helpers and checks the vendor keyword, extension and
// version marker for that profile. The second resolves a fixed list of function names in the
// loaded emulator and makes sure they do not come from the host loader. In both, a profile other
// than "qualcomm" is treated as the Mali one.
std::string Profile() {
    return devsim_profile();
}

std::string PlatformText(cl_platform_id p, cl_platform_info what) {
    // The zeroed buffer leaves an empty, terminated text if the call fails without writing.
    char buf[1024] = {};
    EXPECT_EQ(clGetPlatformInfo(p, what, sizeof buf, buf, nullptr), CL_SUCCESS);
    return buf;
}

std::string DeviceText(cl_device_id d, cl_device_info what) {
    char buf[1024] = {};  // the product's catalogue reads texts into 1024 bytes
    // A text that does not fit into the buffer with its terminating null makes the status check
    // fail.
    EXPECT_EQ(clGetDeviceInfo(d, what, sizeof buf, buf, nullptr), CL_SUCCESS);
    return buf;
}

// The engine's platform match: upper-case by clearing bit 0x20, then search.
bool EngineMatches(std::string vendor, const std::string& keyword) {
    // 'q' (0x71) becomes 'Q' (0x51), but other characters change too: a space turns into a null
    // byte and '1' into 0x11. Keywords must therefore consist of upper-case letters alone. The
    // string keeps its length, so the search runs past such null bytes.
    for (char& c : vendor) c = static_cast<char>(c & 0xDF);
    return vendor.find(keyword) != std::string::npos;
}

class IdentityTest : public ClTest {};

TEST_F(IdentityTest, PlatformAndDeviceLookLikeThePhone) {
    const bool qcom = Profile() == "qualcomm";
    std::string vendor = PlatformText(platform, CL_PLATFORM_VENDOR);
    EXPECT_LT(vendor.size(), 100u);
    EXPECT_TRUE(EngineMatches(vendor, qcom ? "QUALCOMM" : "ARM")) << vendor;
    // The other profile's keyword must not match either, or the platform choice would be
    // ambiguous.
    EXPECT_FALSE(EngineMatches(vendor, qcom ? "ARM" : "QUALCOMM")) << vendor;
    // A Mali platform calls its vendor "ARM": the engine's MALI keyword does not find it.
    EXPECT_FALSE(EngineMatches(vendor, "MALI")) << vendor;

    cl_device_type type = 0;
    clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
    EXPECT_EQ(type, static_cast<cl_device_type>(CL_DEVICE_TYPE_GPU));
    cl_device_id cpu = nullptr;
    // Asking for a CPU must find nothing, while the default type must lead to the same GPU handle.
    EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &cpu, nullptr), CL_DEVICE_NOT_FOUND);
    cl_device_id dflt = nullptr;
    EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_DEFAULT, 1, &dflt, nullptr), CL_SUCCESS);
    EXPECT_EQ(dflt, device);

    // The added spaces let the first and last names be found as whole words too, so a longer name
    // that merely starts with cl_khr_fp16 does not count.
    std::string ext = " " + DeviceText(device, CL_DEVICE_EXTENSIONS) + " ";
    EXPECT_NE(ext.find(" cl_khr_fp16 "), std::string::npos) << ext;
    EXPECT_NE(ext.find(qcom ? " cl_qcom_ion_host_ptr " : " cl_arm_import_memory_dma_buf "),
              std::string::npos);
    cl_bool images = CL_FALSE;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof images, &images, nullptr);
    EXPECT_EQ(images, CL_TRUE);

    std::string version = DeviceText(device, CL_DEVICE_VERSION);
    // The 11 characters include the space after the version number, so "OpenCL 2.01" would not
    // pass.
    EXPECT_EQ(version.compare(0, 11, "OpenCL 2.0 "), 0) << version;
    EXPECT_LT(version.size(), 64u) << version;
    EXPECT_NE(version.find(qcom ? "VERUZSIM-QCOM " : "VERUZSIM-MALI "), std::string::npos)
        << version;
    // Asking the size first, as the engine does, gives the same text.
    size_t n = 0;
    ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_VERSION, 0, nullptr, &n), CL_SUCCESS);
    // The reported size counts the terminating null.
    EXPECT_EQ(n, version.size() + 1);
    char small[8];
    // The text has at least 11 characters, so 8 bytes are too few. The call must report an error
    // instead of cutting the text short.
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_VERSION, sizeof small, small, nullptr),
              CL_INVALID_VALUE);
    EXPECT_EQ(clGetDeviceInfo(nullptr, CL_DEVICE_VERSION, 0, nullptr, &n), CL_INVALID_DEVICE);
}

TEST_F(IdentityTest, EveryEntryPointTheLibraryLooksUpIsExported) {
    // Written out by hand rather than taken from the entry point lists, so a name dropped from
    // those lists is still looked for.
    const char* names[] = {"clReleaseDevice",
                           "clReleaseContext",
                           "clReleaseCommandQueue",
                           "clCreateImage",
                           "clReleaseMemObject",
                           "clRetainDevice",
                           "clGetDeviceInfo",
                           "clCreateContext",
                           "clCreateCommandQueue",
                           "clGetPlatformIDs",
                           "clGetDeviceIDs",
                           "clReleaseProgram",
                           "clGetProgramBuildInfo",
                           "clGetKernelWorkGroupInfo",
                           "clEnqueueNDRangeKernel",
                           "clWaitForEvents",
                           "clReleaseEvent",
                           "clCreateProgramWithSource",
                           "clBuildProgram",
                           "clCreateProgramWithBinary",
                           "clRetainProgram",
                           "clCreateKernel",
                           "clReleaseKernel",
                           "clCreateBuffer",
                           "clGetProgramInfo",
                           "clSetKernelArg",
                           "clEnqueueReadBuffer",
                           "clEnqueueWriteBuffer",
                           "clRetainKernel",
                           "clGetEventProfilingInfo",
                           "clFinish",
                           "clFlush",
                           "clCreateKernelsInProgram",
                           "clGetImageInfo",
                           "clRetainContext",
                           "clRetainCommandQueue",
                           "clRetainEvent",
                           "clGetPlatformInfo",
                           "clCreateCommandQueueWithProperties",
                           "clGetSupportedImageFormats",
                           "clGetKernelInfo",
                           "clEnqueueWriteImage",
                           "clEnqueueReadImage",
                           "clEnqueueMapImage",
                           "clEnqueueUnmapMemObject",
                           "clEnqueueMapBuffer",
                           "clEnqueueCopyBuffer",
                           "clGetDeviceImageInfoQCOM",
                           "clGetExtensionFunctionAddress"};
    void* self = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    // Null if the host loader is not in the process; the address comparison is then skipped.
    void* hostLoader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NOLOAD);
    for (const char* n : names) {
        void* f = dlsym(self, n);
        EXPECT_NE(f, nullptr) << n;
        // The emulator's own definition, not the host loader's.
        if (hostLoader) {
            // Equal addresses would mean that the lookup had passed through the emulator to the
            // host loader behind it.
            EXPECT_NE(f, dlsym(hostLoader, n)) << n;
        }
    }
    EXPECT_EQ(dlsym(self, "clImportMemoryARM"), nullptr)
        << "fetched through the extension lookup only";
    void* import = clGetExtensionFunctionAddress("clImportMemoryARM");
    // The Arm import exists for the Mali profile alone, so the lookup must return null on the
    // other one.
    if (Profile() == "qualcomm") {
        EXPECT_EQ(import, nullptr);
    } else {
        EXPECT_NE(import, nullptr);
    }
    // A successful dlopen adds a reference even with RTLD_NOLOAD, so each handle obtained is
    // closed once.
    if (hostLoader) dlclose(hostLoader);
    dlclose(self);
}

}  // namespace
