// The loading sequence of OpenclSymbols over candidate lists of test libraries: which library the
// table comes from, which handles are kept, when the Arm import is fetched, what is closed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "clruntime/OpenclCandidates.h"
#include "clruntime/OpenclSymbols.h"
#include "tests/loader/fake_record.h"
#include "tests/loader/forwarder_calls.h"

namespace {

using tarnGpuBase::OpenclSymbols;

// An instance loaded from the given candidate lists: the library's loading sequence, run on an
// instance whose own default candidates found nothing (this program runs without an OpenCL library
// on its search path).
struct LoadedFrom : OpenclSymbols {
    LoadedFrom(const std::vector<std::string>& opencl, const std::vector<std::string>& mali) {
        tarnGpuBase::loading::LoadCandidates(*this, opencl, mali);
    }
};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Full fakes A and B, a fake lacking names, two Mali stand-ins. B and Mali B only ever appear as
// the last candidate, so every load of them is closed again by the instance that made it.
const std::string kFakeA = Env("FAKECL_A");
const std::string kFakeB = Env("FAKECL_B");
const std::string kFakePartial = Env("FAKECL_PARTIAL");
const std::string kMaliA = Env("FAKEMALI_A");
const std::string kMaliB = Env("FAKEMALI_B");
const std::string kSelf = Env("VERUZ_SELF");           // the product library itself
const std::string kSelfShim = Env("VERUZ_SELF_SHIM");  // a library that only depends on it
const std::string kMissing1 = "/nonexistent/veruz-test/libOpenCL.so";
const std::string kMissing2 = "libveruz-test-absent.so";

// The names fake_partial.map hides.
const std::set<std::string> kMissingNames{"clReleaseDevice", "clCreateBuffer",
                                          "clEnqueueNDRangeKernel", "clGetDeviceImageInfoQCOM"};

constexpr std::size_t kTableSize = 48;
constexpr std::size_t kExtensionLookupSlot = 48;
constexpr std::size_t kImportSlot = 49;

// Pointer member `slot` of the instance, in declaration order.
void* Slot(const OpenclSymbols& symbols, std::size_t slot) {
    void* value = nullptr;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&symbols) + slot * sizeof(void*),
                sizeof value);
    return value;
}

// Handle of an already loaded library (null when it is not loaded), without keeping a reference.
void* LoadedHandle(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle;
}

class LoaderTable : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto* path : {&kFakeA, &kFakeB, &kFakePartial, &kMaliA, &kMaliB, &kSelf})
            ASSERT_FALSE(path->empty()) << "test library paths missing from the environment";
        // Fake A stays loaded for the whole test, so its record survives between instances.
        fakeA_ = dlopen(kFakeA.c_str(), RTLD_NOW);
        ASSERT_NE(fakeA_, nullptr) << dlerror();
        stateA_ = reinterpret_cast<FakeclStateFn>(dlsym(fakeA_, "fakecl_state"))();
    }
    void TearDown() override {
        if (fakeA_ != nullptr) dlclose(fakeA_);
    }

    // Every table slot and the extension lookup equal the library's own symbols.
    static void ExpectTableFrom(const OpenclSymbols& symbols, void* library) {
        const auto& names = loader_test::TableNames();
        ASSERT_EQ(names.size(), kTableSize);
        for (std::size_t i = 0; i < kTableSize; ++i) {
            void* expected = library != nullptr ? dlsym(library, names[i].c_str()) : nullptr;
            EXPECT_EQ(Slot(symbols, i), expected) << names[i];
        }
        EXPECT_EQ(Slot(symbols, kExtensionLookupSlot),
                  library != nullptr ? dlsym(library, "clGetExtensionFunctionAddress") : nullptr);
    }

    void* fakeA_ = nullptr;
    fake_opencl::State* stateA_ = nullptr;
};

TEST_F(LoaderTable, MembersAreTheTableInOrderThenLookupImportAndHandles) {
    static_assert(std::is_standard_layout_v<OpenclSymbols>);
    EXPECT_EQ(offsetof(OpenclSymbols, clGetExtensionFunctionAddress),
              kExtensionLookupSlot * sizeof(void*));
    EXPECT_EQ(offsetof(OpenclSymbols, clImportMemoryARM), kImportSlot * sizeof(void*));
    EXPECT_EQ(offsetof(OpenclSymbols, openclHandle), 50 * sizeof(void*));
    EXPECT_LT(offsetof(OpenclSymbols, openclHandle), offsetof(OpenclSymbols, openclLoaded));
    EXPECT_LT(offsetof(OpenclSymbols, openclLoaded), offsetof(OpenclSymbols, maliHandle));
    EXPECT_LT(offsetof(OpenclSymbols, maliHandle), offsetof(OpenclSymbols, maliLoaded));

    const LoadedFrom symbols({kFakeA}, {});
    // Every name exists in the full fake, so each slot must hold that name's symbol.
    for (const auto& name : loader_test::TableNames())
        ASSERT_NE(dlsym(fakeA_, name.c_str()), nullptr) << name;
    ExpectTableFrom(symbols, fakeA_);
    EXPECT_EQ(symbols.clImportMemoryARM, nullptr);
}

