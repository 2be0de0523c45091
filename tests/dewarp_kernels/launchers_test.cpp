// The dewarp launchers as the runtime sees them: work sizes per platform, arguments bound in
// index order with their sizes and values, the missing-kernel codes, and the error line of a
// failed enqueue.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "VERUZLib/VERUZLibInterface.h"
#include "devicesim/devsim_control.h"
#include "tests/dewarp_kernels/dewarp_fixture.h"

namespace dewarp_test {
namespace {

// Value text of a 4-byte argument in the trace: the bits as int, then as float.
std::string Arg4(int32_t bits) {
    // The bits are copied with memcpy because reading an int through a float pointer is undefined
    // behaviour. Both readings are printed since a 4-byte value does not say which type it was
    // bound as: 13 becomes "13(1.82169e-44)".
    float f;
    std::memcpy(&f, &bits, sizeof f);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d(%g)", bits, static_cast<double>(f));
    return buf;
}
// Goes through the bit pattern, so a float argument is compared exactly, not only to the digits %g
// prints. 1.0f gives "1065353216(1)".
std::string ArgF(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return Arg4(bits);
}

// Value of "key=" in a trace line "name(k=v, ...) -> result", up to the next ", " or the end of
// the argument list.
std::string Field(const std::string& line, const std::string& key) {
    // The key must follow a space or the opening parenthesis, so that it cannot match the tail of
    // a longer key. The + 1 steps over that character. When neither form is found, npos + 1 wraps
    // to 0, which the next line takes as "not present".
    const size_t at = line.find(" " + key + "=") != std::string::npos
                          ? line.find(" " + key + "=") + 1
                          : line.find("(" + key + "=") + 1;
    if (at == 0) return "<none>";
    const size_t begin = at + key.size() + 1;
    // Searched from the end because values hold parentheses themselves: in "value=13(1.82169e-44))
    // -> 0" the inner one belongs to the value and only the last one closes the list.
    const size_t argsEnd = line.rfind(") -> ");
    size_t end = line.find(", ", begin);
    // The last argument has no ", " after it, or the next one found lies beyond the list; both
    // cases stop at the closing parenthesis.
    if (end == std::string::npos || end > argsEnd) end = argsEnd;
    return line.substr(begin, end - begin);
}

std::string Result(const std::string& line) {
    const size_t at = line.rfind("-> ");
    return at == std::string::npos ? "<none>" : line.substr(at + 3);
}

class Launchers : public testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so the tests use KernelEngine() without
    // a null check. The reset gives each test fresh object numbers, and strict work groups stay
    // off unless a test turns them on.
    void SetUp() override {
        if (KernelEngine() == nullptr) GTEST_FAIL() << "no OpenCL engine with the kernel program";
        if (!devsim_available()) GTEST_FAIL() << "the emulated runtime is not loaded";
        devsim_reset();
        devsim_set_strict_workgroups(0);
    }
    // Trace, fault and strict mode are global to the emulated runtime. A failed ASSERT leaves a
    // test before its own cleanup lines, so they are undone here to keep them out of the next
    // test.
    void TearDown() override {
        devsim_trace_enable(0);
        devsim_fault_clear();
        devsim_set_strict_workgroups(0);
        devsim_reset();
    }
};

// Frame objects for one launch. The region passed with them is empty (top 5, bottom 6, left 7,
// right 8), so no work item reads or writes and small buffers do for any launch size. Created
// right after devsim_reset(), the buffers are mem#1.. and the images image#1.. in this order.
struct LaunchObjects {
    // Must stay ahead of the buffers: members are initialised in declaration order and each
    // buffer's initialiser reads bytes. The order a to e likewise decides which buffer is mem#1
    // and which is mem#5 in ExpectedArgs.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(256, 0);
    DeviceBuffer a{bytes.data(), bytes.size()}, b{bytes.data(), bytes.size()},
        c{bytes.data(), bytes.size()}, d{bytes.data(), bytes.size()}, e{bytes.data(), bytes.size()};
};

// Owns the two images for the image launchers. Luma is created first and so is image#1, chroma
// image#2, as ExpectedArgs has them. A failed creation leaves a null handle, which the destructor
// skips.
struct Images {
    cl_mem luma = nullptr, chroma = nullptr;
    Images() {
        const cl_image_format format{CL_R, CL_UNORM_INT8};
        // Zeroed so that the pitches are 0, which OpenCL requires when no host pointer is given.
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = 8;
        desc.image_height = 8;
        cl_int status;
        luma = clCreateImage(KernelEngine()->context, CL_MEM_READ_ONLY, &format, &desc, nullptr,
                             &status);
        const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
        chroma = clCreateImage(KernelEngine()->context, CL_MEM_READ_ONLY, &rgba, &desc, nullptr,
                               &status);
    }
    ~Images() {
        if (luma) clReleaseMemObject(luma);
        if (chroma) clReleaseMemObject(chroma);
    }
};

enum class Launcher { k8bitIon, kSamsung, k16bitIon, kImage8, kImage16 };

// The result serves both as the failure label and as the kernel name expected in the trace, so it
// must match the names in the program exactly.
const char* KernelOf(Launcher l) {
    switch (l) {
        case Launcher::k8bitIon:
            return "dewarp_filter_8bit_ION";
        case Launcher::kSamsung:
            return "dewarp_filter_SamsungION";
        case Launcher::k16bitIon:
            return "dewarp_filter_16bit_ION";
        case Launcher::kImage8:
            return "dewarp_filterV1";
        case Launcher::kImage16:
            return "dewarp_filter_16bitV1";
    }
    return "?";
}

// Calls a launcher with distinct values in every position (uvIn 101, uvOut 102, strides 4096 and
// 4032, region 5/6/7/8, blocks 9 x 10, crop 11/12, flag 13) on the given engine and objects.
int Launch(Launcher l, OpenCLEngine* engine, const LaunchObjects& o, const Images& img,
           unsigned width, unsigned height, gpu_platform_type_t platform, cl_event* event) {
    // The region goes in as top, bottom, left, right, while the kernels receive left, right, top,
    // bottom (see ExpectedArgs); the distinct values expose a swap. The 16-bit launchers take
    // neither platform nor flag, and the image ones take only 101 and the 4032 stride.
    switch (l) {
        case Launcher::k8bitIon:
            return ZMCDeWarp_8bitIon(engine, o.a.get(), o.b.get(), o.c.get(), 101, 102, width,
                                     height, 4096, 4032, 5, 6, 7, 8, 9, 10, 11, 12, platform, 13,
                                     event);
        case Launcher::kSamsung:
            return ZMCDeWarpIon_Samsung(engine, o.a.get(), o.b.get(), o.c.get(), o.d.get(),
                                        o.e.get(), 101, 102, width, height, 4096, 4032, 5, 6, 7, 8,
                                        9, 10, 11, 12, platform, 13, event);
        case Launcher::k16bitIon:
            return ZMCDeWarp_16bitIon(engine, o.a.get(), o.b.get(), o.c.get(), 101, 102, width,
                                      height, 4096, 4032, 5, 6, 7, 8, 9, 10, 11, 12, event);
        case Launcher::kImage8:
            return ZMCDeWarp(engine, img.luma, img.chroma, o.a.get(), o.b.get(), 101, width, height,
                             4032, 5, 6, 7, 8, 9, 10, 11, 12, platform, 13, event);
        case Launcher::kImage16:
            return ZMCDeWarp_16bit(engine, img.luma, img.chroma, o.a.get(), o.b.get(), 101, width,
                                   height, 4032, 5, 6, 7, 8, 9, 10, 11, 12, event);
    }
    // Reached only for a value outside the enum. 1 differs from every result the tests expect (0,
    // -1, -48, -5), so it cannot pass for one.
    return 1;
}

// The arguments each kernel must receive, by index, for Launch(l, ..., 4000, 3000, ...).
std::vector<std::string> ExpectedArgs(Launcher l) {
    // Computed in float so that the bits can equal the launcher's: the comparison covers the
    // integer reading too, and a result rounded differently would fail.
    const std::string xf = ArgF(4000.0f / 65535.0f), yf = ArgF(3000.0f / 65535.0f);
    const std::string W = Arg4(4000), H = Arg4(3000), inS = Arg4(4096), outS = Arg4(4032);
    const std::string L = Arg4(7), R = Arg4(8), T = Arg4(5), B = Arg4(6);
    // Block counts and crop follow the kernel-specific arguments in the same order for every
    // launcher, so they are appended once below.
    const std::vector<std::string> tail = {Arg4(9), Arg4(10), Arg4(11), Arg4(12)};
    std::vector<std::string> args;
    switch (l) {
        case Launcher::k8bitIon:
        case Launcher::k16bitIon:
            // The input stride sits at index 1, between the first and second buffers. With the
            // tail this makes 19 arguments, and 20 for the 8-bit kernel with its flag.
            args = {"mem#1", inS, "mem#2", "mem#3", Arg4(101), Arg4(102), xf, yf,
                    W,       H,   outS,    L,       R,         T,         B};
            break;
        case Launcher::kSamsung:
            // The launcher is also passed 101 and 102, but this kernel has no argument for them;
            // five buffers take their place, and both strides follow the frame size.
            args = {"mem#1", "mem#2", "mem#3", "mem#4", "mem#5", xf, yf, W,
                    H,       inS,     outS,    L,       R,       T,  B};
            break;
        case Launcher::kImage8:
        case Launcher::kImage16:
            // Only one 101-type value and the output stride appear, since these launchers are
            // given no others.
            args = {"image#1", "image#2", "mem#1", "mem#2", Arg4(101), outS, W, H, L, R, T, B};
            break;
    }
    args.insert(args.end(), tail.begin(), tail.end());
    // The flag comes last and only for the launchers that have such a parameter; the 16-bit
    // kernels end with the crop.
    if (l == Launcher::k8bitIon || l == Launcher::kSamsung || l == Launcher::kImage8)
        args.push_back(Arg4(13));
    return args;
}

const Launcher kAll[] = {Launcher::k8bitIon, Launcher::kSamsung, Launcher::k16bitIon,
                         Launcher::kImage8, Launcher::kImage16};

TEST_F(Launchers, BindArgumentsInIndexOrderWithTheirSizes) {
    for (Launcher l : kAll) {
        SCOPED_TRACE(KernelOf(l));
        // Restarts the object numbering for each launcher. It has to come before the objects are
        // created, or the second round would no longer see mem#1 and image#1.
        devsim_reset();
        const LaunchObjects objects;
        const Images images;
        // Enabled after the objects exist, so the trace holds the launch and not their creation.
        devsim_trace_enable(1);
        EXPECT_EQ(
            Launch(l, KernelEngine(), objects, images, 4000, 3000, GPU_PLATFORM_QUALCOMM, nullptr),
            0);
        // No event was requested, so draining the queue is the way to know the launch has finished
        // before the objects are destroyed at the end of the round.
        clFinish(KernelEngine()->queue);
        devsim_trace_enable(0);

        const auto sets = devicesim_control::trace_calls("clSetKernelArg");
        const auto enqueues = devicesim_control::trace_calls("clEnqueueNDRangeKernel");
        const std::vector<std::string> expected = ExpectedArgs(l);
        // Fatal on purpose: the loop below indexes expected by the position in sets, and a longer
        // list would read past its end.
        ASSERT_EQ(sets.size(), expected.size());
        ASSERT_FALSE(enqueues.empty());  // the uniform pieces of the range, all of one kernel
        for (const std::string& e : enqueues)
            EXPECT_EQ(Field(e, "kernel"), Field(enqueues[0], "kernel"));
        for (size_t i = 0; i < sets.size(); ++i) {
            SCOPED_TRACE(sets[i]);
            EXPECT_EQ(Field(sets[i], "index"), std::to_string(i));
            // Only handles carry a '#' in their text. They are bound with the size of a pointer, 8
            // bytes, while ints and floats take 4.
            const bool handle = expected[i].find('#') != std::string::npos;
            EXPECT_EQ(Field(sets[i], "size"), handle ? "8" : "4");
            EXPECT_EQ(Field(sets[i], "value"), expected[i]);
            EXPECT_EQ(Field(sets[i], "kernel"), Field(enqueues[0], "kernel"));
            EXPECT_EQ(Result(sets[i]), "0");
        }
        // The bindings all precede the first enqueue.
        const auto lines = devicesim_control::trace_lines();
        // rfind with position 0 is a prefix test. lastSet ends at the final binding and enqueueAt
        // stays at the first enqueue, so a binding made between two pieces of the range would fail
        // the check.
        size_t lastSet = 0, enqueueAt = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("clSetKernelArg(", 0) == 0) lastSet = i;
            if (lines[i].rfind("clEnqueueNDRangeKernel(", 0) == 0 && enqueueAt == 0) enqueueAt = i;
        }
        EXPECT_LT(lastSet, enqueueAt);
        EXPECT_EQ(Field(enqueues[0], "name"), KernelOf(l));
    }
}

