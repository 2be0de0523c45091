// Image dewarp kernels (input through a normalized, clamp-to-edge, linear sampler, read as half)
// on the emulated device. Filtering belongs to the device's texture unit, so the portable check
// holds every written sample to the interval that any sampler with at least 8-bit weights gives
// around the exact bilinear value (plus half rounding). When the host implementation is PoCL, the
// reference model that mirrors PoCL's linear filter operation for operation must also match
// exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "VERUZLib/VERUZLibInterface.h"
#include "devicesim/devsim_control.h"
#include "reference/dewarp_reference.h"
#include "tests/dewarp_kernels/dewarp_fixture.h"

namespace dewarp_test {
namespace {

class ImageKernels : public testing::Test {
  protected:
    void SetUp() override {
        if (KernelEngine() == nullptr) GTEST_FAIL() << "no OpenCL engine with the kernel program";
    }
};

// A 2-D image created from host samples, released at scope end.
class DeviceImage {
  public:
    DeviceImage(cl_channel_order order, int bits, int width, int height, const void* data) {
        const cl_image_format format{
            order, static_cast<cl_channel_type>(bits == 8 ? CL_UNORM_INT8 : CL_UNORM_INT16)};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = static_cast<size_t>(width);
        desc.image_height = static_cast<size_t>(height);
        mem_ = clCreateImage(KernelEngine()->context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                             &format, &desc, const_cast<void*>(data), &status_);
    }
    ~DeviceImage() {
        if (mem_ != nullptr) clReleaseMemObject(mem_);
    }
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;
    cl_mem get() const { return mem_; }
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    cl_int status() const { return status_; }

