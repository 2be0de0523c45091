// Qualcomm profile: ION host-pointer records and the P010 image formats.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/frames.h"
#include "tests/devicesim/cl_fixture.h"

namespace {

// Exercises ION records, which pair a file descriptor with its host mapping, as the memory behind
// buffers and images. The tables first vary a record's fields and then the access rights of its
// descriptor, comparing the status and the returned handle for each row. The P010 tests build a
// frame image from a record, derive two plane images from it and read both in a kernel while the
// host changes the frame. The last test queries image layout for given formats and sizes without
// creating an image.
cl_mem_ion_host_ptr Record(const veruz::Frame& f, cl_uint type, cl_uint policy) {
    cl_mem_ion_host_ptr r{};
    r.ext_host_ptr.allocation_type = type;
    r.ext_host_ptr.host_cache_policy = policy;
    r.ion_filedesc = f.fd();
    r.ion_hostptr = f.data();
    return r;
}

class IonTest : public ClTest {};

TEST_F(IonTest, RecordsAreCheckedBeforeImport) {
    veruz::Frame f(4096);
    ASSERT_TRUE(f.ok());
    // The first row is a good record. Each refused row changes one thing from it, so the expected
    // error can be put down to that field alone.
    struct Case {
        const char* what;
        cl_mem_flags flags;
        cl_uint type, policy;
        // The marker is -2 because -1 is itself a tested value, the bad descriptor.
        int fd;  // -2: the frame's
        bool nullHostptr;
        size_t size;
        cl_int want;
    } cases[] = {
        {"io-coherent", 0x2000000A, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_IOCOHERENT_QCOM, -2,
         false, 4096, CL_SUCCESS},
        {"uncached, read-write", 0x20000009, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_UNCACHED_QCOM,
         -2, false, 100, CL_SUCCESS},
        {"wrong allocation type", 0x2000000A, 0x40C6, CL_MEM_HOST_IOCOHERENT_QCOM, -2, false, 4096,
         CL_INVALID_VALUE},
        {"unknown cache policy", 0x2000000A, CL_MEM_ION_HOST_PTR_QCOM, 0x1234, -2, false, 4096,
         CL_INVALID_VALUE},
        {"without USE_HOST_PTR", 0x20000002, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_IOCOHERENT_QCOM,
         -2, false, 4096, CL_INVALID_VALUE},
        {"bad descriptor", 0x2000000A, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_IOCOHERENT_QCOM, -1,
         false, 4096, CL_INVALID_VALUE},
        {"null host address", 0x2000000A, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_IOCOHERENT_QCOM, -2,
         true, 4096, CL_INVALID_HOST_PTR},
        {"beyond the file", 0x2000000A, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_IOCOHERENT_QCOM, -2,
         false, 4097, CL_INVALID_BUFFER_SIZE},
    };
    for (const Case& c : cases) {
        cl_mem_ion_host_ptr r = Record(f, c.type, c.policy);
        if (c.fd != -2) r.ion_filedesc = c.fd;
        if (c.nullHostptr) r.ion_hostptr = nullptr;
        // No row expects 12345, so a call that leaves err unwritten fails the comparison.
        cl_int err = 12345;
        cl_mem m = clCreateBuffer(context, c.flags, c.size, &r, &err);
        EXPECT_EQ(err, c.want) << c.what;
        // Handle and status have to agree: an object exactly when the call succeeds.
        EXPECT_EQ(m != nullptr, c.want == CL_SUCCESS) << c.what;
        if (m) clReleaseMemObject(m);
    }
    cl_int err = 0;
    // The flags announce a host-pointer record but none is passed, which is reported as a bad host
    // pointer.
    EXPECT_EQ(clCreateBuffer(context, 0x2000000A, 64, nullptr, &err), nullptr);
    EXPECT_EQ(err, CL_INVALID_HOST_PTR);
}

// A descriptor the GPU cannot write through (opened read-only, sealed against writes) imports
// only as a read-only object, as on a driver that maps it for the GPU.
TEST_F(IonTest, NonWritableDescriptorsImportOnlyReadOnly) {
    const size_t size = 4096;
    struct Case {
        const char* what;
        int seal;  // seals to add to a memfd; 0: reopen the frame read-only
        // The last hex digit selects the access: A is write-only, 9 read-write and C read-only,
        // each with a host pointer. Only the C rows are expected to succeed.
        cl_mem_flags flags;
        cl_int want;
    } cases[] = {
        {"opened read-only, write-only object", 0, 0x2000000A, CL_INVALID_VALUE},
        {"opened read-only, read-write object", 0, 0x20000009, CL_INVALID_VALUE},
        {"opened read-only, read-only object", 0, 0x2000000C, CL_SUCCESS},
        {"F_SEAL_WRITE, write-only object", F_SEAL_WRITE, 0x2000000A, CL_INVALID_VALUE},
        {"F_SEAL_WRITE, read-only object", F_SEAL_WRITE, 0x2000000C, CL_SUCCESS},
        {"F_SEAL_FUTURE_WRITE, read-write object", F_SEAL_FUTURE_WRITE, 0x20000009,
         CL_INVALID_VALUE},
        {"F_SEAL_FUTURE_WRITE, read-only object", F_SEAL_FUTURE_WRITE, 0x2000000C, CL_SUCCESS},
    };
    for (const Case& c : cases) {
        int fd = -1;
        void* addr = MAP_FAILED;
        if (c.seal == 0) {
            // The frame lives only in this branch. The descriptor and mapping used below are
            // separate ones made here, so they stay valid after it is gone.
            veruz::Frame f(size);
            ASSERT_TRUE(f.ok());
            // Opening through /proc creates a new open file with its own access mode; a dup would
            // share the frame's mode and could not be made read-only.
            fd = open(("/proc/self/fd/" + std::to_string(f.fd())).c_str(), O_RDONLY | O_CLOEXEC);
            addr = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        } else {
            // Without MFD_ALLOW_SEALING the later F_ADD_SEALS would fail.
            fd = memfd_create("veruz-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            // A new memfd is empty, so it needs its size before a page of it can be used.
            ASSERT_EQ(ftruncate(fd, size), 0);
            // A future-write seal still allows mappings made before it; a write seal none.
            if (c.seal == F_SEAL_FUTURE_WRITE)
                addr = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            ASSERT_EQ(fcntl(fd, F_ADD_SEALS, c.seal), 0) << c.what;
            // Maps only if the step before the seal did not, so an existing mapping is neither
            // replaced nor leaked.
            if (addr == MAP_FAILED) addr = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        }
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_NE(addr, MAP_FAILED) << c.what;
        cl_mem_ion_host_ptr r{};
        r.ext_host_ptr.allocation_type = CL_MEM_ION_HOST_PTR_QCOM;
        r.ext_host_ptr.host_cache_policy = CL_MEM_HOST_IOCOHERENT_QCOM;
        r.ion_filedesc = fd;
        r.ion_hostptr = addr;
        cl_int err = 12345;
        cl_mem m = clCreateBuffer(context, c.flags, size, &r, &err);
        EXPECT_EQ(err, c.want) << c.what;
        EXPECT_EQ(m != nullptr, c.want == CL_SUCCESS) << c.what;
        if (m) clReleaseMemObject(m);
        // The buffer is released before its memory is unmapped and its descriptor closed. Both are
        // done per row, as each row makes its own pair.
        munmap(addr, size);
        close(fd);
    }
}

// The P010 frame image and its plane images all view the frame memory.
TEST_F(IonTest, P010ImagesViewTheFrame) {
    const int w = 64, h = 32;
    // 64 * 32 luma samples plus half as many for chroma are 3072 samples, at two bytes each 6144
    // bytes.
    const size_t bytes = w * h * 3 / 2 * 2;
    veruz::Frame f(bytes);
    ASSERT_TRUE(f.ok());
    auto* px = reinterpret_cast<uint16_t*>(f.data());
    // The ten-bit value sits in the upper bits of each sample; the largest, 1023 << 6 = 65472,
    // still fits in 16 bits.
    for (int i = 0; i < w * h * 3 / 2; ++i) px[i] = static_cast<uint16_t>((i % 1024) << 6);
    cl_mem_ion_host_ptr r = Record(f, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_UNCACHED_QCOM);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "linear");
        // Entry 0 is the order of the whole frame, entry 1 of its luma plane and entry 2 of its
        // chroma plane; the plane loop relies on this by using p + 1.
        cl_channel_order orders[3] = {0x413C, 0x413D, 0x413E};
        if (compressed) orders[0] = 0x414B, orders[1] = 0x414C, orders[2] = 0x414D;
        devsim_trace_enable(1);
        // Drops the lines of the previous pass, so exactly three creations are found below: the
        // frame and its two planes.
        devsim_trace_clear();
        cl_image_format fmt{orders[0], 0x415D};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = w;
        desc.image_height = h;
        cl_int err;
        cl_mem frame = clCreateImage(context, 0x2000000C, &fmt, &desc, &r, &err);
        ASSERT_EQ(err, CL_SUCCESS);
        cl_mem planes[2];
        for (int p = 0; p < 2; ++p) {
            cl_image_format pf{orders[p + 1], 0x415D};
            // A plane keeps the width and height of the whole frame in its descriptor. The channel
            // order selects the plane, and mem_object names the image to view, so no host pointer
            // is passed.
            cl_image_desc pd = desc;
            pd.image_array_size = 1;
            pd.mem_object = frame;
            pd.image_row_pitch = 0;
            planes[p] = clCreateImage(context, CL_MEM_READ_ONLY, &pf, &pd, nullptr, &err);
            ASSERT_EQ(err, CL_SUCCESS);
        }
        devsim_trace_enable(0);
        auto lines = devicesim_control::trace_calls("clCreateImage");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(
            lines[0].find("order=0x" + std::string(compressed ? "414b" : "413c") + ", type=0x415d"),
            std::string::npos)
            << lines[0];
        // The frame is modelled as one single-channel 16-bit image: 32 luma rows followed by 16
        // chroma rows give a height of 48.
        EXPECT_NE(lines[0].find("model=CL_R/CL_UNORM_INT16 64x48"), std::string::npos) << lines[0];
        EXPECT_NE(lines[2].find("mem_object=image#"), std::string::npos) << lines[2];
        cl_image_format got{};
        clGetImageInfo(planes[1], CL_IMAGE_FORMAT, sizeof got, &got, nullptr);
        // Queries must return the order and type the caller asked for, not those of the model seen
        // in the trace.
        EXPECT_EQ(got.image_channel_order, orders[2]);
        EXPECT_EQ(got.image_channel_data_type, 0x415Du);
        size_t gw = 0;
        clGetImageInfo(frame, CL_IMAGE_WIDTH, sizeof gw, &gw, nullptr);
        EXPECT_EQ(gw, static_cast<size_t>(w));

        // Read luma (x, y) and the chroma sample at (x, y / 2) through the plane images after the
        // host changed the frame: both see the frame memory itself.
        px[5 * w + 7] = 0x1230;
        // Chroma starts after the w * h = 2048 luma samples, so row 3, sample 9 is index 2048 +
        // 192 + 9 = 2249. The kernel reads it at (9, 3), which means x counts single 16-bit
        // samples here, not U/V pairs.
        px[w * h + 3 * w + 9] = 0x4560;
        const char* src = R"(
__constant sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__kernel void rd(__read_only image2d_t y, __read_only image2d_t uv, __global float* out) {
  out[0] = read_imagef(y, s, (int2)(7, 5)).x;
  out[1] = read_imagef(uv, s, (int2)(9, 3)).x;
})";
        cl_kernel k = Kernel(src, "rd");
        ASSERT_NE(k, nullptr);
        cl_mem out = clCreateBuffer(context, CL_MEM_WRITE_ONLY, 8, nullptr, &err);
        clSetKernelArg(k, 0, sizeof(cl_mem), &planes[0]);
        clSetKernelArg(k, 1, sizeof(cl_mem), &planes[1]);
        clSetKernelArg(k, 2, sizeof out, &out);
        size_t one = 1;
        ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &one, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
        float v[2];
        clEnqueueReadBuffer(queue, out, CL_TRUE, 0, 8, v, 0, nullptr, nullptr);
        // The sample is normalised over all 16 bits: 0x1230 is 4656, and 4656 / 65535 is about
        // 0.071. Its low six bits are not zero, so masking to ten bits would change the result.
        EXPECT_FLOAT_EQ(v[0], 0x1230 / 65535.0f);
        EXPECT_FLOAT_EQ(v[1], 0x4560 / 65535.0f);
        // The planes hold the frame image: releasing it first leaves them usable.
        clReleaseMemObject(frame);
        // A new value is needed here: with the old one, a plane that had kept stale data would
        // pass as well.
        px[5 * w + 7] = 0x2000;
        ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &one, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
        clEnqueueReadBuffer(queue, out, CL_TRUE, 0, 8, v, 0, nullptr, nullptr);
        EXPECT_FLOAT_EQ(v[0], 0x2000 / 65535.0f);
        clReleaseMemObject(out);
        clReleaseMemObject(planes[0]);
        clReleaseMemObject(planes[1]);
    }
}

