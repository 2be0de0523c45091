// The standalone P010 wrapper on a Qualcomm-like runtime, and the instance hooks beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <regex>

#include "VERUZLib/GPUParam.h"
#include "VERUZLib/P010Wrapper.h"
#include "VERUZLib/VERUZResourceManager.h"
#include "tests/resource/frame_support.h"
#include "tests/resource/sim_support.h"

namespace {

using resource_test::Contains;
using resource_test::Hex;
using resource_test::TraceOf;

constexpr int kWidth = 64, kHeight = 32;
// 64 * 2 * 32 * 3 / 2 gives 6144 bytes: two bytes per sample, 4096 for luma and 2048 for chroma.
constexpr int kFrameBytes = kWidth * 2 * kHeight * 3 / 2;

// An instance block as the processing API lays it out, sharing the fixture's context and queue.
struct Instance {
    // calloc leaves the plain fields zeroed, which the tests rely on for empty memory slots. It
    // runs no constructor, so the engine member is built in place afterwards.
    explicit Instance(const OpenCLEngine& engine) {
        param = static_cast<GPUPARAM*>(std::calloc(1, sizeof(GPUPARAM)));
        new (&param->engine) OpenCLEngine();
        param->context = engine.context;
        param->queue = engine.queue;
    }
    // The engine needs an explicit destructor call before free, matching the placement new.
    // Context and queue are borrowed from the fixture and are not released here, so an Instance
    // must not outlive it.
    ~Instance() {
        param->engine.~OpenCLEngine();
        std::free(param);
    }
    GPUPARAM* param;
};

// "-> image#3 err=0" gives "image#3".
std::string ResultName(const std::string& line) {
    // When nothing matches, the "?" cannot equal an object name in the trace, so the later
    // mem_object check fails with a readable line.
    std::smatch m;
    return std::regex_search(line, m, std::regex("-> ([a-z]+#[0-9]+) err=")) ? m[1].str() : "?";
}

// The image tests call make_ion_img_p010_from_fd and compare its three results with the traced
// creations, which come in the order whole frame, luma, chroma. The remaining tests cover the
// hooks that release or set up an instance's memory slots.
class P010Test : public resource_test::EngineTest {};

TEST_F(P010Test, FormatsFlagsAndAccessAsTheRuntimeSeesThem) {
    // The rows show that any non-zero compressed value, -1 and 7 included, picks the second set of
    // orders. Access 0, 1 and 2 map to plane flags 0x1, 0x4 and 0x2, while values outside that
    // range, here 3 and -1, give 0x0.
    const struct {
        int compressed, planeAccess;
        cl_channel_order frame, luma, chroma;
        cl_mem_flags planeFlags;
    } cases[] = {
        {0, 0, 0x413C, 0x413D, 0x413E, 0x1},  {1, 1, 0x414B, 0x414C, 0x414D, 0x4},
        {-1, 2, 0x414B, 0x414C, 0x414D, 0x2}, {0, 3, 0x413C, 0x413D, 0x413E, 0x0},
        {7, -1, 0x414B, 0x414C, 0x414D, 0x0},
    };
    resource_test::Frame frame(kFrameBytes);
    Instance inst(engine);
    for (const auto& c : cases) {
        SCOPED_TRACE("compressed " + std::to_string(c.compressed) + " access " +
                     std::to_string(c.planeAccess));
        // Without the clear, the second case would count six calls or more instead of its own
        // three.
        devsim_trace_clear();
        cl_mem images[3] = {nullptr, nullptr, nullptr};
        testing::internal::CaptureStdout();
        const int status =
            make_ion_img_p010_from_fd(inst.param, frame.fd, kWidth, kHeight, 99, frame.data, images,
                                      c.planeAccess, c.compressed);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(status, CL_SUCCESS);
        for (cl_mem m : images) EXPECT_NE(m, nullptr);

        const auto lines = TraceOf("clCreateImage");
        ASSERT_EQ(resource_test::Trace().size(), 3u);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(Contains(lines[0], "flags=0x2000000c, order=" + Hex(c.frame) +
                                           ", type=0x415d, image_type=0x10f1, width=64, height=32, "
                                           "ion={type=0x40a8, policy=0x40a4, fd=" +
                                           std::to_string(frame.fd) + ", hostptr=" +
                                           Hex(reinterpret_cast<uintptr_t>(frame.data)) + "}"))
            << lines[0];
        // Both planes must name the whole-frame image as their source. If the first line ends in
        // "-> image#3 err=0", the next two must contain mem_object=image#3.
        const std::string source = ResultName(lines[0]);
        const cl_channel_order planes[2] = {c.luma, c.chroma};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(Contains(lines[1 + i], "flags=" + Hex(c.planeFlags) +
                                                   ", order=" + Hex(planes[i]) +
                                                   ", type=0x415d, image_type=0x10f1, width=64, "
                                                   "height=32, array_size=1, mem_object=" +
                                                   source + ", host_ptr=null"))
                << lines[1 + i];
        }
        // Releasing inside the loop keeps the cases apart and leaves nothing alive for TearDown to
        // report.
        for (cl_mem m : images) ZMCReleaseResource(m);
    }
}