// One launch and the range the launcher asks for, as "AxB" text. The global width is the frame
// width divided by 4 and rounded down: 4000 gives 1000, 1922 gives 480. The platform only changes
// the local size; value 7, outside the named platforms used here, gets the same 2x2 as
// GPU_PLATFORM_MTK.
struct SizeCase {
    Launcher launcher;
    unsigned width, height;
    gpu_platform_type_t platform;
    const char* global;
    const char* local;
};

// clang-format off
const SizeCase kSizeCases[] = {
    {Launcher::k8bitIon, 4000, 3000, GPU_PLATFORM_QUALCOMM, "1000x3000", "32x16"},
    {Launcher::k8bitIon, 4000, 3000, GPU_PLATFORM_SAMSUNG, "1000x3000", "4x4"},
    {Launcher::k8bitIon, 4000, 3000, GPU_PLATFORM_MTK, "1000x3000", "2x2"},
    {Launcher::k8bitIon, 4000, 3000, static_cast<gpu_platform_type_t>(7), "1000x3000", "2x2"},
    {Launcher::k8bitIon, 1922, 1080, GPU_PLATFORM_QUALCOMM, "480x1080", "32x16"},
    {Launcher::kSamsung, 4000, 3000, GPU_PLATFORM_QUALCOMM, "1000x3000", "32x16"},
    {Launcher::kSamsung, 4000, 3000, GPU_PLATFORM_SAMSUNG, "1000x3000", "4x4"},
    {Launcher::kSamsung, 1922, 1080, GPU_PLATFORM_MTK, "480x1080", "2x2"},
    {Launcher::kSamsung, 4000, 3000, static_cast<gpu_platform_type_t>(7), "1000x3000", "2x2"},
    {Launcher::kImage8, 4000, 3000, GPU_PLATFORM_QUALCOMM, "1000x3000", "32x16"},
    {Launcher::kImage8, 4000, 3000, GPU_PLATFORM_SAMSUNG, "1000x3000", "4x4"},
    {Launcher::kImage8, 1922, 1080, GPU_PLATFORM_MTK, "480x1080", "2x2"},
    {Launcher::kImage8, 4000, 3000, static_cast<gpu_platform_type_t>(7), "1000x3000", "2x2"},
    // No platform parameter: always 32 x 16.
    {Launcher::k16bitIon, 4000, 3000, GPU_PLATFORM_SAMSUNG, "1000x3000", "32x16"},
    {Launcher::k16bitIon, 1922, 1080, GPU_PLATFORM_MTK, "480x1080", "32x16"},
    {Launcher::kImage16, 4000, 3000, GPU_PLATFORM_SAMSUNG, "1000x3000", "32x16"},
    {Launcher::kImage16, 1922, 1080, GPU_PLATFORM_MTK, "480x1080", "32x16"},
};
// clang-format on