TEST_F(IonTest, P010RequestsThatCannotBeModelledAreRefused) {
    // 6144 bytes, just enough for one 64 x 32 P010 frame, so the record itself is not the reason
    // for the refusals below.
    veruz::Frame f(64 * 32 * 3);
    cl_mem_ion_host_ptr r = Record(f, CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_UNCACHED_QCOM);
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 64;
    desc.image_height = 32;
    cl_int err;
    // Pairs the P010 frame order with a data type that does not belong to it.
    cl_image_format wrongType{0x413C, CL_UNORM_INT16};
    EXPECT_EQ(clCreateImage(context, 0x2000000C, &wrongType, &desc, &r, &err), nullptr);
    EXPECT_EQ(err, CL_IMAGE_FORMAT_NOT_SUPPORTED);
    // A valid plane format, but desc has no mem_object, so there is no frame to take the plane
    // from.
    cl_image_format plane{0x413D, 0x415D};
    EXPECT_EQ(clCreateImage(context, CL_MEM_READ_ONLY, &plane, &desc, nullptr, &err), nullptr);
    EXPECT_EQ(err, CL_INVALID_IMAGE_DESCRIPTOR) << "a plane needs the frame image";
    cl_image_desc tall = desc;
    tall.image_height = 64;  // 64 x 64 P010 needs 12288 bytes, the file has 6144
    cl_image_format frame{0x413C, 0x415D};
    EXPECT_EQ(clCreateImage(context, 0x2000000C, &frame, &tall, &r, &err), nullptr);
    EXPECT_EQ(err, CL_INVALID_IMAGE_SIZE);
}