  private:
    cl_mem mem_ = nullptr;
    cl_int status_ = CL_SUCCESS;
};

// One launch: luma image width x height (one channel), chroma image of half size whose first two
// channels hold the pair (four-channel texels: two-channel formats are not universally offered).
struct ImageJob {
    int bits = 8;
    int width = 0, height = 0;
    int outStride = 0, outScanline = 0;
    Mesh mesh{{2, 2}, {}};
    int left = 0, top = 0, right = 0, bottom = 0, cropX = 0, cropY = 0, swap = 0;
    std::vector<uint16_t> luma, chroma;  // chroma: (width/2) x (height/2) texels of 4 channels
    std::vector<uint16_t> out;           // previous output contents, stride x scanline x 3/2
    int UVOffset() const { return outStride * outScanline; }
    veruz::DewarpLaunch Launch() const {
        const auto u = [](int v) { return static_cast<uint32_t>(v); };
        veruz::DewarpLaunch launch{};
        launch.geometry.width = u(width);
        launch.geometry.height = u(height);
        launch.geometry.outStride = u(outStride);  // the image kernels read no input stride
        launch.geometry.uvOut = u(UVOffset());
        launch.window.top = u(top);
        launch.window.bottom = u(bottom);
        launch.window.left = u(left);
        launch.window.right = u(right);
        launch.window.cropX = cropX;
        launch.window.cropY = cropY;
        launch.mesh = mesh.size;
        launch.uvExchange = bits == 8 ? swap : 0;
        return launch;
    }
};

ImageJob MakeImageJob(int bits, int width, int height, const Mesh& mesh, std::mt19937& rng) {
    ImageJob job;
    job.bits = bits;
    job.width = width;
    job.height = height;
    job.outStride = width;
    job.outScanline = height;
    job.mesh = mesh;
    job.right = width;
    job.bottom = height;
    const int maxValue = bits == 8 ? 255 : 65535;
    job.luma = RandomSamples<uint16_t>(static_cast<size_t>(width) * static_cast<size_t>(height),
                                       maxValue, rng);
    job.chroma = RandomSamples<uint16_t>(
        static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2) * 4, maxValue, rng);
    job.out = RandomSamples<uint16_t>(
        static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2, maxValue, rng);
    return job;
}

template <typename T>
std::vector<T> Narrow(const std::vector<uint16_t>& v) {
    return std::vector<T>(v.begin(), v.end());
}

struct ImageResult {
    int status = 0;
    std::vector<uint16_t> out;
};

ImageResult RunImageOnDevice(const ImageJob& job, gpu_platform_type_t platform) {
    ImageResult result;
    const auto luma8 = Narrow<uint8_t>(job.luma), chroma8 = Narrow<uint8_t>(job.chroma);
    const void* lumaData = job.bits == 8 ? static_cast<const void*>(luma8.data()) : job.luma.data();
    const void* chromaData =
        job.bits == 8 ? static_cast<const void*>(chroma8.data()) : job.chroma.data();
    DeviceImage luma(CL_R, job.bits, job.width, job.height, lumaData);
    DeviceImage chroma(CL_RGBA, job.bits, job.width / 2, job.height / 2, chromaData);
    EXPECT_EQ(luma.status(), CL_SUCCESS);
    EXPECT_EQ(chroma.status(), CL_SUCCESS);
    DeviceBuffer mesh(job.mesh.values.data(), job.mesh.values.size() * sizeof(float));
    const unsigned W = static_cast<unsigned>(job.width), H = static_cast<unsigned>(job.height);
    const unsigned uvOffset = static_cast<unsigned>(job.UVOffset()),
                   outStride = static_cast<unsigned>(job.outStride);
    const unsigned top = static_cast<unsigned>(job.top), bottom = static_cast<unsigned>(job.bottom),
                   left = static_cast<unsigned>(job.left), right = static_cast<unsigned>(job.right);
    if (job.bits == 8) {
        const auto out = Narrow<uint8_t>(job.out);
        DeviceBuffer dst(out.data(), out.size());
        result.status =
            ZMCDeWarp(KernelEngine(), luma.get(), chroma.get(), mesh.get(), dst.get(), uvOffset, W,
                      H, outStride, top, bottom, left, right, job.mesh.size.nodesX,
                      job.mesh.size.nodesY, job.cropX, job.cropY, platform, job.swap, nullptr);
        const auto bytes = dst.Read<uint8_t>();
        result.out.assign(bytes.begin(), bytes.end());
    } else {
        DeviceBuffer dst(job.out.data(), job.out.size() * 2);
        result.status = ZMCDeWarp_16bit(KernelEngine(), luma.get(), chroma.get(), mesh.get(),
                                        dst.get(), uvOffset, W, H, outStride, top, bottom, left,
                                        right, job.mesh.size.nodesX, job.mesh.size.nodesY,
                                        job.cropX, job.cropY, nullptr);
        result.out = dst.Read<uint16_t>();
    }
    return result;
}

struct ModelImages {
    std::vector<uint8_t> luma8, chroma8;
    veruz::reference::NormImage luma, chroma;
};

ModelImages MakeModelImages(const ImageJob& job) {
    ModelImages m;
    m.luma8 = Narrow<uint8_t>(job.luma);
    m.chroma8 = Narrow<uint8_t>(job.chroma);
    const int bytes = job.bits / 8;
    const size_t lumaRow = static_cast<size_t>(job.width) * static_cast<size_t>(bytes);
    const size_t chromaRow = static_cast<size_t>(job.width / 2) * 4 * static_cast<size_t>(bytes);
    m.luma = {job.bits == 8 ? static_cast<const void*>(m.luma8.data()) : job.luma.data(),
              job.width,
              job.height,
              lumaRow,
              1,
              bytes};
    m.chroma = {job.bits == 8 ? static_cast<const void*>(m.chroma8.data()) : job.chroma.data(),
                job.width / 2,
                job.height / 2,
                chromaRow,
                4,
                bytes};
    return m;
}

// The host-mirroring model: what PoCL's sampler gives, sample for sample.
std::vector<uint16_t> RunImageReference(const ImageJob& job) {
    const ModelImages img = MakeModelImages(job);
    const float* mesh = job.mesh.values.data();
    if (job.bits == 8) {
        auto out = Narrow<uint8_t>(job.out);
        veruz::reference::dewarp_filterV1(img.luma, img.chroma, mesh, out.data(), job.Launch());
        return std::vector<uint16_t>(out.begin(), out.end());
    }
    auto out = job.out;
    veruz::reference::dewarp_filter_16bitV1(img.luma, img.chroma, mesh, out.data(), job.Launch());
    return out;
}

// The portable model: per element the interval of any conformant sampler; {-1, -1} for elements
// the kernel does not write.
std::vector<veruz::reference::SampleBounds> RunImageBounds(const ImageJob& job) {
    const ModelImages img = MakeModelImages(job);
    const float* mesh = job.mesh.values.data();
    std::vector<veruz::reference::SampleBounds> out(job.out.size(),
                                                    veruz::reference::SampleBounds{-1.0f, -1.0f});
    if (job.bits == 8)
        veruz::reference::DewarpFilterV1Bounds(img.luma, img.chroma, mesh, out.data(),
                                               job.Launch());
    else
        veruz::reference::DewarpFilter16bitV1Bounds(img.luma, img.chroma, mesh, out.data(),
                                                    job.Launch());
    return out;
}

bool HostIsPocl() {
    char name[128] = {};
    return devsim_host_platform(name, sizeof name) > 0 &&
           std::string(name).find("Portable Computing Language") != std::string::npos;
}

struct Case {
    const char* name;
    int bits, width, height, outStride, outScanline, blockNumX, blockNumY;
    float amplitude;
    int left, top, right, bottom, cropX, cropY, swap;
};

// clang-format off
const Case kSmallCases[] = {
    // name                       bits    w    h  outS outSc bx by   amp    L   T     R    B  cx  cy sw
    {"8bit_smallest_swap",          8,   64,  48,   64,  48, 3, 3,   6.f,  0,  0,   64,  48,  0,  0, 1},
    {"8bit_far_outside_the_frame",  8,  320, 240,  320, 240, 5, 4, 400.f,  0,  0,  320, 240,  0,  0, 0},
    {"16bit_smallest_odd_region",  16,   64,  48,   64,  48, 3, 3,   6.f,  2,  1,   62,  47,  0,  0, 0},
    {"16bit_far_outside_the_frame",16,  320, 240,  320, 240, 5, 4, 400.f,  0,  0,  320, 240,  0,  0, 0},
};
// clang-format on

// clang-format off
const Case kLargeCases[] = {
    {"8bit_random_odd_partial",     8, 1282, 722, 1282, 722, 9, 7,  24.f,  2,  1, 1278, 721,  0,  0, 0},
    {"8bit_crop_odd_y_swap",        8,  640, 480,  608, 448, 7, 5,  16.f, 20, 21,  620, 461, 20, 21, 1},
    {"16bit_random_odd_partial",   16, 1282, 722, 1282, 722, 9, 7,  24.f,  2,  1, 1278, 721,  0,  0, 0},
    {"16bit_crop_odd_y",           16,  640, 480,  608, 448, 7, 5,  16.f, 20, 21,  620, 461, 20, 21, 0},
};
// clang-format on

ImageJob CaseJob(const Case& c) {
    std::mt19937 rng(SeedOf(c.name));
    ImageJob job = MakeImageJob(c.bits, c.width, c.height,
                                RandomMesh({c.blockNumX, c.blockNumY}, c.amplitude, rng), rng);
    job.outStride = c.outStride;
    job.outScanline = c.outScanline;
    job.out = RandomSamples<uint16_t>(
        static_cast<size_t>(c.outStride) * static_cast<size_t>(c.outScanline) * 3 / 2,
        c.bits == 8 ? 255 : 65535, rng);
    job.left = c.left;
    job.top = c.top;
    job.right = c.right;
    job.bottom = c.bottom;
    job.cropX = c.cropX;
    job.cropY = c.cropY;
    job.swap = c.swap;
    return job;
}

template <size_t N>
void ExpectWithinTheSamplerBound(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::string(c.name) + " on " + PlatformName(platform));
            const ImageJob job = CaseJob(c);
            const ImageResult device = RunImageOnDevice(job, platform);
            ASSERT_EQ(device.status, 0);
            const std::vector<veruz::reference::SampleBounds> bounds = RunImageBounds(job);
            ASSERT_EQ(device.out.size(), bounds.size());
            size_t outside = 0, written = 0;
            for (size_t i = 0; i < bounds.size(); ++i) {
                const veruz::reference::SampleBounds& b = bounds[i];
                const bool write = b.hi >= 0.0f;
                const float v = device.out[i];
                const bool ok = write ? (v >= b.lo && v <= b.hi) : device.out[i] == job.out[i];
                if (!ok && outside++ < 8)
                    ADD_FAILURE() << "element " << i << ": device " << device.out[i]
                                  << (write ? ", allowed " + std::to_string(b.lo) + " to " +
                                                  std::to_string(b.hi)
                                            : ", not written: " + std::to_string(job.out[i]));
                written += write;
            }
            EXPECT_EQ(outside, 0u);
            EXPECT_GT(written, 0u);
        }
    }
}