struct CandidateCase {
    const char* what;
    std::vector<std::string> candidates;
    const std::string* tableFrom;  // null: nothing loaded
    const std::string* handleOf;   // null: openclHandle null
};

TEST_F(LoaderTable, TableComesFromTheLastCandidateThatLoaded) {
    // clang-format off
    const CandidateCase cases[] = {
        {"only the first loads", {kFakeA, kMissing1}, &kFakeA, nullptr},
        {"both load", {kFakeA, kFakeB}, &kFakeB, &kFakeB},
        {"only the second loads", {kMissing1, kFakeB}, &kFakeB, &kFakeB},
        {"none loads", {kMissing1, kMissing2}, nullptr, nullptr},
        // A candidate that is this library would make every call recurse: not loaded.
        {"the library itself", {kSelf}, nullptr, nullptr},
        {"a runtime, then the library itself", {kFakeA, kSelf}, &kFakeA, nullptr},
        {"the library itself, then a runtime", {kSelf, kFakeB}, &kFakeB, &kFakeB},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadedFrom symbols(c.candidates, {});
        void* tableLib = c.tableFrom != nullptr ? LoadedHandle(*c.tableFrom) : nullptr;
        if (c.tableFrom != nullptr) {
            ASSERT_NE(tableLib, nullptr);
        }
        ExpectTableFrom(symbols, tableLib);
        EXPECT_EQ(symbols.openclLoaded, c.tableFrom != nullptr);
        EXPECT_EQ(symbols.openclHandle,
                  c.handleOf != nullptr ? LoadedHandle(*c.handleOf) : nullptr);
        EXPECT_FALSE(symbols.maliLoaded);
        EXPECT_EQ(symbols.maliHandle, nullptr);
        EXPECT_EQ(symbols.clImportMemoryARM, nullptr);
    }
}

// A candidate refused because its OpenCL names lead back into this library is closed again:
// nothing of it stays loaded, whatever comes after it in the list.
TEST_F(LoaderTable, RefusedSelfCandidateIsClosedAgain) {
    ASSERT_FALSE(kSelfShim.empty());
    ASSERT_EQ(LoadedHandle(kSelfShim), nullptr);
    const std::vector<std::vector<std::string>> lists = {{kSelfShim}, {kSelfShim, kFakeB}};
    for (const std::vector<std::string>& candidates : lists) {
        SCOPED_TRACE(candidates.size());
        {
            const LoadedFrom symbols(candidates, {});
            EXPECT_EQ(LoadedHandle(kSelfShim), nullptr) << "the refused candidate stays loaded";
            EXPECT_EQ(symbols.openclLoaded, candidates.size() > 1);
        }
        EXPECT_EQ(LoadedHandle(kSelfShim), nullptr);
    }
}

TEST_F(LoaderTable, MissingNamesStayNullAndTheRestAreFound) {
    const LoadedFrom symbols({kFakePartial}, {kMaliA});
    void* partial = LoadedHandle(kFakePartial);
    ASSERT_NE(partial, nullptr);
    const auto& names = loader_test::TableNames();
    for (std::size_t i = 0; i < kTableSize; ++i) {
        if (kMissingNames.count(names[i])) {
            EXPECT_EQ(Slot(symbols, i), nullptr) << names[i];
        } else {
            EXPECT_NE(Slot(symbols, i), nullptr) << names[i];
            EXPECT_EQ(Slot(symbols, i), dlsym(partial, names[i].c_str())) << names[i];
        }
    }
    EXPECT_TRUE(symbols.openclLoaded);
    // The Mali library loaded, but without an extension lookup there is no import.
    EXPECT_EQ(symbols.clGetExtensionFunctionAddress, nullptr);
    EXPECT_TRUE(symbols.maliLoaded);
    EXPECT_EQ(symbols.clImportMemoryARM, nullptr);
}