TEST_F(P010Test, LumaPlaneIsTheFrameMemory) {
    resource_test::Frame frame(kFrameBytes);
    Instance inst(engine);
    cl_mem images[3] = {nullptr, nullptr, nullptr};
    ASSERT_EQ(make_ion_img_p010_from_fd(inst.param, frame.fd, kWidth, kHeight, 0, frame.data,
                                        images, 1, 0),
              CL_SUCCESS);
    // The runtime holds 16-bit luma samples, kWidth x kHeight, at the start of the frame.
    std::vector<unsigned char> luma(kWidth * kHeight * 2, 0);
    EXPECT_EQ(ZMCDumpResource(&engine, images[1], luma.data(), kWidth, kHeight), CL_SUCCESS);
    // The comparison covers the first 4096 of the frame's 6144 bytes; the chroma part is not
    // looked at.
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), frame.data));
    // The planes keep the whole-frame image as their source: release order does not matter.
    ZMCReleaseResource(images[0]);
    // The refill happens after the whole-frame handle is gone, so a match now proves two things:
    // the plane still works, and it still shares the frame's memory. Byte 0 goes from 7 to 35.
    frame.Fill(5);
    EXPECT_EQ(ZMCDumpResource(&engine, images[1], luma.data(), kWidth, kHeight), CL_SUCCESS);
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), frame.data));
    ZMCReleaseResource(images[1]);
    ZMCReleaseResource(images[2]);
}

// Finds the reporting statement by its text, so edits above it in the engine source do not break
// the expected messages. Counting starts at 1 and the first match wins; -1 means it was not found,
// and the comparison then fails. VERUZ_SOURCE_DIR must be set.
int OclCheckLine() {
    std::ifstream in(std::string(std::getenv("VERUZ_SOURCE_DIR")) + "/GPUEng/OpenCLEngine.cpp");
    std::string text;
    for (int line = 1; std::getline(in, text); ++line)
        if (Contains(text, "VERUZ_REPORT_CL_ERROR(stdout, code)")) return line;
    return -1;
}

// Builds the whole message, newline included, so that captured output can be compared exactly and
// two reports are simply two copies in a row.
std::string OclCheckText(int status) {
    return "GPUEng/OpenCLEngine.cpp(" + std::to_string(OclCheckLine()) +
           ") OpenCL returned error: " + std::to_string(status) + " (" + cluPrintError(status) +
           ")\n";
}

TEST_F(P010Test, FailedWholeFrameStillRunsBothPlanes) {
    resource_test::Frame frame(kFrameBytes);
    Instance inst(engine);
    devsim_fault_set("clCreateImage", 1, CL_OUT_OF_RESOURCES);  // the whole-frame image only
    const cl_mem preset = reinterpret_cast<cl_mem>(uintptr_t{0x99});
    // The non-null presets prove that all three slots are overwritten even though no image comes
    // into being.
    cl_mem images[3] = {preset, preset, preset};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = make_ion_img_p010_from_fd(inst.param, frame.fd, kWidth, kHeight, 0,
                                                 frame.data, images, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(images[0], nullptr);
    EXPECT_EQ(images[1], nullptr);
    EXPECT_EQ(images[2], nullptr);
    EXPECT_NE(status, CL_SUCCESS);
    // Three creations fail but only two messages appear, both with the returned status. That
    // status is checked only for being an error, since it need not be the injected code.
    EXPECT_EQ(out, OclCheckText(status) + OclCheckText(status));
    const auto lines = TraceOf("clCreateImage");
    ASSERT_EQ(lines.size(), 3u);
    // The luma call is still made after the failure and carries no source image, which is why the
    // trace shows three calls.
    EXPECT_FALSE(Contains(lines[1], "mem_object=")) << "null source: " << lines[1];
}

TEST_F(P010Test, FailedChromaPlaneIsTheResult) {
    resource_test::Frame frame(kFrameBytes);
    Instance inst(engine);
    // The third creation is the chroma plane, so the frame and luma images already exist when the
    // failure comes.
    devsim_fault_set("clCreateImage", 3, CL_INVALID_IMAGE_SIZE);
    cl_mem images[3] = {nullptr, nullptr, nullptr};
    testing::internal::CaptureStdout();
    const int status = make_ion_img_p010_from_fd(inst.param, frame.fd, kWidth, kHeight, 0,
                                                 frame.data, images, 2, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), OclCheckText(CL_INVALID_IMAGE_SIZE));
    EXPECT_EQ(status, CL_INVALID_IMAGE_SIZE);
    // A late failure does not undo the earlier images: they stay valid in their slots, and the
    // caller has to release them despite the error status.
    EXPECT_NE(images[0], nullptr);
    EXPECT_NE(images[1], nullptr);
    EXPECT_EQ(images[2], nullptr);
    ZMCReleaseResource(images[1]);
    ZMCReleaseResource(images[0]);
}