TEST_F(ImageKernels, StayWithinTheSamplerBoundOnSmallFrames) {
    ExpectWithinTheSamplerBound(kSmallCases);
}
TEST_F(ImageKernels, StayWithinTheSamplerBoundOnLargeFrames) {
    ExpectWithinTheSamplerBound(kLargeCases);
}

// The bound is tight enough to see a sampler that reads the neighbouring texel: a model of
// the device moved by one texel falls outside it in most samples.
TEST_F(ImageKernels, BoundRejectsASamplerOffByOneTexel) {
    const Case& c = kLargeCases[0];
    ImageJob job = CaseJob(c);
    const std::vector<veruz::reference::SampleBounds> bounds = RunImageBounds(job);
    ImageJob shifted = job;
    for (int y = 0; y < job.height; ++y)
        for (int x = 0; x < job.width; ++x)
            shifted.luma[static_cast<size_t>(y * job.width + x)] =
                job.luma[static_cast<size_t>(y * job.width + std::min(x + 1, job.width - 1))];
    const std::vector<uint16_t> wrong = RunImageReference(shifted);
    size_t luma = 0, outside = 0;
    for (size_t i = 0;
         i < static_cast<size_t>(job.outStride) * static_cast<size_t>(job.outScanline); ++i) {
        if (bounds[i].hi < 0.0f) continue;
        ++luma;
        outside += wrong[i] < bounds[i].lo || wrong[i] > bounds[i].hi;
    }
    EXPECT_GT(outside, luma / 2) << outside << " of " << luma;
}