TEST_F(IonTest, DeviceImageInfoReportsTightlyPackedRows) {
    auto query = reinterpret_cast<decltype(&clGetDeviceImageInfoQCOM)>(
        clGetExtensionFunctionAddress("clGetDeviceImageInfoQCOM"));
    // The looked-up address has to be the linked function itself, so both ways of calling it
    // behave alike.
    ASSERT_EQ(query, &clGetDeviceImageInfoQCOM);
    // The expected values are for an image of 100 x 30: RGBA8 rows take 100 * 4 = 400 bytes, and a
    // 16-bit slice takes 200 * 30 = 6000. A P010 frame counts 45 rows, which gives 9000.
    struct Case {
        cl_image_format fmt;
        cl_uint param;
        size_t want;
    } cases[] = {
        {{CL_RGBA, CL_UNORM_INT8}, CL_IMAGE_ROW_PITCH, 100 * 4},
        {{CL_R, CL_UNORM_INT16}, CL_IMAGE_ROW_PITCH, 100 * 2},
        {{CL_R, CL_UNORM_INT16}, CL_IMAGE_SLICE_PITCH, 100 * 2 * 30},
        {{0x413C, 0x415D},
         CL_IMAGE_SLICE_PITCH,
         100 * 2 * 45},  // whole P010 frame: 1.5 rows per row
        {{CL_RGBA, CL_FLOAT}, CL_IMAGE_ELEMENT_SIZE, 16},
    };
    for (const Case& c : cases) {
        size_t v = 0;
        EXPECT_EQ(query(device, 100, 30, &c.fmt, c.param, sizeof v, &v, nullptr), CL_SUCCESS);
        EXPECT_EQ(v, c.want) << std::hex << c.fmt.image_channel_order << " " << c.param;
    }
    // The alignment is returned as a cl_uint, unlike the size_t values in the table, so it is
    // queried apart from them.
    cl_uint align = 0;
    cl_image_format fmt{CL_R, CL_UNORM_INT8};
    EXPECT_EQ(
        query(device, 100, 30, &fmt, CL_IMAGE_ROW_ALIGNMENT_QCOM, sizeof align, &align, nullptr),
        CL_SUCCESS);
    // An alignment of one byte matches the pitches above, which contain no padding.
    EXPECT_EQ(align, 1u);
    size_t v = 0;
    // Device and format are valid here, so the unknown parameter alone causes the error.
    EXPECT_EQ(query(device, 100, 30, &fmt, 0x7777, sizeof v, &v, nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(query(nullptr, 100, 30, &fmt, CL_IMAGE_ROW_PITCH, sizeof v, &v, nullptr),
              CL_INVALID_DEVICE);
}

}  // namespace