// "AxB" of the trace as two numbers.
std::vector<size_t> Sizes(const std::string& text) {
    // stoul gives size_t-wide numbers, so the piece arithmetic below stays unsigned throughout.
    const size_t x = text.find('x');
    return {std::stoul(text.substr(0, x)), std::stoul(text.substr(x + 1))};
}

// The launcher's range (global, local) runs as uniform pieces: the body with the given local
// size, then the right and bottom strips and the corner, each strip's size its own local size.
// The launch objects' region is empty, so no piece is skipped. Only the last piece carries the
// caller's event.
TEST_F(Launchers, WorkSizesFollowTheFrameAndThePlatform) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(std::string(KernelOf(c.launcher)) + " " + std::to_string(c.width) +
                     " platform " + std::to_string(static_cast<int>(c.platform)));
        devsim_reset();
        const LaunchObjects objects;
        const Images images;
        devsim_trace_enable(1);
        cl_event event = nullptr;
        EXPECT_EQ(Launch(c.launcher, KernelEngine(), objects, images, c.width, c.height, c.platform,
                         &event),
                  0);
        devsim_trace_enable(0);
        // Fatal because the event is waited on and released next; it belongs to the caller once
        // the launch returns it.
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
        clReleaseEvent(event);
        const std::vector<size_t> global = Sizes(c.global), local = Sizes(c.local);
        std::vector<std::string> expected;
        // The largest multiple of the local size in each dimension. For 1000x3000 with 32x16 that
        // is 992x2992, which leaves 8 columns and 8 rows.
        const size_t body[2] = {global[0] / local[0] * local[0], global[1] / local[1] * local[1]};
        // Rows outside, columns inside gives the order body, right strip, bottom strip, corner.
        // For 1000x3000 with 32x16: "0x0 992x2992 32x16", "992x0 8x2992 8x16", "0x2992 992x8
        // 32x8", "992x2992 8x8 8x8".
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                const size_t gx = i == 0 ? body[0] : global[0] - body[0];
                const size_t gy = j == 0 ? body[1] : global[1] - body[1];
                // A dimension that divides evenly leaves no strip: 480x1080 with 32x16 has a body
                // of 480x1072 and just the 480x8 bottom strip, two pieces in all.
                if (gx == 0 || gy == 0) continue;
                const size_t ox = i == 0 ? 0 : body[0], oy = j == 0 ? 0 : body[1];
                const size_t lx = i == 0 ? local[0] : gx, ly = j == 0 ? local[1] : gy;
                expected.push_back(std::to_string(ox) + "x" + std::to_string(oy) + " " +
                                   std::to_string(gx) + "x" + std::to_string(gy) + " " +
                                   std::to_string(lx) + "x" + std::to_string(ly));
            }
        }
        // A range that is uniform already is enqueued with a null offset instead of a zero one, so
        // 1000x3000 with 4x4 is expected as "null 1000x3000 4x4".
        if (expected.size() == 1) expected[0] = "null" + expected[0].substr(expected[0].find(' '));
        const auto enqueues = devicesim_control::trace_calls("clEnqueueNDRangeKernel");
        std::vector<std::string> got;
        for (size_t k = 0; k < enqueues.size(); ++k) {
            const std::string& e = enqueues[k];
            SCOPED_TRACE(e);
            EXPECT_EQ(Field(e, "dim"), "2");
            EXPECT_EQ(Field(e, "waits"), "0");
            // An event on an earlier piece would let the caller continue while later pieces are
            // still to run.
            EXPECT_EQ(Field(e, "event"), k + 1 == enqueues.size() ? "yes" : "no");
            EXPECT_EQ(e.find("pieces="), std::string::npos) << "the runtime had to split it";
            got.push_back(Field(e, "offset") + " " + Field(e, "global") + " " + Field(e, "local"));
        }
        // Compares the whole list, so a missing, extra or reordered piece fails as well as a wrong
        // size.
        EXPECT_EQ(got, expected);
    }
}

