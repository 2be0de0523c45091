// The warp-fusion and packed-10 launchers as the runtime sees them: work sizes, argument binding
// order, a missing kernel and failed bindings, read from the emulated runtime's call trace.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VERUZLib/VERUZLibInterface.h"
#include "devicesim/devsim_control.h"
#include "tests/support/device_buffer.h"
#include "tests/support/kernel_engine.h"

namespace warpfusion_test {
namespace {

using veruz::test::DeviceBuffer;
using veruz::test::KernelEngine;

// Value of `key=` in a trace line ("" when absent).
std::string Field(const std::string& line, const std::string& key) {
    // The key must follow "(" or ", " so that a key which is the tail of a longer one is not
    // matched: looking for "size" skips a field whose name merely ends in "size".
    const std::string needle = key + "=";
    size_t at = line.find("(" + needle);
    if (at == std::string::npos) at = line.find(", " + needle);
    if (at == std::string::npos) return "";
    // `at` still points at the "(" or the comma, so the first "=" from there is the one belonging
    // to the key.
    at = line.find('=', at) + 1;
    // The value ends at the next comma or closing parenthesis, so a value that itself contained
    // either would be cut short. With neither left, `end` is npos and substr stops at the end of
    // the line.
    const size_t end = line.find_first_of(",)", at);
    return line.substr(at, end - at);
}

// Result of a trace line: the text after "-> ".
std::string Result(const std::string& line) {
    // The search runs from the back so that the last ") -> " counts, even if an argument printed
    // the same characters. The 5 below is the length of that marker; a line without it yields "".
    const size_t at = line.rfind(") -> ");
    return at == std::string::npos ? "" : line.substr(at + 5);
}

// Fixture for tests that read the call trace. Trace and injected faults belong to the emulated
// runtime rather than to a test object, so both are reset before and after each test. Helpers that
// return a value use EXPECT, because ASSERT only compiles in functions returning void.
class LauncherTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        // The engine comes up before tracing is switched on, so its own bring-up calls stay out of
        // the trace. A fatal failure here makes googletest skip the test body.
        ASSERT_NE(KernelEngine(), nullptr);
        ASSERT_TRUE(devsim_available()) << "the emulated runtime is not loaded";
        devsim_fault_clear();
        devsim_trace_enable(1);
        devsim_trace_clear();
    }
    void TearDown() override {
        // TearDown runs even when the body stopped at a failed ASSERT, so a fault left armed there
        // cannot reach the next test.
        devsim_fault_clear();
        devsim_trace_enable(0);
    }

    // A zero-filled device buffer of `bytes`, and its name in the trace ("mem#N").
    std::string Buffer(size_t bytes, DeviceBuffer& buffer) {
        // Clearing first leaves this creation as the only clCreateBuffer line to look for. The
        // trace is cleared again afterwards, so buffers have to be made before the launch under
        // test, or its lines are lost.
        devsim_trace_clear();
        std::vector<unsigned char> zeros(bytes, 0);
        EXPECT_EQ(buffer.Create(zeros.data(), bytes), CL_SUCCESS);
        const auto created = devicesim_control::trace_calls("clCreateBuffer");
        devsim_trace_clear();
        // Without exactly one creation line the name cannot be told, and "" is returned for the
        // caller's comparison to fail on.
        if (created.size() != 1) return "";
        const std::string result = Result(created[0]);
        // Keeps the text up to the first space, the handle's name, and drops whatever the trace
        // prints after it. Without a space the whole result is kept.
        return result.substr(0, result.find(' '));
    }

    // The one enqueue since the trace was last cleared.
    std::string OnlyEnqueue() {
        // A wrong count is recorded but does not stop the test: with several lines the first is
        // returned, with none "", from which Field() reads "" for every key.
        const auto lines = devicesim_control::trace_calls("clEnqueueNDRangeKernel");
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? "" : lines[0];
    }
};

// Frames big enough for every size below (8-bit, stride = width).
constexpr unsigned kMaxWidth = 4000, kMaxHeight = 3000;