struct MaliCase {
    const char* what;
    std::vector<std::string> opencl;
    std::vector<std::string> mali;
    bool maliLoaded;
    const std::string* handleOf;  // expected maliHandle (null: null)
    int lookups;                  // extension lookups made through fake A
    bool imported;
};

TEST_F(LoaderTable, ArmImportIsFetchedThroughTheLookupOnlyWhenAMaliLibraryLoaded) {
    // clang-format off
    const MaliCase cases[] = {
        {"Mali present", {kFakeA}, {kMaliA, kMissing1}, true, nullptr, 1, true},
        {"Mali at the second candidate", {kFakeA}, {kMissing1, kMaliB}, true, &kMaliB, 1, true},
        {"both Mali candidates load", {kFakeA}, {kMaliA, kMaliB}, true, &kMaliB, 2, true},
        {"Mali absent", {kFakeA}, {kMissing1, kMissing2}, false, nullptr, 0, false},
        {"Mali without any OpenCL library", {kMissing1}, {kMaliA}, true, &kMaliA, 0, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int lookupsBefore = stateA_->extensionLookups;
        const LoadedFrom symbols(c.opencl, c.mali);
        EXPECT_EQ(symbols.maliLoaded, c.maliLoaded);
        EXPECT_EQ(symbols.maliHandle, c.handleOf != nullptr ? LoadedHandle(*c.handleOf) : nullptr);
        EXPECT_EQ(stateA_->extensionLookups - lookupsBefore, c.lookups);
        if (c.lookups > 0) {
            EXPECT_STREQ(stateA_->lastLookup, "clImportMemoryARM");
        }
        if (!c.imported) {
            EXPECT_EQ(symbols.clImportMemoryARM, nullptr);
            continue;
        }
        // The member is the fake's import: calling it lands in fake A with the same arguments.
        ASSERT_NE(symbols.clImportMemoryARM, nullptr);
        const int callsBefore = stateA_->calls;
        cl_int err = loader_test::kUntouchedInt;
        const cl_import_properties_arm props[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM,
                                                  0};
        int memory = 0;
        const cl_mem mem = symbols.clImportMemoryARM(reinterpret_cast<cl_context>(0x1230),
                                                     CL_MEM_READ_WRITE, props, &memory, 4096, &err);
        EXPECT_EQ(stateA_->calls, callsBefore + 1);
        EXPECT_STREQ(stateA_->last.name, "clImportMemoryARM");
        EXPECT_EQ(stateA_->last.args[2], reinterpret_cast<std::uintptr_t>(props));
        EXPECT_EQ(stateA_->last.args[4], 4096u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mem),
                  fake_opencl::HandleOf("clImportMemoryARM"));
        EXPECT_EQ(err, fake_opencl::ErrcodeOf("clImportMemoryARM"));
    }
}

TEST_F(LoaderTable, DestructorClosesTheHandlesStillHeld) {
    ASSERT_EQ(LoadedHandle(kFakeB), nullptr);
    ASSERT_EQ(LoadedHandle(kMaliB), nullptr);
    {
        const LoadedFrom symbols({kFakeA, kFakeB}, {kMaliA, kMaliB});
        EXPECT_NE(LoadedHandle(kFakeB), nullptr);
        EXPECT_NE(LoadedHandle(kMaliB), nullptr);
        EXPECT_EQ(symbols.openclHandle, LoadedHandle(kFakeB));
        EXPECT_EQ(symbols.maliHandle, LoadedHandle(kMaliB));
    }
    // One dlclose each brings the held libraries back to not loaded.
    EXPECT_EQ(LoadedHandle(kFakeB), nullptr);
    EXPECT_EQ(LoadedHandle(kMaliB), nullptr);
}

TEST_F(LoaderTable, DefaultCandidatesAreTheDevicePaths) {
    using namespace tarnGpuBase::loading;
    EXPECT_EQ(
        (std::vector<std::string>{std::begin(kOpenclCandidates), std::end(kOpenclCandidates)}),
        (std::vector<std::string>{"libOpenCL.so", "/system/vendor/lib64/libOpenCL.so"}));
    EXPECT_EQ(
        (std::vector<std::string>{std::begin(kMaliCandidates), std::end(kMaliCandidates)}),
        (std::vector<std::string>{"libGLES_mali.so", "/system/vendor/lib64/egl/libGLES_mali.so"}));
    // Before the test's own lists, the instance tried those and found nothing here.
    const OpenclSymbols plain;
    EXPECT_FALSE(plain.openclLoaded);
    EXPECT_FALSE(plain.maliLoaded);
}

}  // namespace