// A 64x32 frame gives a 16x32 range, which divides evenly by the 2x2 groups of this platform. It
// therefore runs as a single enqueue, and that one must carry no event.
TEST_F(Launchers, NullEventMeansNoEvent) {
    const LaunchObjects objects;
    const Images images;
    devsim_trace_enable(1);
    EXPECT_EQ(Launch(Launcher::k8bitIon, KernelEngine(), objects, images, 64, 32, GPU_PLATFORM_MTK,
                     nullptr),
              0);
    devsim_trace_enable(0);
    const auto enqueues = devicesim_control::trace_calls("clEnqueueNDRangeKernel");
    ASSERT_EQ(enqueues.size(), 1u);
    EXPECT_EQ(Field(enqueues[0], "event"), "no");
    clFinish(KernelEngine()->queue);
}

// Uses a second engine whose program holds nothing but Dummy_Kernel, so every launcher's kernel
// lookup fails while the engine itself works.
TEST_F(Launchers, MissingKernelReturnsItsCodeSilently) {
    OpenCLEngine bare;
    ASSERT_TRUE(bare.Init(0, nullptr, nullptr));
    const char* work = std::getenv("VERUZ_TEST_WORK");
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(bare.CompileSourceFromCode({"__kernel void Dummy_Kernel() {}"},
                                           std::string(work) + "/dewarp-launchers-bare.bin"))
        << bare.errorText;
    // Shows that lookup succeeds on this engine, so the codes below come from the absent dewarp
    // kernels and not from a failed build.
    ASSERT_NE(bare.FindKernel("Dummy_Kernel"), nullptr);
    const LaunchObjects objects;
    // These images belong to the context of KernelEngine(), not to bare. That does not matter
    // here, as the launch must return before it binds or enqueues anything.
    const Images images;
    for (Launcher l : kAll) {
        SCOPED_TRACE(KernelOf(l));
        // The two image launchers report -1, the three buffer launchers -48. Callers can see the
        // difference, so the codes are pinned per launcher.
        const int expected = (l == Launcher::kImage8 || l == Launcher::kImage16) ? -1 : -48;
        // Drops the lines of the previous round, so the two emptiness checks below speak for this
        // launcher alone. The objects live across all rounds, so the runtime is not reset here.
        devsim_trace_clear();
        devsim_trace_enable(1);
        // gtest allows one capture per stream at a time; each must be fetched, which also ends it,
        // before the next round starts another.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Launch(l, &bare, objects, images, 4000, 3000, GPU_PLATFORM_QUALCOMM, nullptr),
                  expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        devsim_trace_enable(0);
        EXPECT_TRUE(devicesim_control::trace_calls("clSetKernelArg").empty());
        EXPECT_TRUE(devicesim_control::trace_calls("clEnqueueNDRangeKernel").empty());
    }
    bare.Release();
}

