// Frames as a hostile process or a broken camera stack hands them over: descriptors that are not
// memory (pipe, socket, directory, /dev/null), closed, read-only, sealed or too small, an in-place
// output whose chroma plane sits after a 4 KiB alignment gap, and two threads on one instance.
// Every row runs in a forked child with a time limit, on an instance of its own: no crash, no
// hang, the mended result, no descriptor or live object left behind, nothing written outside a
// frame. The parent never touches OpenCL, so each child starts the runtime afresh.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/workload.h"
#include "tests/support/sim_profile.h"

namespace {

using end_to_end::Buffer;

constexpr int kW = 256, kH = 128;  // 8-bit frames of 12 pages each: the guard page is exact

// Failures of one child, printed to its standard error (the parent's test log).
struct Report {
    int failures = 0;
    void Check(bool ok, const std::string& what) {
        if (ok) return;
        ++failures;
        std::fprintf(stderr, "  check failed: %s\n", what.c_str());
    }
};

int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

// How a row's child ended.
struct ChildEnd {
    bool timedOut = false;
    bool exited = false;
    int code = -1, signal = 0;
};

ChildEnd RunInChild(const std::function<int()>& body, int seconds) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds) + 5);  // a child the parent failed to end ends itself
        const int failures = body();
        std::fflush(nullptr);
        _exit(failures == 0 ? 0 : 1);
    }
    ChildEnd end;
    if (pid < 0) return end;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            end.timedOut = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

// The frames of one child: input (also the fusion's left frame), right, output, and a mask.
struct Scene {
    Scene()
        : in(end_to_end::FrameSize(kW, kH), 1),
          right(end_to_end::FrameSize(kW, kH), 2),
          out(end_to_end::FrameSize(kW, kH), 3),
          platform(reliability::FramePlatform()) {
        din = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, in);
        dright = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, right);
        dout = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, out);
        for (size_t i = 0; i < sizeof(maskBytes); ++i) maskBytes[i] = static_cast<uint8_t>(i * 7);
        mask.width = 32;
        mask.height = 16;
        mask.stride[0] = 32;
        mask.plane[0] = maskBytes;
    }
    ~Scene() {
        for (int fd : owned) close(fd);
        for (auto& m : maps) munmap(m.first, m.second);
    }
    int Own(int fd) {
        owned.push_back(fd);
        return fd;
    }
    // A read-only shared mapping of `fd` (size of a frame) for the planes of a descriptor.
    unsigned char* MapReadOnly(int fd) {
        const size_t bytes = end_to_end::FrameSize(kW, kH);
        void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return nullptr;
        maps.emplace_back(p, bytes);
        return static_cast<unsigned char*>(p);
    }
    int Dewarp(VImageEx* i, VImageEx* o) {
        const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({5, 5}, 3.0f, 9);
        std::vector<float> x = mesh.XValues(), y = mesh.YValues();
        return ZMCDeWarpProcess(handle, i, o, x.data(), y.data(), 0, nullptr, nullptr, platform);
    }
    int Fuse(VImageEx* l, VImageEx* r, VImageEx* o) {
        double aL[4] = {0.99, 0.02, -0.02, 0.99}, bL[2] = {1.5, -0.5};
        double aR[4] = {1.01, -0.01, 0.01, 1.0}, bR[2] = {-2.0, 1.0};
        return ZMCWarpFusionProcess(handle, l, r, &mask, o, aL, bL, aR, bR, 100, 0.5, 0.0, 1.0,
                                    -1.0, platform);
    }
    void* handle = nullptr;
    Buffer in, right, out;
    VImageEx din{}, dright{}, dout{};
    uint8_t maskBytes[32 * 16];
    VImage mask{};
    gpu_platform_type_t platform;
    std::vector<int> owned;
    std::vector<std::pair<void*, size_t>> maps;
};

// A copy of a frame's memfd opened again with `flags` (O_RDONLY: a read-only descriptor).
int Reopen(const Buffer& b, int flags) {
    return open(("/proc/self/fd/" + std::to_string(b.frame.fd())).c_str(), flags | O_CLOEXEC);
}

