// Mali profile: clImportMemoryARM checks its arguments and maps the descriptor only for the
// life of the buffer.
#include <fcntl.h>
#include <unistd.h>

#include "support/frames.h"
#include "tests/devicesim/cl_fixture.h"

namespace {

typedef cl_mem(CL_API_CALL* ImportFn)(cl_context, cl_mem_flags, const cl_import_properties_arm*,
                                      void*, size_t, cl_int*);

// Looks the import function up again for each test, since extension functions are reached by name
// through the platform and not linked directly.
class ArmImportTest : public ClTest {
  protected:
    void SetUp() override {
        ClTest::SetUp();
        import = reinterpret_cast<ImportFn>(clGetExtensionFunctionAddress("clImportMemoryARM"));
        // A fatal assertion, because the tests would otherwise call through a null pointer.
        ASSERT_NE(import, nullptr);
    }
    ImportFn import = nullptr;
};

TEST_F(ArmImportTest, BadArgumentsGiveANullHandleAndTheError) {
    // The table's sizes depend on these 8192 bytes: 8193 is one byte too many and 8192 is the
    // exact fit.
    veruz::Frame f(8192);
    ASSERT_TRUE(f.ok());
    // Opened without write access, so a shared writable mapping of it cannot be made.
    int readonlyFd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const cl_import_properties_arm dmabuf[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
    // Property lists are key and value pairs ended by 0. This one has an unknown key, while the
    // next has a known key with an unknown value.
    const cl_import_properties_arm unknownKey[] = {0x4999, 1, 0};
    const cl_import_properties_arm unknownType[] = {CL_IMPORT_TYPE_ARM, 0x4999, 0};
    const cl_import_properties_arm protectedType[] = {CL_IMPORT_TYPE_ARM,
                                                      CL_IMPORT_TYPE_PROTECTED_ARM, 0};
    // The frame's descriptor is known only at run time, so -2 stands in for it in the table; -1 is
    // taken, being a case of its own.
    struct Case {
        const char* what;
        cl_mem_flags flags;
        const cl_import_properties_arm* props;
        int fd;  // -2: the frame's
        size_t size;
        cl_int want;
    } cases[] = {
        {"beyond the file", CL_MEM_READ_WRITE, dmabuf, -2, 8193, CL_INVALID_VALUE},
        {"size from sign-extended -1", CL_MEM_READ_WRITE, dmabuf, -2, static_cast<size_t>(-2),
         CL_INVALID_VALUE},
        {"size 0", CL_MEM_READ_WRITE, dmabuf, -2, 0, CL_INVALID_VALUE},
        {"bad descriptor", CL_MEM_READ_WRITE, dmabuf, -1, 4096, CL_INVALID_VALUE},
        {"closed descriptor", CL_MEM_READ_WRITE, dmabuf, 987, 4096, CL_INVALID_VALUE},
        {"read-only descriptor", CL_MEM_READ_WRITE, dmabuf, readonlyFd, 4096, CL_INVALID_VALUE},
        {"unknown property", CL_MEM_READ_WRITE, unknownKey, -2, 4096, CL_INVALID_PROPERTY},
        {"unknown import type", CL_MEM_READ_WRITE, unknownType, -2, 4096, CL_INVALID_PROPERTY},
        {"protected import type", CL_MEM_READ_WRITE, protectedType, -2, 4096, CL_INVALID_PROPERTY},
        {"host-pointer flag", CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, dmabuf, -2, 4096,
         CL_INVALID_VALUE},
        {"valid", CL_MEM_READ_WRITE, dmabuf, -2, 8192, CL_SUCCESS},
        {"whole allocation", CL_MEM_READ_ONLY, dmabuf, -2, CL_IMPORT_MEMORY_WHOLE_ALLOCATION_ARM,
         CL_SUCCESS},
    };
    for (const Case& c : cases) {
        int fd = c.fd == -2 ? f.fd() : c.fd;
        // Starts at a value that no row expects, so a call that leaves the error unset fails the
        // check below.
        cl_int err = 12345;
        cl_mem m = import(context, c.flags, c.props, &fd, c.size, &err);
        EXPECT_EQ(err, c.want) << c.what;
        EXPECT_EQ(m != nullptr, c.want == CL_SUCCESS) << c.what;
        // A rejected import must not leave a mapping behind, and a successful one holds exactly
        // one.
        EXPECT_EQ(devsim_import_mappings(), m ? 1 : 0) << c.what;
        if (m) {
            size_t size = 0;
            clGetMemObjectInfo(m, CL_MEM_SIZE, sizeof size, &size, nullptr);
            // Both successful rows expect the same size: the whole-allocation request has to
            // report the real file size, not the special value passed in.
            EXPECT_EQ(size, 8192u) << c.what;
            clReleaseMemObject(m);
        }
        // Checked for each row, so a leaked mapping is reported under the case that caused it and
        // not a later one.
        EXPECT_EQ(devsim_import_mappings(), 0) << c.what;
    }
    // The null descriptor pointer needs a call of its own, since the loop passes the address of a
    // local variable every time.
    cl_int err = 0;
    EXPECT_EQ(import(context, CL_MEM_READ_WRITE, dmabuf, nullptr, 4096, &err), nullptr);
    EXPECT_EQ(err, CL_INVALID_VALUE);
    close(readonlyFd);
}

TEST_F(ArmImportTest, MappingLivesAsLongAsTheRuntimeUsesTheBuffer) {
    veruz::Frame f(4096);
    ASSERT_TRUE(f.ok());
    const cl_import_properties_arm props[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
    int fd = f.fd();
    cl_int err;
    cl_mem m = import(context, CL_MEM_READ_WRITE, props, &fd, 4096, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // A sub-object keeps the buffer, and so the mapping, alive after the application's release.
    cl_buffer_region region{0, 1024};
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so this finds the
    // loader in use and does not bring in a second one.
    auto subFn = reinterpret_cast<decltype(&clCreateSubBuffer)>(
        dlsym(dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NOLOAD), "clCreateSubBuffer"));
    if (!subFn) GTEST_SKIP() << "host loader not reachable";
    cl_mem sub = subFn(m, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    clReleaseMemObject(m);
    // The application's handle is gone, but the sub-buffer still refers to its parent, so the
    // count must not drop yet.
    EXPECT_EQ(devsim_import_mappings(), 1);
    clReleaseMemObject(sub);  // host object, released through the emulator like any other
    // Releasing the last user ends the parent buffer too, and its mapping with it.
    EXPECT_EQ(devsim_import_mappings(), 0);
}

// The record carries the descriptor and address of a frame, so the refusal is aimed at the kind of
// record and not at empty fields.
TEST_F(ArmImportTest, QualcommRecordsAreNotThisRuntimes) {
    veruz::Frame f(4096);
    cl_mem_ion_host_ptr r{};
    r.ext_host_ptr.allocation_type = CL_MEM_ION_HOST_PTR_QCOM;
    r.ext_host_ptr.host_cache_policy = CL_MEM_HOST_IOCOHERENT_QCOM;
    r.ion_filedesc = f.fd();
    r.ion_hostptr = f.data();
    cl_int err = 0;
    EXPECT_EQ(clCreateBuffer(context, 0x2000000A, 4096, &r, &err), nullptr);
    EXPECT_EQ(err, CL_INVALID_VALUE);
}

}  // namespace