// On PoCL the host-mirroring sampler model is exact, sample for sample.
TEST_F(ImageKernels, MatchTheHostSamplerModelOnPocl) {
    if (!HostIsPocl())
        GTEST_SKIP() << "host implementation is not PoCL: the portable bound applies";
    std::vector<Case> cases(std::begin(kSmallCases), std::end(kSmallCases));
    cases.insert(cases.end(), std::begin(kLargeCases), std::end(kLargeCases));
    for (const Case& c : cases) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::string(c.name) + " on " + PlatformName(platform));
            const ImageJob job = CaseJob(c);
            const ImageResult device = RunImageOnDevice(job, platform);
            ASSERT_EQ(device.status, 0);
            const std::vector<uint16_t> model = RunImageReference(job);
            ASSERT_EQ(device.out.size(), model.size());
            size_t mismatches = 0, changed = 0;
            for (size_t i = 0; i < model.size(); ++i) {
                if (device.out[i] != model[i] && mismatches++ < 8)
                    ADD_FAILURE() << "element " << i << ": device " << device.out[i] << ", model "
                                  << model[i];
                changed += device.out[i] != job.out[i];
            }
            EXPECT_EQ(mismatches, 0u);
            EXPECT_GT(changed, 0u);
        }
    }
}

// With an all-zero mesh (power-of-two sizes: exact normalization) every position sits half a
// texel right of and below the centre the sampler uses, so each output is the mean of the pixel
// and its left, upper and upper-left neighbours, the edge pixel repeated in column 0 and row 0.
// Samples 4 * (a(x) + b(y)) make every such mean an integer.
TEST_F(ImageKernels, ZeroMeshAveragesWithTheUpperLeftNeighbours) {
    for (int bits : {8, 16}) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::to_string(bits) + "-bit on " + PlatformName(platform));
            std::mt19937 rng(static_cast<unsigned>(bits));
            ImageJob job = MakeImageJob(bits, 256, 128, ZeroMesh({5, 5}), rng);
            const int scale = bits == 8 ? 4 : 8;  // 16-bit: up to 2040, exact through half
            std::uniform_int_distribution<int> part(0, bits == 8 ? 31 : 127);
            std::vector<int> a(256), b(128);
            for (int& v : a) v = part(rng);
            for (int& v : b) v = part(rng);
            for (size_t y = 0; y < 128; ++y)
                for (size_t x = 0; x < 256; ++x)
                    job.luma[y * 256 + x] = static_cast<uint16_t>(scale * (a[x] + b[y]));
            const ImageResult r = RunImageOnDevice(job, platform);
            ASSERT_EQ(r.status, 0);
            size_t differences = 0;
            for (size_t y = 0; y < 128; ++y) {
                for (size_t x = 0; x < 256; ++x) {
                    const size_t xl = x > 0 ? x - 1 : 0, yu = y > 0 ? y - 1 : 0;
                    const int sum = job.luma[y * 256 + x] + job.luma[y * 256 + xl] +
                                    job.luma[yu * 256 + x] + job.luma[yu * 256 + xl];
                    if (r.out[y * 256 + x] != sum / 4 && differences++ < 8)
                        ADD_FAILURE() << "(" << x << ", " << y << "): " << r.out[y * 256 + x]
                                      << ", expected " << sum / 4;
                }
            }
            EXPECT_EQ(differences, 0u);
        }
    }
}