// One row of the size table. The sizes are written as the trace prints them, "XxY", and `global`
// is half the frame in each direction. In the MTK rows `local` is the largest power of two, up to
// 8 by 4, that divides the range: 2008x1504 gives 1004x752, where 1004 is divisible by 4 but not
// by 8, hence 4x4.
struct BlendSizeCase {
    unsigned width, height;
    int platform;
    const char* global;
    const char* local;
};

// clang-format off
const BlendSizeCase k8bitSizes[] = {
    {2000, 1500, GPU_PLATFORM_MTK, "1000x750", "8x2"},
    {4000, 3000, GPU_PLATFORM_MTK, "2000x1500", "8x4"},
    {1918, 1080, GPU_PLATFORM_MTK, "959x540", "1x4"},
    {2008, 1504, GPU_PLATFORM_MTK, "1004x752", "4x4"},
    {2004, 1502, GPU_PLATFORM_MTK, "1002x751", "2x1"},
    {4000, 3000, GPU_PLATFORM_QUALCOMM, "2000x1500", "32x16"},
    {4000, 3000, GPU_PLATFORM_SAMSUNG, "2000x1500", "4x4"},
    {2000, 1500, 7, "1000x750", "8x4"},
};
// clang-format on

int Launch8bit(cl_mem left, cl_mem right, cl_mem mask, cl_mem result, unsigned width,
               unsigned height, int platform) {
    // Both strides equal the width, and both offsets are width * height, the first byte after
    // `height` rows of `width` bytes: 3000000 for 2000x1500. The null event at the end is why the
    // trace is expected to show "event=no".
    return ZMCWarpFusion_8bitIon(
        KernelEngine(), left, right, mask, result, width, height, width, width, 1, 0, 0, 1, 0, 0, 1,
        0, 0, 1, 0, 0, 128, 0, 0, 0, 0, 2, 2, 2, static_cast<gpu_platform_type_t>(platform),
        static_cast<int>(width * height), static_cast<int>(width * height), nullptr);
}

// Passes the same argument values as Launch8bit, so the two differ only in the launcher they call.
int Launch16bit(cl_mem left, cl_mem right, cl_mem mask, cl_mem result, unsigned width,
                unsigned height, int platform) {
    return ZMCWarpFusion_16bitIon(
        KernelEngine(), left, right, mask, result, width, height, width, width, 1, 0, 0, 1, 0, 0, 1,
        0, 0, 1, 0, 0, 128, 0, 0, 0, 0, 2, 2, 2, static_cast<gpu_platform_type_t>(platform),
        static_cast<int>(width * height), static_cast<int>(width * height), nullptr);
}

