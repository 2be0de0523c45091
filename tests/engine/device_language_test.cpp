// The OpenCL C version the kernel program is built as: the decision from what a device reports
// (a table), the options the engine takes from the emulated phone runtime and from the host's own
// runtime, and the embedded program building under the options chosen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GPUEng/DeviceFeatures.h"
#include "GPUEng/OpenCLEngine.h"
#ifdef VERUZ_WITH_DEVSIM
#include "tests/engine/engine_test_util.h"
#endif

extern "C" const char gkernelSource[];

namespace {

TEST(DeviceLanguage, VersionTexts) {
    struct Case {
        const char* text;
        const char* prefix;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {"OpenCL C 1.2 PoCL", "OpenCL C ", 12},
        {"OpenCL C 2.0 Adreno(TM) 640", "OpenCL C ", 20},
        {"OpenCL C 3.0 ", "OpenCL C ", 30},
        {"OpenCL 3.0 PoCL HSTR: pthread", "OpenCL ", 30},
        {"OpenCL 2.0 VERUZSIM-QCOM 1f2e", "OpenCL ", 20},
        {"OpenCL 2.1", "OpenCL ", 21},
        {"OpenCL C 2.0", "OpenCL ", 0},  // a C version is not a device version
        {"OpenCL", "OpenCL ", 0},
        {"OpenCL 2", "OpenCL ", 0},
        {"OpenCL 2.", "OpenCL ", 0},
        {"OpenCL .0", "OpenCL ", 0},
        {"", "OpenCL C ", 0},
        {"opencl c 2.0", "OpenCL C ", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(veruz::ParseVersionText(c.text, c.prefix), c.expected) << '"' << c.text << '"';
    }
}

TEST(DeviceLanguage, OptionsFromWhatTheDeviceReports) {
    struct Case {
        const char* what;
        veruz::DeviceLanguage language;
        const char* options;
    };
    // clang-format off
    const Case cases[] = {
        {"2.0 device, OpenCL C 2.0 (Adreno, Mali)", {20, 20, {}, false}, "-cl-std=CL2.0"},
        {"2.0 device, OpenCL C 1.2", {20, 12, {}, false}, ""},
        {"1.2 device", {12, 12, {}, false}, ""},
        {"2.1 device, OpenCL C 2.1", {21, 21, {}, false}, "-cl-std=CL2.0"},
        {"nothing readable", {0, 0, {}, false}, ""},
        {"3.0 device listing 2.0", {30, 12, {10, 11, 12, 20, 30}, false}, "-cl-std=CL2.0"},
        {"3.0 device, 3.0 only, non-uniform", {30, 12, {10, 11, 12, 30}, true}, "-cl-std=CL3.0"},
        {"3.0 device, 3.0 only, uniform only (PoCL)", {30, 12, {10, 11, 12, 30}, false}, ""},
        {"3.0 device, 1.x only, non-uniform", {30, 12, {10, 11, 12}, true}, ""},
        {"3.0 device whose list contradicts a 2.0 text", {30, 20, {12, 30}, false}, ""},
        {"3.0 device without a list, C 3.0, non-uniform", {30, 30, {}, true}, "-cl-std=CL3.0"},
        {"3.0 device without a list, C 3.0, uniform only", {30, 30, {}, false}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(veruz::BuildOptionsFor(c.language), c.options) << c.what;
    }
}

// What the test reads from the device itself, with plain queries.
std::string ExpectedOptions(cl_device_id device) {
    char version[256] = {};
    char cVersion[256] = {};
    clGetDeviceInfo(device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_OPENCL_C_VERSION, sizeof(cVersion), cVersion, nullptr);
    if (std::strncmp(version, "OpenCL 3.", 9) == 0) {
        struct NameVersion {
            cl_uint version;
            char name[64];
        } all[32];
        size_t size = 0;
        bool has20 = false, has30 = false;
        if (clGetDeviceInfo(device, 0x1066 /* CL_DEVICE_OPENCL_C_ALL_VERSIONS */, sizeof(all), all,
                            &size) == CL_SUCCESS) {
            for (size_t i = 0; i < size / sizeof(NameVersion); ++i) {
                has20 = has20 || all[i].version == ((2u << 22) | (0u << 12));
                has30 = has30 || all[i].version == ((3u << 22) | (0u << 12));
            }
        }
        cl_bool nonUniform = CL_FALSE;
        clGetDeviceInfo(device, 0x106E /* CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT */,
                        sizeof(nonUniform), &nonUniform, nullptr);
        if (has20) return "-cl-std=CL2.0";
        return has30 && nonUniform ? "-cl-std=CL3.0" : "";
    }
    const bool twoOrLater =
        std::strncmp(cVersion, "OpenCL C ", 9) == 0 && cVersion[9] >= '2' && cVersion[9] <= '9';
    return twoOrLater ? "-cl-std=CL2.0" : "";
}

cl_device_id FirstDevice() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) return nullptr;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_DEFAULT, 1, &device, nullptr) != CL_SUCCESS) {
        return nullptr;
    }
    return device;
}