// A mesh of -0.5 everywhere puts every position on a texel centre, so the sampler returns the
// texel itself and only the half-precision read shapes the result: 8-bit samples come back
// unchanged, 16-bit samples up to 2048 too, larger ones are quantised to the half grid (steps of
// up to 32), and full scale stays full scale.
TEST_F(ImageKernels, TexelCentresShowTheHalfPrecisionRead) {
    for (int bits : {8, 16}) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::to_string(bits) + "-bit on " + PlatformName(platform));
            std::mt19937 rng(static_cast<unsigned>(100 + bits));
            Mesh mesh = ZeroMesh({3, 5});
            for (float& v : mesh.values) v = -0.5f;
            ImageJob job = MakeImageJob(bits, 128, 64, mesh, rng);
            const int maxValue = bits == 8 ? 255 : 65535;
            job.luma[0] = static_cast<uint16_t>(maxValue);
            job.luma[1] = 0;
            if (bits == 16) {
                const uint16_t probes[] = {1, 2047, 2048, 2049, 3001, 32768, 40001, 65534};
                for (size_t i = 0; i < std::size(probes); ++i) job.luma[2 + i] = probes[i];
            }
            const ImageResult r = RunImageOnDevice(job, platform);
            ASSERT_EQ(r.status, 0);
            size_t differences = 0, quantised = 0;
            for (size_t i = 0; i < 128 * 64; ++i) {
                const int v = job.luma[i];
                int expected = v;
                if (bits == 16) {
                    const float texel = static_cast<float>(v) * (1.0f / 65535.0f);
                    expected = static_cast<int>(
                        static_cast<float>(static_cast<_Float16>(texel)) * 65535.0f + 0.5f);
                    // The device itself: exact up to 2048, within half a half-step above.
                    if (v <= 2048) {
                        EXPECT_EQ(r.out[i], v) << "pixel " << i;
                    }
                    EXPECT_LE(std::abs(r.out[i] - v), 16) << "pixel " << i;
                }
                quantised += expected != v;
                if (r.out[i] != expected && differences++ < 8)
                    ADD_FAILURE() << "pixel " << i << " value " << v << ": " << r.out[i]
                                  << ", expected " << expected;
            }
            EXPECT_EQ(differences, 0u);
            EXPECT_EQ(r.out[0], maxValue);
            if (bits == 16) {
                EXPECT_GT(quantised, 0u);
                EXPECT_NE(r.out[2 + 3], 2049);  // 2049 is not on the half grid
            }
        }
    }
}

// Positions left of the frame are not clamped: the sampler's edge clamp reads column 0, and the
// walk steps on from the unclamped value. X offsets of +3.2 everywhere: P = x - 3.2, so columns
// 0 to 3 read the edge texel and column 4 blends columns 0 and 1 at 0.3.
TEST_F(ImageKernels, PositionsLeftOfTheFrameReadTheEdge) {
    for (gpu_platform_type_t platform : PlatformsOfProfile()) {
        SCOPED_TRACE(PlatformName(platform));
        std::mt19937 rng(17);
        Mesh mesh = ZeroMesh({3, 3});
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) mesh.X(i, j) = 3.2f;
        ImageJob job = MakeImageJob(8, 128, 32, mesh, rng);
        for (size_t y = 0; y < 32; ++y) {
            for (size_t x = 0; x < 128; ++x)
                job.luma[y * 128 + x] = static_cast<uint16_t>(x == 0 ? 50 : x == 1 ? 150 : x);
        }
        const ImageResult r = RunImageOnDevice(job, platform);
        ASSERT_EQ(r.status, 0);
        for (size_t y = 0; y < 32; ++y) {
            SCOPED_TRACE("row " + std::to_string(y));
            for (size_t x = 0; x < 4; ++x) EXPECT_EQ(r.out[y * 128 + x], 50);
            EXPECT_EQ(r.out[y * 128 + 4], 80);
        }
    }
}

}  // namespace
}  // namespace dewarp_test