TEST_F(LauncherTrace, EightBitBlendWorkSizesFollowThePlatform) {
    // One set of buffers serves every row of the table, so it is sized for the largest: 4000 *
    // 3000 * 3 / 2 = 18000000 bytes.
    const size_t frame = size_t{kMaxWidth} * kMaxHeight * 3 / 2;
    DeviceBuffer left, right, mask, result;
    Buffer(frame, left);
    Buffer(frame, right);
    Buffer(frame, result);
    Buffer(4, mask);
    for (const BlendSizeCase& c : k8bitSizes) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " platform " << c.platform);
        // Cleared for each case, so that the enqueues summed below come from this launch alone.
        devsim_trace_clear();
        EXPECT_EQ(Launch8bit(left.get(), right.get(), mask.get(), result.get(), c.width, c.height,
                             c.platform),
                  CL_SUCCESS);
        // The launcher's range runs as uniform pieces (one when it is uniform): the body with the
        // given local size from the origin, strips whose local size divides them, together
        // every work item of the range once.
        const auto lines = devicesim_control::trace_calls("clEnqueueNDRangeKernel");
        // Fatal, because lines[0] is read further down.
        ASSERT_FALSE(lines.empty());
        // Splits "1000x750" into {1000, 750}. std::stoul throws on text that is not a number, so a
        // local size of "null" fails the test here instead of passing as a zero.
        const auto sizes = [](const std::string& t) {
            const size_t x = t.find('x');
            return std::vector<size_t>{std::stoul(t.substr(0, x)), std::stoul(t.substr(x + 1))};
        };
        const std::vector<size_t> global = sizes(c.global), local = sizes(c.local);
        size_t items = 0;
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            EXPECT_EQ(Field(line, "name"), "warpfusion_8bit_ION");
            EXPECT_EQ(Field(line, "dim"), "2");
            EXPECT_EQ(Field(line, "waits"), "0");
            EXPECT_EQ(Field(line, "event"), "no");
            EXPECT_EQ(line.find("pieces="), std::string::npos);
            const std::vector<size_t> g = sizes(Field(line, "global")),
                                      l = sizes(Field(line, "local"));
            // OpenCL before 2.0 rejects an enqueue whose global size is not a multiple of its
            // local size, so each piece has to divide evenly on its own.
            EXPECT_EQ(g[0] % l[0], 0u);
            EXPECT_EQ(g[1] % l[1], 0u);
            items += g[0] * g[1];
        }
        // The pieces' areas must add up to the whole range. For 2000x1500 with 32x16, a body of
        // 1984x1488 and strips of 16x1488 and 2000x12 would give 2952192 + 23808 + 24000 =
        // 3000000. The sum catches missing or surplus items, not an overlap that balances a gap.
        EXPECT_EQ(items, global[0] * global[1]);
        const std::string& body = lines[0];
        // Relies on the body being enqueued first. A single enqueue carries no offset at all,
        // while a split one names the origin explicitly.
        EXPECT_EQ(Field(body, "offset"), lines.size() == 1 ? "null" : "0x0");
        // The table's local size can only be expected when at least one full group fits into the
        // range in both directions.
        if (global[0] >= local[0] && global[1] >= local[1]) {
            EXPECT_EQ(Field(body, "local"), c.local);
        }
        // Lets the queued work end before the next case reuses the same buffers, or before they
        // are released at the end of the test.
        ASSERT_EQ(clFinish(KernelEngine()->queue), CL_SUCCESS);
    }
}

TEST_F(LauncherTrace, SixteenBitBlendLeavesTheLocalSizeToTheRuntime) {
    const unsigned width = 2000, height = 1500;
    // Two bytes per sample: 2000 * 1500 * 3 / 2 * 2 = 9000000 bytes.
    const size_t frame = size_t{width} * height * 3 / 2 * 2;
    DeviceBuffer left, right, mask, result;
    Buffer(frame, left);
    Buffer(frame, right);
    Buffer(frame, result);
    Buffer(4, mask);
    // The platform value must make no difference here: each one gives a single enqueue over half
    // the frame in each direction, with no local size.
    for (int platform : {0, 2, 7}) {
        SCOPED_TRACE(platform);
        devsim_trace_clear();
        EXPECT_EQ(
            Launch16bit(left.get(), right.get(), mask.get(), result.get(), width, height, platform),
            CL_SUCCESS);
        const std::string line = OnlyEnqueue();
        EXPECT_EQ(Field(line, "name"), "warpfusion_16bit_ION");
        EXPECT_EQ(Field(line, "global"), "1000x750");
        EXPECT_EQ(Field(line, "local"), "null");
        ASSERT_EQ(clFinish(KernelEngine()->queue), CL_SUCCESS);
    }
}