// The runtime this program runs on (the emulated phone runtime, or the host's own) gets the
// options its texts ask for, and its compiler takes them. On the emulated runtime the embedded
// program builds with them (the host runtime has no cl_khr_fp16, so it cannot build that program).
TEST(DeviceLanguage, RuntimeGetsTheOptionsItsTextsAskFor) {
    cl_device_id device = FirstDevice();
    ASSERT_NE(device, nullptr);
    const std::string options = veruz::KernelBuildOptions(device);
    EXPECT_EQ(options, ExpectedOptions(device));
    const char* expected = std::getenv("VERUZ_EXPECT_BUILD_OPTIONS");
    if (expected != nullptr) {
        EXPECT_EQ(options, expected) << "the host runtime reports OpenCL C 1.2";
    }

    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    ASSERT_NE(context, nullptr) << status;
    std::vector<const char*> programs{
        "__kernel void k(__global int* a) { a[get_global_id(0)] = (int)get_local_size(0); }\n"};
#ifdef VERUZ_WITH_DEVSIM
    programs.push_back(gkernelSource);
#endif
    for (const char* text : programs) {
        cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr),
                  CL_SUCCESS)
            << '"' << options << '"';
        clReleaseProgram(program);
    }
    clReleaseContext(context);
}

#ifdef VERUZ_WITH_DEVSIM
// Init keeps the build options as they are (empty, or what the caller set: no language version
// is added) and the engine hands them to every build, source and binary alike.
TEST(DeviceLanguage, EngineBuildsSourceAndBinaryWithTheCallersOptions) {
    devsim_reset();
    {
        OpenCLEngine plain;
        ASSERT_TRUE(plain.Init(0, nullptr, nullptr)) << plain.errorText;
        EXPECT_EQ(plain.buildOptions, "");
        plain.Release();
    }
    OpenCLEngine engine;
    const std::string expected = "-DVERUZ_CALLER_OPTION=1";
    engine.buildOptions = expected;
    ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
    EXPECT_EQ(engine.buildOptions, expected);
    const char* kernel = "__kernel void k(__global int* a) { a[get_global_id(0)] = 1; }\n";
    std::vector<std::string> lines = engine_test::Traced(
        [&] { ASSERT_TRUE(engine.CompileSourceFromCode({kernel}, "")) << engine.errorText; });
    size_t size = 0;
    clGetProgramInfo(engine.program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
    std::vector<unsigned char> binary(size);
    unsigned char* pointer = binary.data();
    clGetProgramInfo(engine.program, CL_PROGRAM_BINARIES, sizeof(pointer), &pointer, nullptr);
    std::vector<std::string> more = engine_test::Traced([&] {
        EXPECT_TRUE(engine.LoadBin(reinterpret_cast<const char*>(binary.data()),
                                   static_cast<int>(binary.size())));
    });
    lines.insert(lines.end(), more.begin(), more.end());
    int builds = 0;
    for (const std::string& line : lines) {
        if (line.rfind("clBuildProgram(", 0) != 0) continue;
        ++builds;
        EXPECT_NE(line.find("options=\"" + expected + "\""), std::string::npos) << line;
    }
    EXPECT_EQ(builds, 2);
    engine.Release();
    EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
}
#endif

}  // namespace