// A memfd holding `b`'s bytes, sealed with `seal`. A write seal needs no writable mapping, so it
// is mapped read-only; a future-write seal leaves the writable mapping made before it.
int SealedCopy(Scene& s, const Buffer& b, int seal, unsigned char** planes) {
    const int fd = s.Own(memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const size_t bytes = b.frame.size();
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
        pwrite(fd, b.frame.data(), bytes, 0) != static_cast<ssize_t>(bytes))
        return -1;
    if (seal == F_SEAL_WRITE) {
        if (fcntl(fd, F_ADD_SEALS, seal) != 0) return -1;
        *planes = s.MapReadOnly(fd);
    } else {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return -1;
        s.maps.emplace_back(p, bytes);
        *planes = static_cast<unsigned char*>(p);
        if (fcntl(fd, F_ADD_SEALS, seal) != 0) return -1;
    }
    return fd;
}

enum class Expect { Processed, Refused };

// One descriptor row: `make` replaces the input's or the output's descriptor (and may point its
// planes at another mapping, returned through *planes); both a dewarp and a fusion run on it.
struct DescriptorRow {
    const char* what;
    bool output;
    std::function<int(Scene&, unsigned char** planes)> make;
    Expect expect;
};

std::vector<DescriptorRow> DescriptorRows() {
    using P = unsigned char**;
    const auto pipeEnd = [](Scene& s, int end) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        s.Own(fds[0]);
        s.Own(fds[1]);
        return fds[end];
    };
    return {
        {"output a pipe (write end)", true, [=](Scene& s, P) { return pipeEnd(s, 1); },
         Expect::Refused},
        {"output a pipe (read end)", true, [=](Scene& s, P) { return pipeEnd(s, 0); },
         Expect::Refused},
        {"output a socket", true,
         [](Scene& s, P) {
             int fds[2];
             if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
             s.Own(fds[1]);
             return s.Own(fds[0]);
         },
         Expect::Refused},
        {"output a directory", true,
         [](Scene& s, P) { return s.Own(open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); },
         Expect::Refused},
        {"output /dev/null", true,
         [](Scene& s, P) { return s.Own(open("/dev/null", O_RDWR | O_CLOEXEC)); }, Expect::Refused},
        {"output closed", true,
         [](Scene&, P) {
             const int fd = memfd_create("closed", MFD_CLOEXEC);
             close(fd);
             return fd;
         },
         Expect::Refused},
        {"output read-only, mapped read-only", true,
         [](Scene& s, P planes) {
             const int fd = s.Own(Reopen(s.out, O_RDONLY));
             *planes = s.MapReadOnly(fd);
             return fd;
         },
         Expect::Refused},
        {"output sealed against writes, mapped read-only", true,
         [](Scene& s, P planes) { return SealedCopy(s, s.out, F_SEAL_WRITE, planes); },
         Expect::Refused},
        {"output sealed against future writes", true,
         [](Scene& s, P planes) { return SealedCopy(s, s.out, F_SEAL_FUTURE_WRITE, planes); },
         Expect::Refused},
        {"output descriptor smaller than the frame", true,
         [](Scene& s, P) {
             const int fd = s.Own(memfd_create("small", MFD_CLOEXEC));
             return ftruncate(fd, 4096) == 0 ? fd : -1;
         },
         Expect::Refused},
        {"input a pipe", false, [=](Scene& s, P) { return pipeEnd(s, 0); }, Expect::Refused},
        {"input a directory", false,
         [](Scene& s, P) { return s.Own(open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); },
         Expect::Refused},
        // An input is only read: the library takes a read-only descriptor as a frame and imports
        // it read-only, so the frame is processed as the control. (The Mali-like runtime maps an
        // imported file read-write once and reuses that mapping, made by the control, for the
        // read-only descriptor of the same file, as a driver importing the dma-buf would.)
        {"input read-only, mapped read-only", false,
         [](Scene& s, P planes) {
             const int fd = s.Own(Reopen(s.in, O_RDONLY));
             *planes = s.MapReadOnly(fd);
             return fd;
         },
         Expect::Processed},
    };
}