TEST_F(LauncherTrace, Packed10RangeIsAQuarterOfTheWidthAndHalfTheHeight) {
    // Four samples pack into five bytes, so a row of 4000 samples takes 5000 bytes and this stride
    // leaves no padding.
    const unsigned width = 4000, stride = 5000;
    DeviceBuffer packed, samples;
    Buffer(size_t{stride} * 4501, packed);  // 3001 luma rows + 1500 chroma rows
    Buffer(size_t{width} * 4501 * 2, samples);
    struct Case {
        unsigned height;
        int platform;
    };
    // The odd height checks the rounding: 3001 / 2 is cut to 1500, so it expects the same
    // 1000x1500 range as 3000. The platform varies too and must not change the sizes.
    for (Case c :
         {Case{3000, GPU_PLATFORM_QUALCOMM}, Case{3001, GPU_PLATFORM_MTK}, Case{3000, 99}}) {
        for (bool save : {false, true}) {
            SCOPED_TRACE(testing::Message() << "height " << c.height << " platform " << c.platform
                                            << (save ? " save" : " parse"));
            devsim_trace_clear();
            // Both launchers have the same signature, with the packed buffer before the samples in
            // either direction, so one call below serves both.
            const auto launch = save ? ZMCSavePacked10Data : ZMCParsePacked10Data;
            EXPECT_EQ(launch(KernelEngine(), packed.get(), samples.get(), width, c.height, stride,
                             2 * width, static_cast<gpu_platform_type_t>(c.platform), nullptr),
                      CL_SUCCESS);
            const std::string line = OnlyEnqueue();
            EXPECT_EQ(Field(line, "name"), save ? "savepacked10data" : "parsepacked10data");
            EXPECT_EQ(Field(line, "dim"), "2");
            EXPECT_EQ(Field(line, "offset"), "null");
            EXPECT_EQ(Field(line, "global"), "1000x1500");
            EXPECT_EQ(Field(line, "local"), "null");
            EXPECT_EQ(Field(line, "waits"), "0");
            ASSERT_EQ(clFinish(KernelEngine()->queue), CL_SUCCESS);
        }
    }
}

// Kernel argument index -> launcher value: the launcher's order (mask third, result fourth,
// offsets after the platform) differs from the kernel's.
TEST_F(LauncherTrace, BlendArgumentsAreBoundInTheKernelsOrder) {
    DeviceBuffer left, right, mask, result;
    // Braced initialisers are evaluated left to right, so the names follow the launcher's order:
    // left, right, mask, result.
    const std::string names[4] = {Buffer(64 * 48 * 2, left), Buffer(64 * 48 * 2, right),
                                  Buffer(64 * 48, mask), Buffer(64 * 48 * 2, result)};
    // All of these differ from one another, and so do the integers passed below, so two swapped
    // arguments cannot go unnoticed.
    const float floats[16] = {1.5f,  -2.25f, 3.0f,  0.5f,  10.0f, -20.0f, 0.75f, 1.25f,
                              -0.5f, 2.0f,   30.0f, 40.0f, 0.1f,  0.2f,   0.3f,  0.4f};
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
        devsim_trace_clear();
        const auto launch = sixteen ? ZMCWarpFusion_16bitIon : ZMCWarpFusion_8bitIon;
        EXPECT_EQ(launch(KernelEngine(), left.get(), right.get(), mask.get(), result.get(), 32, 24,
                         33, 34, floats[0], floats[1], floats[2], floats[3], floats[4], floats[5],
                         floats[6], floats[7], floats[8], floats[9], floats[10], floats[11], 99,
                         floats[12], floats[13], floats[14], floats[15], 8, 6, 9, GPU_PLATFORM_MTK,
                         1234, 2345, nullptr),
                  CL_SUCCESS);
        ASSERT_EQ(clFinish(KernelEngine()->queue), CL_SUCCESS);
        const auto binds = devicesim_control::trace_calls("clSetKernelArg");
        // Fatal, because the loop below indexes binds[0] to binds[29].
        ASSERT_EQ(binds.size(), 30u);
        auto integer = [](int v) { return v; };
        // The trace shows a 4-byte argument as an integer, so floats are compared by bit pattern:
        // 1.5f is 0x3FC00000, which reads as 1069547520. Copying with memcpy avoids the undefined
        // behaviour of a pointer cast.
        auto bits = [](float f) {
            int v;
            std::memcpy(&v, &f, 4);
            return v;
        };
        // Expected 4-byte values by index; -1 entries are the memory objects.
        const int expected[30] = {-1,
                                  -1,
                                  -1,
                                  integer(32),
                                  integer(24),
                                  integer(33),
                                  integer(34),
                                  bits(floats[0]),
                                  bits(floats[1]),
                                  bits(floats[2]),
                                  bits(floats[3]),
                                  bits(floats[4]),
                                  bits(floats[5]),
                                  bits(floats[6]),
                                  bits(floats[7]),
                                  bits(floats[8]),
                                  bits(floats[9]),
                                  bits(floats[10]),
                                  bits(floats[11]),
                                  integer(99),
                                  bits(floats[12]),
                                  bits(floats[13]),
                                  bits(floats[14]),
                                  bits(floats[15]),
                                  integer(1234),
                                  integer(2345),
                                  -1,
                                  integer(8),
                                  integer(6),
                                  integer(9)};
        // The result, fourth for the launcher, lands at index 2, and the mask, third for the
        // launcher, at index 26. The last three entries are not listed and default to "".
        const std::string memAt[30] = {names[0], names[1], names[3], "", "", "", "", "", "",
                                       "",       "",       "",       "", "", "", "", "", "",
                                       "",       "",       "",       "", "", "", "", "", names[2]};
        for (size_t i = 0; i < 30; i++) {
            SCOPED_TRACE(binds[i]);
            // Compares the position in the trace with the bound index, so the arguments must also
            // be set in ascending order, each once.
            EXPECT_EQ(Field(binds[i], "index"), std::to_string(i));
            EXPECT_EQ(Result(binds[i]), "0");
            // A memory object is bound by its handle, so the size is that of cl_mem and not of the
            // buffer. If Buffer() could not find a name, the entry is empty and the other branch
            // fails against the -1 placeholder.
            if (!memAt[i].empty()) {
                EXPECT_EQ(Field(binds[i], "size"), std::to_string(sizeof(cl_mem)));
                EXPECT_EQ(Field(binds[i], "value"), memAt[i]);
            } else {
                EXPECT_EQ(Field(binds[i], "size"), "4");
                EXPECT_EQ(std::atoi(Field(binds[i], "value").c_str()), expected[i]);
            }
        }
    }
}

