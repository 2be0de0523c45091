// Without any OpenCL library every entry point answers with its error and nothing crashes.
//
// The host's ICD loader installs libOpenCL.so in a default library directory, where dlopen finds
// it whatever the library path says. This program therefore defines dlopen itself (the library's
// dlopen calls bind to the executable's definition first) and refuses every OpenCL library name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "clruntime/OpenclSymbols.h"
#include "tests/loader/forwarder_calls.h"

namespace {
std::atomic<int> gRefusedOpenclLoads{0};
}

extern "C" void* dlopen(const char* file, int mode) {
    using DlopenFn = void* (*)(const char*, int);
    static const DlopenFn real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if (file != nullptr) {
        const char* slash = std::strrchr(file, '/');
        const char* base = slash != nullptr ? slash + 1 : file;
        if (std::strncmp(base, "libOpenCL", 9) == 0) {
            gRefusedOpenclLoads.fetch_add(1);
            return nullptr;
        }
    }
    return real(file, mode);
}

namespace {

using tarnGpuBase::OpenclSymbols;

TEST(NoRuntime, LoaderFindsNothingAndKeepsEveryMemberNull) {
    const OpenclSymbols& symbols = OpenclSymbols::get();
    EXPECT_EQ(gRefusedOpenclLoads.load(), 2) << "both OpenCL candidates are tried";
    EXPECT_FALSE(symbols.openclLoaded);
    EXPECT_FALSE(symbols.maliLoaded);
    EXPECT_EQ(symbols.openclHandle, nullptr);
    EXPECT_EQ(symbols.maliHandle, nullptr);
    for (std::size_t slot = 0; slot < 50; ++slot) {
        void* value = nullptr;
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(&symbols) + slot * sizeof(void*),
                    sizeof value);
        EXPECT_EQ(value, nullptr) << "pointer member " << slot;
    }
}

cl_int ExpectedStatus(const std::string& name) {
    if (name == "clGetPlatformIDs") return CL_PLATFORM_NOT_FOUND_KHR;
    if (name == "clGetDeviceImageInfoQCOM") return -1;
    return CL_INVALID_OPERATION;
}

TEST(NoRuntime, EveryEntryPointAnswersWithItsError) {
    ASSERT_FALSE(OpenclSymbols::get().openclLoaded);
    for (const bool nullOutputs : {false, true}) {
        for (const auto& c : loader_test::AllForwarders()) {
            SCOPED_TRACE(std::string(c.name) + (nullOutputs ? ", null out-parameters" : ""));
            loader_test::OutSlots slots;
            const loader_test::Outcome out = c.call(slots, nullOutputs);
            const bool import = out.name == "clImportMemoryARM";
            if (out.returnsStatus) {
                EXPECT_EQ(out.status, ExpectedStatus(out.name));
            } else {
                EXPECT_EQ(out.handle, 0u);
                ASSERT_TRUE(out.lastIsErrcode);
            }
            // Only the error code of a handle call is written, and never by the Arm import.
            for (std::size_t i : out.intOutputs) {
                const bool errcode = out.lastIsErrcode && i + 1 == out.args.size() && !import;
                EXPECT_EQ(slots.ints[i],
                          errcode ? CL_INVALID_OPERATION : loader_test::kUntouchedInt)
                    << "cl_int* parameter " << i;
            }
            for (std::size_t i : out.eventOutputs)
                EXPECT_EQ(slots.events[i], loader_test::UntouchedEvent())
                    << "cl_event* parameter " << i;
        }
    }
}

TEST(NoRuntime, ArmImportLeavesTheCallersErrorCodeAlone) {
    cl_int err = 0;
    int memory = 0;
    const cl_import_properties_arm props[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
    EXPECT_EQ(clImportMemoryARM(nullptr, CL_MEM_READ_WRITE, props, &memory, sizeof memory, &err),
              nullptr);
    EXPECT_EQ(err, 0);
    size_t pitch = 77;
    const cl_image_format format{CL_RG, CL_UNORM_INT8};
    EXPECT_EQ(clGetDeviceImageInfoQCOM(nullptr, 64, 64, &format, CL_IMAGE_ROW_PITCH, sizeof pitch,
                                       &pitch, nullptr),
              -1);
    EXPECT_EQ(pitch, 77u);
}

}  // namespace