// Instance, warm-up and the control outputs a processed row must reproduce.
struct Child {
    Scene s;
    std::vector<uint8_t> dewarpControl, fusionControl, out0;
    int fdsBefore = 0;
    bool Start(Report& r) {
        s.handle = ZMCDeWarpCreate();
        r.Check(s.handle != nullptr, "instance created");
        if (s.handle == nullptr) return false;
        r.Check(ZMCDeWarpInit(s.handle, kW, kH, kW, kH, VIMAGE_FORMAT_YUV420SP, 5, 5) == 1, "init");
        out0 = s.out.Bytes();
        r.Check(s.Dewarp(&s.din, &s.dout) == 1, "control dewarp processed");
        dewarpControl = s.out.Bytes();
        std::memcpy(s.out.frame.data(), out0.data(), out0.size());
        r.Check(s.Fuse(&s.din, &s.dright, &s.dout) == 0, "control fusion written");
        fusionControl = s.out.Bytes();
        std::memcpy(s.out.frame.data(), out0.data(), out0.size());
        fdsBefore = OpenDescriptors();
        return true;
    }
    void Finish(Report& r) {
        r.Check(reliability::Live("mem") == 1,
                "only the mesh buffer alive: " + devicesim_control::live_summary());
        r.Check(ZMCDeWarpUnInit(s.handle) == 1, "uninit");
        r.Check(ZMCDeWarpDestroy(s.handle) == 1, "destroy");
        r.Check(reliability::Live("all") == 0,
                "nothing alive: " + devicesim_control::live_summary());
        if (veruz::test::OnMaliProfile())
            r.Check(devicesim_control::settled_import_mappings() == 0, "no import mapping");
        for (const Buffer* b : {&s.in, &s.right, &s.out})
            r.Check(reliability::SlackIsZero(b->frame), "nothing past a frame");
    }
};

int RunDescriptorRow(const DescriptorRow& row) {
    Report r;
    Child c;
    if (!c.Start(r)) return r.failures;
    {
        Scene& s = c.s;
        unsigned char* planes = nullptr;
        const int fd = row.make(s, &planes);
        r.Check(fd != -1 || std::string(row.what) == "output closed", "row descriptor made");
        VImageEx in = s.din, out = s.dout;
        VImageEx& d = row.output ? out : in;
        d.fd[0] = fd;
        if (planes != nullptr) {
            d.plane[0] = planes;
            d.plane[1] = planes + kW * kH;
        }
        // What the caller can see of the output: its own planes.
        const unsigned char* view = static_cast<const unsigned char*>(out.plane[0]);
        const std::vector<uint8_t> outBefore(view, view + c.out0.size());
        const std::vector<uint8_t> inBefore = s.in.Bytes();

        const int dewarp = s.Dewarp(&in, &out);
        const std::vector<uint8_t> afterDewarp(view, view + c.out0.size());
        const bool dewarped = dewarp == 1;
        if (row.expect == Expect::Processed) r.Check(dewarped, "dewarp processed");
        if (row.expect == Expect::Refused) r.Check(dewarp == 0, "dewarp refused with 0");
        r.Check(dewarped ? afterDewarp == c.dewarpControl : afterDewarp == outBefore,
                dewarped ? "dewarp output equals the control" : "dewarp output untouched");
        std::memcpy(s.out.frame.data(), c.out0.data(), c.out0.size());

        const std::vector<uint8_t> beforeFusion(view, view + c.out0.size());
        const int fusion = s.Fuse(&in, &s.dright, &out);
        const std::vector<uint8_t> afterFusion(view, view + c.out0.size());
        if (row.expect == Expect::Processed) r.Check(fusion == 0, "fusion written");
        if (row.expect == Expect::Refused) r.Check(fusion == -30, "fusion refused with -30");
        r.Check(fusion == 0 ? afterFusion == c.fusionControl : afterFusion == beforeFusion,
                fusion == 0 ? "fusion output equals the control" : "fusion output untouched");
        r.Check(s.in.Bytes() == inBefore, "input untouched");
        r.Check(reliability::Live("mem") == 1,
                "no per-call object alive: " + devicesim_control::live_summary());
    }
    for (int fd : c.s.owned) close(fd);
    c.s.owned.clear();
    r.Check(OpenDescriptors() == c.fdsBefore, "no descriptor left open");
    c.Finish(r);
    return r.failures;
}

TEST(EnvironmentFrames, HostileDescriptorsAreRefusedOrServedWithoutHarm) {
    for (const DescriptorRow& row : DescriptorRows()) {
        SCOPED_TRACE(row.what);
        const ChildEnd end = RunInChild([&] { return RunDescriptorRow(row); }, 60);
        EXPECT_FALSE(end.timedOut) << "hung";
        EXPECT_EQ(end.signal, 0) << "crashed with signal " << end.signal;
        EXPECT_EQ(end.code, 0) << "checks failed (see above)";
    }
}