TEST_F(LauncherTrace, MissingKernelsReturnInvalidKernelSilently) {
    const char* work = std::getenv("VERUZ_TEST_WORK");
    // Must stop the test here, since building a std::string from a null pointer below is
    // undefined.
    ASSERT_NE(work, nullptr);
    // A separate engine whose program holds nothing but a dummy kernel, so that looking up any of
    // the four launchers' kernels fails while the shared engine keeps its own.
    OpenCLEngine dummyOnly;
    ASSERT_TRUE(dummyOnly.Init(0, nullptr, nullptr));
    ASSERT_TRUE(dummyOnly.CompileSourceFromCode({"__kernel void Dummy_Kernel() {}"},
                                                std::string(work) + "/warpfusion_dummy_only.bin"));
    DeviceBuffer a, b, c, d;
    Buffer(64, a);
    Buffer(64, b);
    Buffer(64, c);
    Buffer(64, d);
    devsim_trace_clear();
    // Capturing starts only after this engine is initialised and its program compiled, so output
    // from those steps does not count against the launchers.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZMCWarpFusion_8bitIon(&dummyOnly, a.get(), b.get(), c.get(), d.get(), 4, 4, 4, 4, 1,
                                    0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 128, 0, 0, 0, 0, 2, 2, 2,
                                    GPU_PLATFORM_MTK, 16, 16, nullptr),
              CL_INVALID_KERNEL);
    EXPECT_EQ(ZMCWarpFusion_16bitIon(&dummyOnly, a.get(), b.get(), c.get(), d.get(), 4, 4, 4, 4, 1,
                                     0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 128, 0, 0, 0, 0, 2, 2, 2,
                                     GPU_PLATFORM_MTK, 16, 16, nullptr),
              CL_INVALID_KERNEL);
    EXPECT_EQ(ZMCParsePacked10Data(&dummyOnly, a.get(), b.get(), 4, 2, 5, 8, GPU_PLATFORM_QUALCOMM,
                                   nullptr),
              CL_INVALID_KERNEL);
    EXPECT_EQ(ZMCSavePacked10Data(&dummyOnly, a.get(), b.get(), 4, 2, 5, 8, GPU_PLATFORM_QUALCOMM,
                                  nullptr),
              CL_INVALID_KERNEL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The launchers must give up before touching a kernel: not one argument bound and nothing
    // enqueued over all four calls.
    EXPECT_TRUE(devicesim_control::trace_calls("clSetKernelArg").empty());
    EXPECT_TRUE(devicesim_control::trace_calls("clEnqueueNDRangeKernel").empty());
    dummyOnly.Release();
}