// Line of the launchers' reporting statement, read from the dewarp launchers section.
int LauncherReportLine() {
    // The expected line number is looked up in the source itself, so edits that move the statement
    // do not break the test. VERUZ_SOURCE_DIR must be set.
    std::ifstream in(std::string(std::getenv("VERUZ_SOURCE_DIR")) +
                     "/VERUZLib/VERUZLibInterface.cpp");
    std::string text;
    bool inSection = false;
    for (int line = 1; std::getline(in, text); ++line) {
        // The specific heading is tested first because it also contains the general "// ---- "
        // text. Any other heading closes the section, so a report statement elsewhere in the
        // source is not picked up.
        if (text.find("// ---- dewarp launchers ----") != std::string::npos)
            inSection = true;
        else if (text.find("// ---- ") != std::string::npos)
            inSection = false;
        if (inSection && text.find("VERUZ_REPORT_CL_ERROR(stderr, status)") != std::string::npos)
            return line;
    }
    // Also the result when the source cannot be opened, as the loop then reads nothing.
    return -1;
}

std::string ErrorLine(int status, const char* name) {
    // The full text with its newline, compared for equality, so a second error line or a different
    // path form would fail.
    return "VERUZLib/VERUZLibInterface.cpp(" + std::to_string(LauncherReportLine()) +
           ") OpenCL returned error: " + std::to_string(status) + " (" + name + ")\n";
}

