// The frame descriptors of a call, one at a time: for every layout a platform serves, each
// descriptor the call receives (luma and chroma, input and output) is replaced by one that is one
// byte too small, opened read-only, or sealed against writes, the others left valid. What is
// written must be refused before anything is imported; what is only read may be read-only. Then
// the imports themselves fail (no import on this runtime, or an import call that fails) while
// every other step would succeed: the call reports the failure. Last, the copy-back of an
// in-place fusion result at the exact end of the output's descriptor, plane by plane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VERUZLib/GPUParam.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/instance_suite.h"
#include "tests/support/sim_profile.h"

namespace {

using end_to_end::Buffer;

constexpr int kW = 256, kH = 128;
constexpr int kInjected = -5;  // CL_OUT_OF_RESOURCES

enum class Call { Dewarp, Fusion };

// One path of one platform: the call, the platform argument and the frame layout.
struct Layout {
    const char* name;
    Call call;
    gpu_platform_type_t platform;
    VImageFormat format;
    int stride;       // bytes per row
    bool twoBuffers;  // separate luma and chroma descriptors (the Samsung dewarp)
};

const Layout kQualcommLayouts[] = {
    {"qualcomm dewarp 8-bit", Call::Dewarp, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_YUV420SP, kW,
     false},
    {"qualcomm dewarp 16-bit", Call::Dewarp, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_P010, 2 * kW,
     false},
    {"qualcomm fusion 8-bit", Call::Fusion, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_YUV420SP, kW,
     false},
    {"qualcomm fusion 16-bit", Call::Fusion, GPU_PLATFORM_QUALCOMM, VIMAGE_FORMAT_P010, 2 * kW,
     false},
};
const Layout kMaliLayouts[] = {
    {"mtk dewarp 8-bit", Call::Dewarp, GPU_PLATFORM_MTK, VIMAGE_FORMAT_YUV420SP, kW, false},
    {"samsung dewarp one buffer", Call::Dewarp, GPU_PLATFORM_SAMSUNG, VIMAGE_FORMAT_YUV420SP, kW,
     false},
    {"samsung dewarp two buffers", Call::Dewarp, GPU_PLATFORM_SAMSUNG, VIMAGE_FORMAT_YUV420SP, kW,
     true},
    {"mtk fusion 8-bit", Call::Fusion, GPU_PLATFORM_MTK, VIMAGE_FORMAT_YUV420SP, kW, false},
    {"mtk fusion 16-bit", Call::Fusion, GPU_PLATFORM_MTK, VIMAGE_FORMAT_P010, 2 * kW, false},
    {"mtk fusion packed-10", Call::Fusion, GPU_PLATFORM_MTK, VIMAGE_FORMAT_PACKED10, 5 * kW / 4,
     false},
};

std::vector<Layout> ProfileLayouts() {
    if (veruz::test::OnQualcommProfile())
        return std::vector<Layout>(std::begin(kQualcommLayouts), std::end(kQualcommLayouts));
    return std::vector<Layout>(std::begin(kMaliLayouts), std::end(kMaliLayouts));
}

// One descriptor of a call: which frame, which plane's descriptor, how many bytes are imported
// from it, and whether the call writes it.
struct Slot {
    std::string name;
    VImageEx* desc;
    int plane;
    size_t bytes;
    bool written;
    const Buffer* memory;
};

// The frames of one layout, valid, and the call on them.
struct Scene {
    explicit Scene(const Layout& l) : layout(l) {
        const size_t luma = static_cast<size_t>(l.stride) * kH;
        if (l.twoBuffers) {
            for (int i = 0; i < 4; ++i)
                frames.emplace_back(
                    new Buffer(i % 2 == 0 ? luma : luma / 2, 1u + static_cast<uint32_t>(i)));
            in = end_to_end::DescribePlanes(l.format, kW, kH, l.stride, kH, *frames[0], *frames[1]);
            out =
                end_to_end::DescribePlanes(l.format, kW, kH, l.stride, kH, *frames[2], *frames[3]);
            slots = {{"input luma", &in, 0, luma, false, frames[0].get()},
                     {"input chroma", &in, 1, luma / 2, false, frames[1].get()},
                     {"output luma", &out, 0, luma, true, frames[2].get()},
                     {"output chroma", &out, 1, luma / 2, true, frames[3].get()}};
            return;
        }
        const size_t bytes = end_to_end::FrameSize(l.stride, kH);
        for (int i = 0; i < 3; ++i)
            frames.emplace_back(new Buffer(bytes, 1u + static_cast<uint32_t>(i)));
        in = end_to_end::Describe(l.format, kW, kH, l.stride, kH, *frames[0]);
        right = end_to_end::Describe(l.format, kW, kH, l.stride, kH, *frames[1]);
        out = end_to_end::Describe(l.format, kW, kH, l.stride, kH, *frames[2]);
        const bool fusion = l.call == Call::Fusion;
        slots = {{fusion ? "left" : "input", &in, 0, bytes, false, frames[0].get()},
                 {"output", &out, 0, bytes, true, frames[2].get()}};
        if (fusion) slots.push_back({"right", &right, 0, bytes, false, frames[1].get()});
    }
    ~Scene() {
        for (int fd : owned) close(fd);
    }
    int Own(int fd) {
        owned.push_back(fd);
        return fd;
    }
    int Run(void* handle) {
        if (layout.call == Call::Dewarp) {
            const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({5, 5}, 3.0f, 9);
            std::vector<float> x = mesh.XValues(), y = mesh.YValues();
            return ZMCDeWarpProcess(handle, &in, &out, x.data(), y.data(), 0, nullptr, nullptr,
                                    layout.platform);
        }
        double aL[4] = {0.99, 0.02, -0.02, 0.99}, bL[2] = {1.5, -0.5};
        double aR[4] = {1.01, -0.01, 0.01, 1.0}, bR[2] = {-2.0, 1.0};
        return ZMCWarpFusionProcess(handle, &in, &right, &mask, &out, aL, bL, aR, bR, 100, 0.5, 0.0,
                                    1.0, -1.0, layout.platform);
    }
    void Restore(const std::vector<std::vector<uint8_t>>& bytes) {
        for (size_t i = 0; i < frames.size(); ++i)
            std::memcpy(frames[i]->frame.data(), bytes[i].data(), bytes[i].size());
    }
    // Every frame's bytes, in order.
    std::vector<std::vector<uint8_t>> Bytes() const {
        std::vector<std::vector<uint8_t>> all;
        for (const auto& f : frames) all.push_back(f->Bytes());
        return all;
    }
    bool Clean() const {
        return std::all_of(frames.begin(), frames.end(), [](const std::unique_ptr<Buffer>& f) {
            return reliability::SlackIsZero(f->frame);
        });
    }
    Layout layout;
    std::vector<std::unique_ptr<Buffer>> frames;
    VImageEx in{}, right{}, out{};
    std::vector<Slot> slots;
    std::vector<int> owned;
    std::vector<uint8_t> maskBytes = std::vector<uint8_t>(32 * 16, 0x70);
    VImage mask = [this] {
        VImage m{};
        m.width = 32;
        m.height = 16;
        m.stride[0] = 32;
        m.plane[0] = maskBytes.data();
        return m;
    }();
};

int Processed(Call call) {
    return call == Call::Dewarp ? 1 : 0;
}
int Refused(Call call) {
    return call == Call::Dewarp ? 0 : -30;
}

// The frame imports (ION host-pointer buffers, Arm imports) the runtime saw in the last call.
int ImportsSeen() {
    const end_to_end::ImportFlags n = end_to_end::CountImports(devicesim_control::trace_lines());
    return n.readOnly + n.written + n.other;
}

class DescriptorPlanes : public veruz::test::InstanceSuite<DescriptorPlanes> {
  protected:
    static void TearDownTestSuite() {
        InstanceSuite::TearDownTestSuite();
        EXPECT_EQ(reliability::Live("all"), 0) << devicesim_control::live_summary();
    }
    void SetUp() override {
        ASSERT_NE(suiteHandle, nullptr);
        ASSERT_TRUE(devsim_available());
    }
    // Memory objects alive between calls: the mesh buffer, and the packed-10 fusion scratch set
    // of three buffers once a packed-10 call ran (it stays for the next call of its geometry).
    static int ScratchSet() {
        return static_cast<GPUPARAM*>(suiteHandle)->wfOut16Mem != nullptr ? 3 : 0;
    }
    static int BetweenCalls() { return 1 + ScratchSet(); }
    // Inits the instance for the layout (fusion needs no init; the mesh buffer is harmless).
    static void Init(const Layout& l) {
        ASSERT_EQ(ZMCDeWarpInit(suiteHandle, kW, kH, kW, kH, l.format, 5, 5), 1);
    }
    // Runs the scene's call traced; returns the result.
    static int Traced(Scene& s) {
        devsim_trace_enable(1);
        devsim_trace_clear();
        const int got = s.Run(suiteHandle);
        devsim_trace_enable(0);
        return got;
    }
};

enum class Fault { OneByteShort, ReadOnly, SealedAgainstWrites };

const char* FaultName(Fault f) {
    switch (f) {
        case Fault::OneByteShort:
            return "one byte short";
        case Fault::ReadOnly:
            return "opened read-only";
        default:
            return "sealed against writes";
    }
}

// A descriptor for `slot` with the fault; the slot's planes keep pointing at its own memory.
int FaultyDescriptor(Scene& s, const Slot& slot, Fault f) {
    if (f == Fault::ReadOnly) {
        const std::string path = "/proc/self/fd/" + std::to_string(slot.memory->frame.fd());
        return s.Own(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    const unsigned flags = MFD_CLOEXEC | (f == Fault::SealedAgainstWrites ? MFD_ALLOW_SEALING : 0u);
    const int fd = s.Own(memfd_create("faulty", flags));
    const size_t bytes = f == Fault::OneByteShort ? slot.bytes - 1 : slot.bytes;
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return -1;
    if (f == Fault::SealedAgainstWrites && fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) != 0) return -1;
    return fd;
}

// Every descriptor of every layout, alone at fault: a written one (or any one too small) is
// refused before the runtime sees an import, nothing written; an input opened read-only is read.
TEST_F(DescriptorPlanes, EachDescriptorAloneAtFault) {
    for (const Layout& layout : ProfileLayouts()) {
        SCOPED_TRACE(layout.name);
        Init(layout);
        std::vector<std::vector<uint8_t>> control;
        {
            Scene s(layout);
            ASSERT_EQ(Traced(s), Processed(layout.call)) << "control";
            EXPECT_EQ(ImportsSeen(), static_cast<int>(s.slots.size())) << "control imports";
            control = s.Bytes();
        }
        const size_t slotCount = Scene(layout).slots.size();
        for (size_t i = 0; i < slotCount; ++i) {
            for (const Fault fault :
                 {Fault::OneByteShort, Fault::ReadOnly, Fault::SealedAgainstWrites}) {
                Scene s(layout);
                const Slot slot = s.slots[i];
                if (fault == Fault::SealedAgainstWrites && !slot.written) continue;
                SCOPED_TRACE(slot.name + " " + FaultName(fault));
                const std::vector<std::vector<uint8_t>> before = s.Bytes();
                const bool served = fault == Fault::ReadOnly && !slot.written;
                if (served) {
                    // As a camera's buffer pool: the runtime has imported these frames before
                    // (the Mali-like runtime maps an imported file read-write once and keeps the
                    // mapping for later imports of the same file, read-only ones included).
                    ASSERT_EQ(s.Run(suiteHandle), Processed(layout.call)) << "warm-up";
                    s.Restore(before);
                }
                const int fd = FaultyDescriptor(s, slot, fault);
                ASSERT_GE(fd, 0) << "fixture";
                slot.desc->fd[slot.plane] = fd;
                EXPECT_EQ(Traced(s), served ? Processed(layout.call) : Refused(layout.call));
                if (served) {
                    EXPECT_EQ(s.Bytes(), control) << "a read-only input gives the control's result";
                    EXPECT_EQ(ImportsSeen(), static_cast<int>(s.slots.size()));
                } else {
                    EXPECT_EQ(ImportsSeen(), 0) << "refused only after an import";
                    EXPECT_EQ(s.Bytes(), before) << "a refused call wrote";
                }
                EXPECT_TRUE(s.Clean()) << "write past a frame";
                EXPECT_EQ(reliability::Live("mem"), BetweenCalls())
                    << devicesim_control::live_summary();
            }
        }
        ASSERT_EQ(ZMCDeWarpUnInit(suiteHandle), 1);
        if (veruz::test::OnMaliProfile()) {
            EXPECT_EQ(devicesim_control::settled_import_mappings(), 0);
        }
    }
}

// An import that fails while the launch and the wait would succeed: a frame the runtime gives no
// object for (no import function on this runtime, or a refused import) and an import call that
// fails outright. The call reports it, writes nothing, keeps nothing, and the next call is whole.
TEST_F(DescriptorPlanes, AFailedImportIsAFailedCall) {
    const bool qualcomm = veruz::test::OnQualcommProfile();
    struct Row {
        const char* what;
        Layout layout;
        const char* entry;  // entry point to fail (nullptr: the runtime itself cannot import)
        long nth;
        int expected;
        bool recovers;  // the same call without the fault is processed
    };
    const Layout& q8 = kQualcommLayouts[0];
    const Layout& q16 = kQualcommLayouts[1];
    const Layout& qFusion = kQualcommLayouts[2];
    const Layout& mtk8 = kMaliLayouts[0];
    const Layout& samsung1 = kMaliLayouts[1];
    const Layout& samsung2 = kMaliLayouts[2];
    const Layout& mtkFusion = kMaliLayouts[3];
    const Layout& mtkPacked = kMaliLayouts[5];
    const std::vector<Row> qualcommRows = {
        // This runtime has no Arm import: the import gives no object and no error.
        {"mtk dewarp, no Arm import", mtk8, nullptr, 0, 0, false},
        {"samsung dewarp one buffer, no Arm import", samsung1, nullptr, 0, 0, false},
        {"samsung dewarp two buffers, no Arm import", samsung2, nullptr, 0, 0, false},
        {"mtk fusion, no Arm import", mtkFusion, nullptr, 0, -38, false},
        {"mtk fusion packed-10, no Arm import", mtkPacked, nullptr, 0, -38, false},
        {"qualcomm dewarp, input import fails", q8, "clCreateBuffer", 1, 0, true},
        {"qualcomm dewarp, output import fails", q8, "clCreateBuffer", 2, 0, true},
        {"qualcomm dewarp 16-bit, output import fails", q16, "clCreateBuffer", 2, 0, true},
        // The mask buffer is created first, then left, right and output are imported.
        {"qualcomm fusion, right import fails", qFusion, "clCreateBuffer", 3, kInjected, true},
    };
    const std::vector<Row> maliRows = {
        // This runtime refuses ION host-pointer buffers.
        {"qualcomm dewarp, ION import refused", q8, nullptr, 0, 0, false},
        {"dewarp 16-bit, ION import refused", q16, nullptr, 0, 0, false},
        {"qualcomm fusion, ION import refused", qFusion, nullptr, 0, -30, false},
        {"mtk dewarp, input import fails", mtk8, "clImportMemoryARM", 1, 0, true},
        {"mtk dewarp, output import fails", mtk8, "clImportMemoryARM", 2, 0, true},
        {"samsung dewarp one buffer, output import fails", samsung1, "clImportMemoryARM", 2, 0,
         true},
        {"samsung dewarp two buffers, input chroma import fails", samsung2, "clImportMemoryARM", 2,
         0, true},
        {"samsung dewarp two buffers, output chroma import fails", samsung2, "clImportMemoryARM", 4,
         0, true},
        {"mtk fusion, output import fails", mtkFusion, "clImportMemoryARM", 3, kInjected, true},
    };
    const std::vector<Row>& rows = qualcomm ? qualcommRows : maliRows;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Init(row.layout);
        Scene s(row.layout);
        const std::vector<std::vector<uint8_t>> before = s.Bytes();
        devsim_reset();
        if (row.entry != nullptr) devsim_fault_set(row.entry, row.nth, kInjected);
        EXPECT_EQ(Traced(s), row.expected);
        devsim_fault_clear();
        EXPECT_TRUE(devicesim_control::trace_calls("clEnqueueNDRangeKernel").empty())
            << "launched without every frame imported";
        EXPECT_EQ(s.Bytes(), before) << "a failed call wrote";
        EXPECT_EQ(reliability::Live("mem"), BetweenCalls()) << devicesim_control::live_summary();
        if (row.recovers) {
            EXPECT_EQ(s.Run(suiteHandle), Processed(row.layout.call)) << "the next call";
            EXPECT_NE(s.Bytes(), before);
        }
        EXPECT_TRUE(s.Clean());
        ASSERT_EQ(ZMCDeWarpUnInit(suiteHandle), 1);
    }
    if (!qualcomm) {
        EXPECT_EQ(devicesim_control::settled_import_mappings(), 0);
    }
}

// In-place fusion by address (the output's planes are the left frame's, its descriptor its own):
// the result is copied back into both planes, so the output's descriptor must hold the end of
// whichever plane ends last, measured by scanline, not height. Each row holds exactly that end,
// or one byte less.
TEST_F(DescriptorPlanes, InPlaceCopyBackBoundByPlane) {
    const Layout& layout = veruz::test::OnQualcommProfile() ? kQualcommLayouts[2] : kMaliLayouts[3];
    const int W = 64, H = 64, S = 66;  // scanline > height: the copy-back moves S rows of luma
    const size_t luma = static_cast<size_t>(W) * S, chroma = luma / 2;
    const struct {
        const char* what;
        size_t chromaAt;  // offset of the output's chroma plane from its luma plane
        size_t holds;     // bytes of the output's descriptor
    } rows[] = {
        {"chroma after the luma, descriptor ends with it", luma, luma + chroma},
        {"chroma after the luma, descriptor one byte short", luma, luma + chroma - 1},
        {"chroma after a gap, descriptor ends with it", 8192, 8192 + chroma},
        {"chroma after a gap, only the chroma plane one byte past", 8192, 8192 + chroma - 1},
    };
    // The control: the same blend into a separate output of the same geometry.
    Buffer control(end_to_end::FrameSize(W, S), 50), right(end_to_end::FrameSize(W, S), 51);
    Buffer controlOut(end_to_end::FrameSize(W, S), 52);
    VImageEx dr = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, S, right);
    VImageEx dc = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, S, control);
    VImageEx dco = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, S, controlOut);
    std::vector<uint8_t> maskBytes(16 * 16, 0x90);
    VImage mask{};
    mask.width = mask.height = mask.stride[0] = 16;
    mask.plane[0] = maskBytes.data();
    double aL[4] = {0.99, 0.02, -0.02, 0.99}, bL[2] = {1.5, -0.5};
    double aR[4] = {1.01, -0.01, 0.01, 1.0}, bR[2] = {-2.0, 1.0};
    const auto fuse = [&](VImageEx* left, VImageEx* out) {
        return ZMCWarpFusionProcess(suiteHandle, left, &dr, &mask, out, aL, bL, aR, bR, 100, 0.5,
                                    0.0, 1.0, -1.0, layout.platform);
    };
    ASSERT_EQ(fuse(&dc, &dco), 0);
    const std::vector<uint8_t> result = controlOut.Bytes();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Buffer left(16384, 53);
        std::memcpy(left.frame.data(), control.frame.data(), control.frame.size());
        const std::vector<uint8_t> start = left.Bytes();
        Buffer own(row.holds, 54);  // the output's descriptor: holds exactly `holds` bytes
        const std::vector<uint8_t> own0 = own.Bytes();
        VImageEx dl = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, S, left);
        VImageEx dout = dl;
        dout.fd[0] = own.frame.fd();
        dout.plane[1] = left.frame.data() + row.chromaAt;
        const bool fits = row.holds >= row.chromaAt + chroma;
        EXPECT_EQ(fuse(&dl, &dout), fits ? 0 : -30);
        const std::vector<uint8_t> after = left.Bytes();
        if (fits) {
            // The kernel writes luma rows 0 .. H-1 and chroma rows 0 .. H/2-1; the rows between
            // height and scanline come from the device buffer and are left out.
            const size_t written = static_cast<size_t>(W) * H;
            EXPECT_TRUE(std::equal(result.begin(), result.begin() + static_cast<long>(written),
                                   after.begin()))
                << "luma";
            EXPECT_TRUE(std::equal(result.begin() + static_cast<long>(luma),
                                   result.begin() + static_cast<long>(luma + written / 2),
                                   after.begin() + static_cast<long>(row.chromaAt)))
                << "chroma";
            EXPECT_TRUE(std::equal(start.begin() + static_cast<long>(luma),
                                   start.begin() + static_cast<long>(row.chromaAt),
                                   after.begin() + static_cast<long>(luma)))
                << "the gap";
            EXPECT_TRUE(std::equal(start.begin() + static_cast<long>(row.chromaAt + chroma),
                                   start.end(),
                                   after.begin() + static_cast<long>(row.chromaAt + chroma)))
                << "past the chroma plane";
        } else {
            EXPECT_EQ(after, start) << "a refused call wrote";
        }
        EXPECT_EQ(own.Bytes(), own0) << "the output descriptor's own memory";
        EXPECT_TRUE(reliability::SlackIsZero(left.frame));
        EXPECT_EQ(reliability::Live("mem"), ScratchSet()) << devicesim_control::live_summary();
    }
}

}  // namespace