// 16-bit: the OR of the binding statuses is reported once and returned, nothing is enqueued.
// 8-bit: no line is written, but a failed binding stops the launch too: nothing is enqueued and
// the binding's status is returned.
TEST_F(LauncherTrace, FailedBindingsStopTheBlendLaunch) {
    DeviceBuffer left, right, mask, result;
    Buffer(64 * 48 * 2, left);
    Buffer(64 * 48 * 2, right);
    Buffer(64 * 48, mask);
    Buffer(64 * 48 * 2, result);

    devsim_trace_clear();
    // The number is the position of the call, counted from 1, so the 5th call binds index 4 and
    // the 27th binds index 26.
    devsim_fault_set("clSetKernelArg", 5, CL_INVALID_ARG_SIZE);     // uHeight
    devsim_fault_set("clSetKernelArg", 27, CL_INVALID_MEM_OBJECT);  // maskImg
    testing::internal::CaptureStderr();
    const int status =
        Launch16bit(left.get(), right.get(), mask.get(), result.get(), 32, 24, GPU_PLATFORM_MTK);
    const std::string errors = testing::internal::GetCapturedStderr();
    // The OR of two negative codes is generally neither of them: -51 | -38 is -33. The returned
    // value therefore shows that a binding failed, but not which one.
    const int orValue = CL_INVALID_ARG_SIZE | CL_INVALID_MEM_OBJECT;
    EXPECT_EQ(status, orValue);
    EXPECT_EQ(devicesim_control::trace_calls("clSetKernelArg").size(),
              30u);  // every binding is tried
    EXPECT_TRUE(devicesim_control::trace_calls("clEnqueueNDRangeKernel").empty());
    // rfind with position 0 tests for a prefix. The line number after the parenthesis is left
    // open, so edits to the library source do not break the test.
    EXPECT_EQ(errors.rfind("VERUZLib/VERUZLibInterface.cpp(", 0), 0u) << errors;
    EXPECT_NE(errors.find(") OpenCL returned error: " + std::to_string(orValue) + " ("),
              std::string::npos)
        << errors;
    // Two failed bindings still make one report, hence exactly one newline.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

    // Drops the fault on the 27th call as well, so the 8-bit launch meets a single failure and its
    // status can be compared with that one code.
    devsim_fault_clear();
    devsim_trace_clear();
    devsim_fault_set("clSetKernelArg", 5, CL_INVALID_ARG_SIZE);
    testing::internal::CaptureStderr();
    const int status8 =
        Launch8bit(left.get(), right.get(), mask.get(), result.get(), 32, 24, GPU_PLATFORM_MTK);
    // The 8-bit blend writes no line, and a failed binding is not launched with the kernel's
    // previous value either: the binding's status comes back.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status8, CL_INVALID_ARG_SIZE);
    // The bindings after the failed fifth one are still attempted; only the enqueue is left out.
    EXPECT_EQ(devicesim_control::trace_calls("clSetKernelArg").size(), 30u);
    EXPECT_TRUE(devicesim_control::trace_calls("clEnqueueNDRangeKernel").empty());
}

}  // namespace
}  // namespace warpfusion_test
