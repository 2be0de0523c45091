// What a camera engineer would use instead of the library, on the same frames, geometry and
// meshes (bench_common.h): OpenCV on the CPU (all threads and one thread) and OpenCV's OpenCL
// path (cv::UMat, on the device that OPENCV_OPENCL_DEVICE names; the script picks PoCL's CPU
// device), plus the memory bounds (memcpy) and a plain C++ packed-10 loop.
//
// This process must not see the emulated phone runtime: OpenCV reaches PoCL through the host's
// ICD loader. Frames are memfd mappings, as in the library benchmark.
//
// A dewarp peer expands the 33 x 25 mesh to full-resolution maps every frame (the mesh changes
// every frame) and remaps luma bilinearly and chroma by nearest sample; "_premapped" variants
// reuse maps computed once, the best case for the peer. Frames enter and leave through host
// memory, as camera buffers do, so the UMat variants include the upload and the download.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_frame.h"
#include "support/frames.h"

namespace {

using Frame = bench::FilledFrame;

// Luma and interleaved chroma planes of a frame in one buffer (8- or 16-bit samples).
struct Planes {
    cv::Mat luma, chroma;
};
Planes PlanesOf(const Frame& frame, int width, int height, int depth) {
    const int bps = depth == CV_16U ? 2 : 1;
    unsigned char* base = frame.f.data();
    Planes p;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bps);
    p.luma = cv::Mat(height, width, CV_MAKETYPE(depth, 1), base, rowBytes);
    p.chroma = cv::Mat(height / 2, width / 2, CV_MAKETYPE(depth, 2),
                       base + rowBytes * static_cast<size_t>(height), rowBytes);
    return p;
}

// Source positions of every output pixel from the mesh: the node source positions (grid
// position less the node's offset) interpolated bilinearly inside each mesh block, for the
// output window at the crop offsets; the chroma maps take the position of each 2 x 2 group's
// top-left pixel, halved. Rows in parallel (cv::parallel_for_ uses OpenCV's thread count).
struct Maps {
    cv::Mat x, y, uvx, uvy;
    Maps()
        : x(bench::kOutHeight, bench::kOutWidth, CV_32FC1),
          y(bench::kOutHeight, bench::kOutWidth, CV_32FC1),
          uvx(bench::kOutHeight / 2, bench::kOutWidth / 2, CV_32FC1),
          uvy(bench::kOutHeight / 2, bench::kOutWidth / 2, CV_32FC1) {}
};

void ExpandMesh(const veruz::MeshView& m, Maps& maps) {
    const int nodesX = m.size.nodesX, nodesY = m.size.nodesY;
    const float bsx = bench::kInWidth / float(nodesX - 1);
    const float bsy = bench::kInHeight / float(nodesY - 1);
    auto node = [nodesX](int i, int j) { return static_cast<size_t>(j * nodesX + i); };
    auto nodeX = [&](int i, int j) { return static_cast<float>(i) * bsx - m.x[node(i, j)]; };
    auto nodeY = [&](int i, int j) { return static_cast<float>(j) * bsy - m.y[node(i, j)]; };
    cv::parallel_for_(cv::Range(0, bench::kOutHeight), [&](const cv::Range& rows) {
        std::vector<float> edgeX(static_cast<size_t>(nodesX)), edgeY(static_cast<size_t>(nodesX));
        for (int oy = rows.start; oy < rows.end; ++oy) {
            const float gy = float(oy + bench::kCropY);
            const int j = std::min(int(gy / bsy), nodesY - 2);
            const float v = (gy - static_cast<float>(j) * bsy) / bsy;
            for (int i = 0; i < nodesX; ++i) {  // positions along this row at each node
                const auto n = static_cast<size_t>(i);
                edgeX[n] = nodeX(i, j) + v * (nodeX(i, j + 1) - nodeX(i, j));
                edgeY[n] = nodeY(i, j) + v * (nodeY(i, j + 1) - nodeY(i, j));
            }
            float* mx = maps.x.ptr<float>(oy);
            float* my = maps.y.ptr<float>(oy);
            int ox = 0;
            while (ox < bench::kOutWidth) {
                const float gx = float(ox + bench::kCropX);
                const int i = std::min(int(gx / bsx), nodesX - 2);
                const int end = std::min(bench::kOutWidth,
                                         int(static_cast<float>(i + 1) * bsx) - bench::kCropX + 1);
                const auto n = static_cast<size_t>(i);
                const float dx = (edgeX[n + 1] - edgeX[n]) / bsx,
                            dy = (edgeY[n + 1] - edgeY[n]) / bsx;
                const float u0 = gx - static_cast<float>(i) * bsx;
                for (int k = 0; ox < end; ++ox, ++k) {
                    mx[ox] = edgeX[n] + (u0 + static_cast<float>(k)) * dx;
                    my[ox] = edgeY[n] + (u0 + static_cast<float>(k)) * dy;
                }
            }
            if (oy % 2 == 0) {
                float* cx = maps.uvx.ptr<float>(oy / 2);
                float* cy = maps.uvy.ptr<float>(oy / 2);
                for (int c = 0; c < bench::kOutWidth / 2; ++c) {
                    cx[c] = mx[2 * c] * 0.5f;
                    cy[c] = my[2 * c] * 0.5f;
                }
            }
        }
    });
}