TEST_F(P010Test, ReleaseMemObjDropsTheMeshBufferAndClearsTheFrameSlots) {
    Instance inst(engine);
    GPUPARAM* p = inst.param;
    // This call answers 1 for success, unlike the functions here that return CL_SUCCESS, which is
    // 0. It fills coordMem, the first of the two objects to be released later.
    ASSERT_EQ(ZMCDeWarpInit(p, 64, 48, 64, 48, VIMAGE_FORMAT_YUV420SP, 9, 7), 1);
    ASSERT_NE(p->coordMem, nullptr);
    sImageDesp desc{8, 8, 1, {CL_R, CL_UNORM_INT8}, 1};
    ASSERT_EQ(ZMCCreateBuffer(p->context, nullptr, &p->extraMem, &desc), CL_SUCCESS);
    // Per-frame slots that still name objects: cleared, never released.
    cl_mem* frameSlots[] = {&p->inMem,    &p->inUVMem, &p->outMem,
                            &p->outUVMem, &p->in16Mem, &p->out16Mem};
    std::vector<cl_mem> held;
    // Real buffers go into these slots, so a wrong release would show in the live count. The
    // copies in held are needed because the slots will be nulled while the buffers live on.
    for (cl_mem* slot : frameSlots) {
        ASSERT_EQ(ZMCCreateBuffer(p->context, nullptr, slot, &desc), CL_SUCCESS);
        held.push_back(*slot);
    }
    // The 0x42 handle names no object. These slots must come through the call unchanged, neither
    // released nor cleared.
    const cl_mem wf = reinterpret_cast<cl_mem>(uintptr_t{0x42});
    cl_mem* wfSlots[] = {&p->wfLeftMem, &p->wfLeft16Mem, &p->wfRightMem, &p->wfRight16Mem,
                         &p->wfOutMem,  &p->wfOut16Mem,  &p->wfMaskMem};
    for (cl_mem* slot : wfSlots) *slot = wf;
    const int before = devsim_live_count("mem");

    // Cleared after the setup, so the two calls counted below can only come from ReleaseMemObj.
    devsim_trace_clear();
    ReleaseMemObj(p);
    EXPECT_EQ(TraceOf("clReleaseMemObject").size(), 2u);
    EXPECT_EQ(resource_test::Trace().size(), 2u);
    EXPECT_EQ(devsim_live_count("mem"), before - 2);
    EXPECT_EQ(p->coordMem, nullptr);
    EXPECT_EQ(p->extraMem, nullptr);
    for (cl_mem* slot : frameSlots) EXPECT_EQ(*slot, nullptr);
    for (cl_mem* slot : wfSlots) EXPECT_EQ(*slot, wf);
    // The made-up handles are taken out again so that the second call and the instance's end meet
    // no false object.
    for (cl_mem* slot : wfSlots) *slot = nullptr;

    // A second call finds nothing to release.
    devsim_trace_clear();
    ReleaseMemObj(p);
    EXPECT_TRUE(resource_test::Trace().empty());
    // ReleaseMemObj only forgot these six buffers, so the test has to release them or TearDown
    // would find them alive.
    for (cl_mem m : held) ZMCReleaseResource(m);
}

TEST_F(P010Test, CreateMemObjectDoesNothing) {
    Instance inst(engine);
    // Neither ordinary sizes, a negative argument nor a null instance changes the result of 0. The
    // slot check works because calloc left coordMem null.
    EXPECT_EQ(CreateMemObject(inst.param, 1920, 1080, -1, 0), 0);
    EXPECT_EQ(CreateMemObject(nullptr, 0, 0, 0, 0), 0);
    EXPECT_TRUE(resource_test::Trace().empty());
    EXPECT_EQ(inst.param->coordMem, nullptr);
}

}  // namespace