TEST_F(Launchers, FailedEnqueueReturnsItsStatusAfterOneErrorLine) {
    // Checked first, so that a source that was not found shows up here and not as a puzzling
    // mismatch in the error text.
    ASSERT_GT(LauncherReportLine(), 0);
    const LaunchObjects objects;
    const Images images;
    for (Launcher l : kAll) {
        SCOPED_TRACE(KernelOf(l));
        // Armed anew for each launcher and cleared at the end of the round. On this platform the
        // 8-bit launchers enqueue one 4x4 piece, while the 16-bit ones split into four with 32x16;
        // both must give one line and the same status.
        devsim_fault_set("clEnqueueNDRangeKernel", 1, CL_OUT_OF_RESOURCES);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            Launch(l, KernelEngine(), objects, images, 4000, 3000, GPU_PLATFORM_SAMSUNG, nullptr),
            CL_OUT_OF_RESOURCES);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ErrorLine(-5, "CL_OUT_OF_RESOURCES"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        devsim_fault_clear();
    }
}

// A device that refuses ranges that are not a multiple of the group size takes every launch:
// 1922 / 4 = 480 work items per row and 1080 rows against groups 32 x 16, 4000 x 3000 against
// every platform's groups.
TEST_F(Launchers, RuntimeRefusingNonUniformRangesTakesEveryLaunch) {
    const LaunchObjects objects;
    const Images images;
    // From here an enqueue whose global size is not a multiple of its local size is refused. 1080
    // rows are 67 groups of 16 plus 8, so the launch passes only because the remainder goes out as
    // its own piece.
    devsim_set_strict_workgroups(1);
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(std::string(KernelOf(c.launcher)) + " " + std::to_string(c.width));
        testing::internal::CaptureStderr();
        EXPECT_EQ(Launch(c.launcher, KernelEngine(), objects, images, c.width, c.height, c.platform,
                         nullptr),
                  CL_SUCCESS);
        // A refused piece would also be reported on stderr, so silence is checked along with the
        // status.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // The launches were given no event, so the queue is drained before strict mode goes off and
    // the shared objects are destroyed.
    clFinish(KernelEngine()->queue);
    devsim_set_strict_workgroups(0);
}

}  // namespace
}  // namespace dewarp_test