// OpenCV thread count per variant: 0 keeps OpenCV's default (all cores), 1 a single thread.
struct Threads {
    explicit Threads(int n) : saved(cv::getNumThreads()) {
        if (n > 0) cv::setNumThreads(n);
    }
    ~Threads() { cv::setNumThreads(saved); }
    int saved;
};

enum class Peer { kCpu, kCpuOneThread, kUMat };

bool OpenClReady(benchmark::State& state) {
    if (!cv::ocl::haveOpenCL()) {
        state.SkipWithError("OpenCV has no OpenCL device");
        return false;
    }
    cv::ocl::setUseOpenCL(true);
    state.SetLabel(cv::ocl::Device::getDefault().name());
    return true;
}

void RemapPlanes(const Planes& in, const Maps& maps, Planes& out) {
    cv::remap(in.luma, out.luma, maps.x, maps.y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(in.chroma, out.chroma, maps.uvx, maps.uvy, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
}

// The fixed-point form of the maps (CV_16SC2 positions with CV_16UC1 interpolation weights; for
// nearest sampling the positions alone), which OpenCV's remap reads faster than float maps on
// one thread.
struct FixedMaps {
    cv::Mat xy, weights, uv, unusedUV;
};
FixedMaps FixedOf(const Maps& maps) {
    FixedMaps f;
    cv::convertMaps(maps.x, maps.y, f.xy, f.weights, CV_16SC2, false);
    cv::convertMaps(maps.uvx, maps.uvy, f.uv, f.unusedUV, CV_16SC2, true);
    return f;
}

void RemapFixed(const Planes& in, const FixedMaps& maps, Planes& out) {
    cv::remap(in.luma, out.luma, maps.xy, maps.weights, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(in.chroma, out.chroma, maps.uv, cv::Mat(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
}

void Dewarp(benchmark::State& state, Peer peer, bool sixteen, bool expand, bool fixed = false) {
    const int depth = sixteen ? CV_16U : CV_8U, bps = sixteen ? 2 : 1;
    Frame in(bench::FrameBytes(bench::kInWidth * bps, bench::kInHeight), 1);
    Frame out(bench::FrameBytes(bench::kOutWidth * bps, bench::kOutHeight), 2);
    Planes src = PlanesOf(in, bench::kInWidth, bench::kInHeight, depth);
    Planes dst = PlanesOf(out, bench::kOutWidth, bench::kOutHeight, depth);
    const std::vector<bench::Mesh> meshes = bench::MakeMeshes();
    Threads threads(peer == Peer::kCpuOneThread ? 1 : 0);
    Maps maps;
    ExpandMesh(meshes[0].View(), maps);
    long frame = 0;
    double cpu0 = 0;
    if (peer != Peer::kUMat) {
        cv::ocl::setUseOpenCL(false);
        const FixedMaps fixedMaps = fixed ? FixedOf(maps) : FixedMaps();
        RemapPlanes(src, maps, dst);  // warm-up: thread pool
        cpu0 = bench::ProcessCpuSeconds();
        for (auto _ : state) {
            if (expand)
                ExpandMesh(meshes[static_cast<size_t>(frame++) % meshes.size()].View(), maps);
            if (fixed)
                RemapFixed(src, fixedMaps, dst);
            else
                RemapPlanes(src, maps, dst);
        }
    } else {
        if (!OpenClReady(state)) return;
        cv::UMat ux, uy, uuvx, uuvy, inLuma, inChroma, outLuma, outChroma;
        maps.x.copyTo(ux);
        maps.y.copyTo(uy);
        maps.uvx.copyTo(uuvx);
        maps.uvy.copyTo(uuvy);
        auto remap = [&]() {
            src.luma.copyTo(inLuma);
            src.chroma.copyTo(inChroma);
            cv::remap(inLuma, outLuma, ux, uy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            cv::remap(inChroma, outChroma, uuvx, uuvy, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
            outLuma.copyTo(dst.luma);  // waits for the device
            outChroma.copyTo(dst.chroma);
        };
        remap();  // warm-up: OpenCV builds its OpenCL programs on first use
        cpu0 = bench::ProcessCpuSeconds();
        for (auto _ : state) {
            if (expand) {
                ExpandMesh(meshes[static_cast<size_t>(frame++) % meshes.size()].View(), maps);
                maps.x.copyTo(ux);
                maps.y.copyTo(uy);
                maps.uvx.copyTo(uuvx);
                maps.uvy.copyTo(uuvy);
            }
            remap();
        }
    }
    state.counters["cpu_ms"] =
        (bench::ProcessCpuSeconds() - cpu0) * 1e3 / static_cast<double>(state.iterations());
}

// Warp fusion as OpenCV does it: each frame warped by its affine transform (luma bilinear,
// chroma at half resolution by nearest sample), the mask scaled to the frame and turned into
// weights, and a weighted blend. Packed-10 frames are unpacked to 16 bits first and packed after.
cv::Mat AffineOf(const veruz::FusionAffine& t, double scale) {
    // The transforms map output positions to input positions: an inverse map for warpAffine.
    return (cv::Mat_<double>(2, 3) << t.a[0], t.a[1], t.b[0] * scale, t.a[2], t.a[3],
            t.b[1] * scale);
}

void UnpackPacked10(const unsigned char* src, int stride, int width, int rows, uint16_t* dst);
void PackPacked10(const uint16_t* src, int width, int rows, int stride, unsigned char* dst);

template <typename M>
void BlendPlanes(const M& l, const M& r, const M& wl, const M& wr, M& out, M& tmpL, M& tmpR,
                 M& tmpOut, bool sixteen) {
    if (!sixteen) {
        cv::blendLinear(l, r, wl, wr, out);
        return;
    }
    l.convertTo(tmpL, CV_32F);
    r.convertTo(tmpR, CV_32F);
    cv::blendLinear(tmpL, tmpR, wl, wr, tmpOut);
    tmpOut.convertTo(out, CV_16U);
}

template <typename M>
struct FusionPlanes {
    M l, r, out, wl, wr, tmpL, tmpR, tmpOut;
};

template <typename M>
void FusePlane(const M& left, const M& right, const cv::Mat& aLeft, const cv::Mat& aRight,
               const M& mask, int interp, bool sixteen, FusionPlanes<M>& p) {
    const cv::Size size = left.size();
    cv::warpAffine(left, p.l, aLeft, size, interp | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    cv::warpAffine(right, p.r, aRight, size, interp | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    cv::resize(mask, p.wr, size, 0, 0, cv::INTER_LINEAR);  // right weight from the mask
    cv::subtract(cv::Scalar::all(1.0), p.wr, p.wl);
    if (left.channels() == 2) {  // blendLinear wants one weight per pixel, not per sample
        M l1 = p.l.reshape(1), r1 = p.r.reshape(1);
        M wl2, wr2;
        cv::resize(p.wl, wl2, cv::Size(size.width * 2, size.height), 0, 0, cv::INTER_NEAREST);
        cv::resize(p.wr, wr2, cv::Size(size.width * 2, size.height), 0, 0, cv::INTER_NEAREST);
        M out1;
        BlendPlanes(l1, r1, wl2, wr2, out1, p.tmpL, p.tmpR, p.tmpOut, sixteen);
        p.out = out1.reshape(2);
        return;
    }
    BlendPlanes(p.l, p.r, p.wl, p.wr, p.out, p.tmpL, p.tmpR, p.tmpOut, sixteen);
}

void Fusion(benchmark::State& state, Peer peer, bool packed10) {
    const int depth = packed10 ? CV_16U : CV_8U;
    const int w = bench::kInWidth, h = bench::kInHeight;
    const size_t bytes =
        packed10 ? bench::FrameBytes(bench::kPacked10Stride, h) : bench::FrameBytes(w, h);
    Frame left(bytes, 11), right(bytes, 12), out(bytes, 13);
    // Unpacked 16-bit frames (packed-10 only), luma then chroma as one buffer each.
    std::vector<uint16_t> l16, r16, o16;
    if (packed10) {
        l16.resize(bench::FrameBytes(w, h));
        r16.resize(l16.size());
        o16.resize(l16.size());
    }
    auto planes16 = [&](std::vector<uint16_t>& v) {
        Planes p;
        p.luma = cv::Mat(h, w, CV_16UC1, v.data());
        p.chroma = cv::Mat(h / 2, w / 2, CV_16UC2, v.data() + static_cast<size_t>(w) * h);
        return p;
    };
    Planes L = packed10 ? planes16(l16) : PlanesOf(left, w, h, depth);
    Planes R = packed10 ? planes16(r16) : PlanesOf(right, w, h, depth);
    Planes O = packed10 ? planes16(o16) : PlanesOf(out, w, h, depth);
    cv::Mat mask8(bench::kMaskHeight, bench::kMaskWidth, CV_8UC1);
    for (int y = 0; y < mask8.rows; ++y)
        for (int x = 0; x < mask8.cols; ++x)
            mask8.at<unsigned char>(y, x) = static_cast<unsigned char>(255 * x / (mask8.cols - 1));
    const veruz::FusionTransforms t = bench::FusionCase();
    const cv::Mat aL = AffineOf(t.left, 1.0), aR = AffineOf(t.right, 1.0);
    const cv::Mat aLc = AffineOf(t.left, 0.5), aRc = AffineOf(t.right, 0.5);
    Threads threads(peer == Peer::kCpuOneThread ? 1 : 0);
    auto unpack = [&]() {
        if (!packed10) return;
        UnpackPacked10(left.f.data(), bench::kPacked10Stride, w, h * 3 / 2, l16.data());
        UnpackPacked10(right.f.data(), bench::kPacked10Stride, w, h * 3 / 2, r16.data());
    };
    auto pack = [&]() {
        if (packed10) PackPacked10(o16.data(), w, h * 3 / 2, bench::kPacked10Stride, out.f.data());
    };
    // The mask arrives with every call, as in the library's API: its weights are made per call.
    double cpu0 = 0;
    if (peer != Peer::kUMat) {
        cv::ocl::setUseOpenCL(false);
        FusionPlanes<cv::Mat> y, c;
        cv::Mat maskF, maskHalf;
        auto fuse = [&]() {
            unpack();
            mask8.convertTo(maskF, CV_32F, 1.0 / 255.0);
            FusePlane(L.luma, R.luma, aL, aR, maskF, cv::INTER_LINEAR, packed10, y);
            FusePlane(L.chroma, R.chroma, aLc, aRc, maskF, cv::INTER_NEAREST, packed10, c);
            y.out.copyTo(O.luma);
            c.out.copyTo(O.chroma);
            pack();
        };
        fuse();  // warm-up: thread pool
        cpu0 = bench::ProcessCpuSeconds();
        for (auto _ : state) fuse();
    } else {
        if (!OpenClReady(state)) return;
        FusionPlanes<cv::UMat> y, c;
        cv::UMat ul, ur, ulc, urc, umask8, maskF;
        auto fuse = [&]() {
            unpack();
            L.luma.copyTo(ul);
            R.luma.copyTo(ur);
            L.chroma.copyTo(ulc);
            R.chroma.copyTo(urc);
            mask8.copyTo(umask8);
            umask8.convertTo(maskF, CV_32F, 1.0 / 255.0);
            FusePlane(ul, ur, aL, aR, maskF, cv::INTER_LINEAR, packed10, y);
            FusePlane(ulc, urc, aLc, aRc, maskF, cv::INTER_NEAREST, packed10, c);
            y.out.copyTo(O.luma);  // waits for the device
            c.out.copyTo(O.chroma);
            pack();
        };
        fuse();  // warm-up: OpenCV builds its OpenCL programs on first use
        cpu0 = bench::ProcessCpuSeconds();
        for (auto _ : state) fuse();
    }
    state.counters["cpu_ms"] =
        (bench::ProcessCpuSeconds() - cpu0) * 1e3 / static_cast<double>(state.iterations());
}

// Packed 10-bit rows: four 10-bit samples in five bytes (a 40-bit little-endian number) to and
// from 16-bit samples: the loop a user writes when the library is not there.
void UnpackPacked10(const unsigned char* src, int stride, int width, int rows, uint16_t* dst) {
    for (int y = 0; y < rows; ++y) {
        const unsigned char* s = src + static_cast<size_t>(y) * static_cast<size_t>(stride);
        uint16_t* d = dst + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x + 3 < width; x += 4, s += 5, d += 4) {
            d[0] = static_cast<uint16_t>(s[0] | ((s[1] & 0x03) << 8));
            d[1] = static_cast<uint16_t>((s[1] >> 2) | ((s[2] & 0x0F) << 6));
            d[2] = static_cast<uint16_t>((s[2] >> 4) | ((s[3] & 0x3F) << 4));
            d[3] = static_cast<uint16_t>((s[3] >> 6) | (s[4] << 2));
        }
    }
}

void PackPacked10(const uint16_t* src, int width, int rows, int stride, unsigned char* dst) {
    for (int y = 0; y < rows; ++y) {
        const uint16_t* s = src + static_cast<size_t>(y) * static_cast<size_t>(width);
        unsigned char* d = dst + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x + 3 < width; x += 4, s += 4, d += 5) {
            const int s0 = s[0] & 0x3FF, s1 = s[1] & 0x3FF, s2 = s[2] & 0x3FF, s3 = s[3] & 0x3FF;
            d[0] = static_cast<unsigned char>(s0);
            d[1] = static_cast<unsigned char>(((s1 & 0x3F) << 2) | (s0 >> 8));
            d[2] = static_cast<unsigned char>(((s2 & 0x0F) << 4) | (s1 >> 6));
            d[3] = static_cast<unsigned char>(((s3 & 0x03) << 6) | (s2 >> 4));
            d[4] = static_cast<unsigned char>(s3 >> 2);
        }
    }
}

void Packed10Loop(benchmark::State& state, bool pack) {
    const int w = bench::kInWidth, rows = bench::kInHeight * 3 / 2;
    Frame packed(bench::FrameBytes(bench::kPacked10Stride, bench::kInHeight), 21);
    std::vector<uint16_t> wide(static_cast<size_t>(w) * rows);
    for (auto _ : state) {
        if (pack)
            PackPacked10(wide.data(), w, rows, bench::kPacked10Stride, packed.f.data());
        else
            UnpackPacked10(packed.f.data(), bench::kPacked10Stride, w, rows, wide.data());
        benchmark::ClobberMemory();
    }
}

// One single-threaded copy of `bytes` between two memfd frames (both touched before timing).
void Memcpy(benchmark::State& state, size_t bytes) {
    Frame a(bytes, 31), b(bytes, 32);
    for (auto _ : state) {
        std::memcpy(b.f.data(), a.f.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The same copy through a ring of frame pairs larger than the caches (so every frame comes from
// memory, as a camera frame does), on one thread or with the rows split over all threads.
void MemcpyRotated(benchmark::State& state, size_t bytes, bool allThreads) {
    constexpr size_t kRingBytes = size_t(512) << 20;
    const size_t pairs = std::max<size_t>(2, kRingBytes / (2 * bytes));
    std::vector<std::unique_ptr<Frame>> from, to;
    for (size_t i = 0; i < pairs; ++i) {
        from.push_back(std::make_unique<Frame>(bytes, 40 + static_cast<uint32_t>(i)));
        to.push_back(std::make_unique<Frame>(bytes, 90 + static_cast<uint32_t>(i)));
    }
    Threads threads(allThreads ? 0 : 1);
    const int chunks = allThreads ? 4 * cv::getNumThreads() : 1;
    const size_t chunk = (bytes + static_cast<size_t>(chunks) - 1) / static_cast<size_t>(chunks);
    size_t next = 0;
    for (auto _ : state) {
        unsigned char* src = from[next]->f.data();
        unsigned char* dst = to[next]->f.data();
        next = (next + 1) % pairs;
        cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& r) {
            for (int c = r.start; c < r.end; ++c) {
                const size_t begin = static_cast<size_t>(c) * chunk;
                if (begin < bytes)
                    std::memcpy(dst + begin, src + begin, std::min(chunk, bytes - begin));
            }
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void RegisterAll() {
    struct DewarpCase {
        const char* name;
        Peer peer;
        bool expand;
        bool fixed;
    };
    // clang-format off
    const DewarpCase dewarpCases[] = {
        {"cv_cpu", Peer::kCpu, true, false},           {"cv_cpu_premapped", Peer::kCpu, false, false},
        {"cv_cpu1", Peer::kCpuOneThread, true, false}, {"cv_cpu1_premapped", Peer::kCpuOneThread, false, false},
        {"cv_umat", Peer::kUMat, true, false},         {"cv_umat_premapped", Peer::kUMat, false, false},
        {"cv_cpu_fixed", Peer::kCpu, false, true},     {"cv_cpu1_fixed", Peer::kCpuOneThread, false, true},
    };
    // clang-format on
    for (bool sixteen : {false, true}) {
        for (const DewarpCase& c : dewarpCases) {
            const std::string name = std::string(sixteen ? "dewarp16/" : "dewarp8/") + c.name;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [c, sixteen](benchmark::State& s) {
                                             Dewarp(s, c.peer, sixteen, c.expand, c.fixed);
                                         })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    struct FusionCase {
        const char* name;
        Peer peer;
    };
    const FusionCase fusionCases[] = {
        {"cv_cpu", Peer::kCpu}, {"cv_cpu1", Peer::kCpuOneThread}, {"cv_umat", Peer::kUMat}};
    for (bool p10 : {false, true}) {
        for (const FusionCase& c : fusionCases) {
            const std::string name = std::string(p10 ? "fusion_p10/" : "fusion8/") + c.name;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [c, p10](benchmark::State& s) { Fusion(s, c.peer, p10); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("p10_unpack/cpp_loop", [](benchmark::State& s) {
        Packed10Loop(s, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("p10_pack/cpp_loop", [](benchmark::State& s) {
        Packed10Loop(s, true);
    })->Unit(benchmark::kMillisecond);
    const size_t in8 = bench::FrameBytes(bench::kInWidth, bench::kInHeight);
    const size_t packed = bench::FrameBytes(bench::kPacked10Stride, bench::kInHeight);
    benchmark::RegisterBenchmark("memcpy/input8", [in8](benchmark::State& s) {
        Memcpy(s, in8);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy/input16", [in8](benchmark::State& s) {
        Memcpy(s, 2 * in8);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy/packed10", [packed](benchmark::State& s) {
        Memcpy(s, packed);
    })->Unit(benchmark::kMillisecond);
    for (bool all : {false, true}) {
        const std::string name = all ? "memcpy_all/input8" : "memcpy_rotated/input8";
        benchmark::RegisterBenchmark(
            name.c_str(), [in8, all](benchmark::State& s) { MemcpyRotated(s, in8, all); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