// In-place fusion whose output chroma plane lies after a 4 KiB alignment gap: the luma plane is
// 64 x 65 bytes (4160), so the aligned chroma plane starts at 8192, past the end of a frame of
// stride x scanline x 3 / 2 bytes (6240, two pages, the next one guarded). Refused with nothing
// written; a descriptor that holds the gap gets both planes.
int RunInPlaceChromaGap(bool descriptorHoldsGap) {
    Report r;
    Child c;
    if (!c.Start(r)) return r.failures;
    {
        Scene& s = c.s;
        const int W = 64, H = 64, S = 65, luma = W * S, chroma = luma / 2, gap = 8192;
        const size_t frame = end_to_end::FrameSize(W, S);
        Buffer control(frame, 21), right(frame, 22), other(frame, 23);
        Buffer gapped(descriptorHoldsGap ? gap + chroma : frame, 24);
        const std::vector<uint8_t> other0 = other.Bytes();
        std::memcpy(gapped.frame.data(), control.frame.data(), frame);
        const std::vector<uint8_t> start = gapped.Bytes();
        VImageEx dr = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, S, right);

        // Control: the same blend in place into a contiguous frame.
        VImageEx dl = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, S, control);
        VImageEx dout = dl;
        dout.fd[0] = other.frame.fd();
        r.Check(s.Fuse(&dl, &dr, &dout) == 0, "control in-place fusion");
        const std::vector<uint8_t> result = control.Bytes();

        VImageEx gl = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, S, gapped);
        VImageEx gout = gl;
        gout.plane[1] = gapped.frame.data() + gap;
        const int got = s.Fuse(&gl, &dr, &gout);
        const std::vector<uint8_t> after = gapped.Bytes();
        if (descriptorHoldsGap) {
            r.Check(got == 0, "in-place result written");
            // The blend writes rows 0 .. 63 and chroma rows 0 .. 31; the copy-back brings the
            // device buffer's unwritten last luma row and half chroma row along, so those bytes
            // are left out of the comparison.
            const int written = W * H, writtenChroma = W * H / 2;
            r.Check(std::equal(result.begin(), result.begin() + written, after.begin()),
                    "luma at the frame's start");
            r.Check(std::equal(result.begin() + luma, result.begin() + luma + writtenChroma,
                               after.begin() + gap),
                    "chroma after the gap");
            r.Check(std::equal(start.begin() + luma, start.begin() + gap, after.begin() + luma),
                    "the gap untouched");
        } else {
            r.Check(got == -30, "refused with -30");
            r.Check(after == start, "nothing written");
        }
        r.Check(reliability::SlackIsZero(gapped.frame), "nothing past the frame");
        r.Check(other.Bytes() == other0, "the output's own descriptor's frame untouched");
    }
    c.Finish(r);
    return r.failures;
}

TEST(EnvironmentFrames, InPlaceChromaAfterAnAlignmentGap) {
    for (const bool holdsGap : {false, true}) {
        SCOPED_TRACE(holdsGap ? "descriptor holds the gap" : "chroma past the frame's end");
        const ChildEnd end = RunInChild([&] { return RunInPlaceChromaGap(holdsGap); }, 60);
        EXPECT_FALSE(end.timedOut) << "hung";
        EXPECT_EQ(end.signal, 0) << "crashed with signal " << end.signal;
        EXPECT_EQ(end.code, 0) << "checks failed (see above)";
    }
}

// What counts as an in-place output. Sharing the left frame's luma address under a descriptor of
// its own that claims 4x the stride and scanline: the copy-back would run far past the left
// frame's memory, so it is refused with nothing written. Three distinct buffers given by
// descriptor alone (planes null, as the MediaTek path allows): not in place, the output is
// imported and written like the control.
struct InPlaceRow {
    const char* what;
    bool maliOnly;  // the Qualcomm import needs the host address
    int expect;
};
const InPlaceRow kInPlaceRows[] = {
    {"luma address shared, a 4x larger descriptor of its own", false, -30},
    {"three buffers by descriptor alone", true, 0},
};

int RunInPlaceRow(const InPlaceRow& row) {
    Report r;
    Child c;
    if (!c.Start(r)) return r.failures;
    {
        Scene& s = c.s;
        VImageEx left = s.din, right = s.dright, out = s.dout;
        Buffer big(end_to_end::FrameSize(4 * kW, 4 * kH), 31);
        const std::vector<uint8_t> big0 = big.Bytes(), left0 = s.in.Bytes();
        if (row.expect != 0) {
            out = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, 4 * kW, 4 * kH, big);
            out.plane[0] = left.plane[0];
            out.plane[1] = static_cast<unsigned char*>(left.plane[0]) + 16 * kW * kH;
        } else {
            for (VImageEx* d : {&left, &right, &out}) d->plane[0] = d->plane[1] = nullptr;
        }
        const int got = s.Fuse(&left, &right, &out);
        r.Check(got == row.expect, "fusion status " + std::to_string(got));
        r.Check(s.in.Bytes() == left0, "the left frame untouched");
        r.Check(big.Bytes() == big0, "the output's own descriptor untouched");
        r.Check(row.expect != 0 || s.out.Bytes() == c.fusionControl, "output equals the control");
        r.Check(reliability::SlackIsZero(big.frame), "nothing past the larger frame");
    }
    c.Finish(r);
    return r.failures;
}

TEST(EnvironmentFrames, InPlaceMeansTheSameMemory) {
    for (const InPlaceRow& row : kInPlaceRows) {
        if (row.maliOnly && !veruz::test::OnMaliProfile()) continue;
        SCOPED_TRACE(row.what);
        const ChildEnd end = RunInChild([&] { return RunInPlaceRow(row); }, 60);
        EXPECT_FALSE(end.timedOut) << "hung";
        EXPECT_EQ(end.signal, 0) << "crashed with signal " << end.signal;
        EXPECT_EQ(end.code, 0) << "checks failed (see above)";
    }
}

// Two threads on one instance: the calls run one after the other, each output as a call alone
// gives it.
int RunTwoThreadsOnOneInstance() {
    Report r;
    void* h = ZMCDeWarpCreate();
    r.Check(h != nullptr, "instance created");
    if (h == nullptr) return r.failures;
    {
        reliability::Workload a(h, 300), b(h, 400);
        // One mesh geometry for the instance; the second Init replaces the first's mesh buffer.
        r.Check(a.Init(9, 7) == 1 && b.Init(9, 7) == 1, "init");
        constexpr int kSteps = 16;
        const auto run = [&](reliability::Workload& w, std::vector<uint64_t>* out, bool* ok) {
            for (int i = 0; i < kSteps; ++i) {
                bool stepOk = false;
                out->push_back(w.Dewarp(i, &stepOk));
                *ok = *ok && stepOk;
                out->push_back(w.Fuse(i, &stepOk));
                *ok = *ok && stepOk;
            }
        };
        std::vector<uint64_t> seqA, seqB, parA, parB;
        bool okA = true, okB = true, pokA = true, pokB = true;
        run(a, &seqA, &okA);
        run(b, &seqB, &okB);
        r.Check(okA && okB && seqA != seqB, "sequential runs");
        std::thread ta(run, std::ref(a), &parA, &pokA);
        std::thread tb(run, std::ref(b), &parB, &pokB);
        ta.join();
        tb.join();
        r.Check(pokA && pokB, "every concurrent call succeeded");
        r.Check(parA == seqA && parB == seqB, "concurrent outputs equal the sequential ones");
        r.Check(a.FramesClean() && b.FramesClean(), "nothing past a frame");
        r.Check(ZMCDeWarpUnInit(h) == 1, "uninit");
    }
    r.Check(ZMCDeWarpDestroy(h) == 1, "destroy");
    r.Check(reliability::Live("all") == 0, "nothing alive: " + devicesim_control::live_summary());
    return r.failures;
}

TEST(EnvironmentFrames, TwoThreadsOnOneInstance) {
    const ChildEnd end = RunInChild(RunTwoThreadsOnOneInstance, 120);
    EXPECT_FALSE(end.timedOut) << "hung";
    EXPECT_EQ(end.signal, 0) << "crashed with signal " << end.signal;
    EXPECT_EQ(end.code, 0) << "checks failed (see above)";
}

}  // namespace
