/*
 * Turns raw fuzzer bytes into arguments for the cache, dewarp, fusion, mesh and frame checks,
 * calls them, and traps when a result breaks a property. Each entry point wraps its input in a
 * Bytes reader and takes fields in a fixed order, so a stored corpus file keeps its meaning only
 * while that order stays. Refused input is a normal outcome and returns 0; most properties concern
 * what was accepted. DewarpGeometry goes furthest: it hands accepted 8-bit layouts to
 * CheckEightBitKernel, which recomputes the kernel's indices. The entry points keep no mutable
 * state of their own between calls.
 */
#include "tests/reliability/fuzz_targets.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"
#include "VERUZLib/DewarpGeometry.h"
#include "VERUZLib/DewarpPlan.h"
#include "VERUZLib/WarpFusionGeometry.h"
#include "VERUZLib/WarpFusionPlan.h"
#include "tools/frame.h"
#include "tools/mesh.h"

namespace reliability_fuzz {
namespace {

using veruz::DewarpRegion;
using veruz::FrameBytes;

// Traps in every build type, unlike assert, which NDEBUG removes. The do/while wrapper makes it
// one statement, so it can follow an unbraced if or for.
#define FUZZ_CHECK(cond)               \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// Reads fields from the input; past its end every field is 0.
class Bytes {
  public:
    Bytes(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    // pos_ stops at n_, so the subtraction in Rest cannot underflow, however many fields were
    // asked for.
    uint8_t Byte() { return pos_ < n_ ? d_[pos_++] : 0; }
    int32_t Raw32() {
        uint32_t v = 0;
        // Little-endian: bytes 01 02 00 00 give 0x0201 = 513. The cast to uint32_t comes before
        // the shift, so a high byte shifted by 24 does not overflow a signed int.
        for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    // Mostly small values (0 .. 223), so that checks accept often; any 32-bit value otherwise.
    int32_t Field() {
        const uint8_t t = Byte();
        // A first byte of 0xE0 or more is just a marker and is dropped; the value is in the next
        // four bytes. E0 FF FF FF FF gives -1.
        return t < 0xE0 ? t : Raw32();
    }
    // Gives the unread tail without consuming it. The pointer refers to the fuzzer's own input, so
    // it is valid for the current call, and the size can be 0.
    const uint8_t* Rest(size_t* size) {
        *size = n_ - pos_;
        return d_ + pos_;
    }

  private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

// Reduces a 64-bit result modulo 2^32, as 32-bit kernel arithmetic would: 2147483648 becomes
// -2147483648. Computing in 64 bits first avoids signed overflow in the check itself.
int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The members not read here stay zero from the initialiser, so the descriptor has geometry but no
// pixel memory. It suits checks that look at sizes, not at pixels.
VImageEx Descriptor(Bytes& b) {
    VImageEx d{};
    d.width = b.Field();
    d.height = b.Field();
    d.stride[0] = b.Field();
    d.scanline[0] = b.Field();
    return d;
}

// The sign test matters because a wrapped index can be negative, which the upper bound alone would
// let through.
bool InFrame(int32_t index, int64_t frameBytes) {
    return index >= 0 && index < frameBytes;
}

// Every read and write of dewarp_filter_8bit_ION over its whole range, in the kernel's 32-bit
// arithmetic, for any mesh (source positions anywhere in the clamped input).
void CheckEightBitKernel(const VImageEx& in, const VImageEx& out, const DewarpRegion& r) {
    const int32_t W = in.width, H = in.height, inStride = in.stride[0];
    const int32_t outStride = out.stride[0];
    const int64_t inFrame = FrameBytes(in.stride[0], in.scanline[0]);
    const int64_t outFrame = FrameBytes(out.stride[0], out.scanline[0]);
    // The chroma rows start right after stride times scanline bytes. These are plain int products,
    // so the function must be called only once DewarpFitsFrames has accepted the frames.
    const int32_t inLuma = in.stride[0] * in.scanline[0];
    const int32_t outLuma = out.stride[0] * out.scanline[0];
    // Reads: the bilinear neighbours of the last clamped position, and its chroma pair.
    FUZZ_CHECK(InFrame(Wrap(int64_t{H - 1} * inStride + (W - 1) + inStride + 1), inFrame));
    // Chroma has half the rows, with two bytes per pair, so the column is rounded down to even and
    // + 1 reaches the second byte. With W = 8, H = 4, stride 8 and scanline 4 the index is 8 + 6 +
    // 1 + 32 = 47.
    FUZZ_CHECK(InFrame(Wrap(int64_t{(H - 1) >> 1} * inStride + (((W - 1) >> 1) << 1) + 1 + inLuma),
                       inFrame));
    // Bounds the time spent on one input: 1024 x 256 is 65536 groups and still runs, 1024 x 257 is
    // skipped. The read checks above have already run for either size.
    if (int64_t{W >> 2} * H > (1 << 16)) return;  // writes: simulated for small ranges only
    // A group writes x to x + 3, so x < right - 3 keeps its last pixel inside the region. With
    // right = 10 the limit is 7: the group at 4 writes 4 to 7 and the group at 8 is skipped.
    const int32_t rightLimit = Wrap(int64_t{r.right} - 3);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t g = 0; g < (W >> 2); ++g) {
            const int32_t x = 4 * g;
            if (x < r.left || x >= rightLimit || y < r.top || y >= r.bottom) continue;
            const int32_t ox = Wrap(int64_t{x} - r.cropX), oy = Wrap(int64_t{y} - r.cropY);
            const int32_t luma = Wrap(int64_t{oy} * outStride + ox);
            for (int k = 0; k < 4; ++k) FUZZ_CHECK(InFrame(Wrap(int64_t{luma} + k), outFrame));
            // Chroma is written for even output rows only. There oy * (stride / 2) equals (oy / 2)
            // * stride for an even stride: row 6 with stride 16 gives 48, the start of chroma row
            // 3.
            if (oy % 2 == 0) {
                const int32_t uv = Wrap(int64_t{oy} * (outStride >> 1) + ox + outLuma);
                for (int k = 0; k < 4; ++k) FUZZ_CHECK(InFrame(Wrap(int64_t{uv} + k), outFrame));
            }
        }
    }
}

}  // namespace

// The cache file's header as documented: the device's version text in a 100-byte field, then the
// 10-byte format tag "3.3.1" and zeros, 110 bytes in all.
constexpr size_t kVersionField = 100;
constexpr size_t kHeaderBytes = 110;
const char kFormatTag[10] = {'3', '.', '3', '.', '1', 0, 0, 0, 0, 0};

int CacheHeader(const uint8_t* data, size_t size) {
    Bytes b(data, size);
    char device[kVersionField] = "OpenCL 2.0 VERUZSIM-QCOM 0123456789abcdef";
    // Bit 0 replaces the fixed version text with 100 input bytes; if the input ends early the rest
    // become zeros. The header candidate is whatever follows.
    if (b.Byte() & 1) {
        for (char& c : device) c = static_cast<char>(b.Byte());
    }
    // The length is bounded because fuzzed text can fill the whole field without a zero byte.
    const size_t deviceLen = strnlen(device, sizeof(device));
    size_t n = 0;
    const uint8_t* rest = b.Rest(&n);
    std::vector<unsigned char> file(rest, rest + n);  // exact size: reads past it are reported
    file.shrink_to_fit();
    const bool matches = veruz::CacheHeaderMatches(file.data(), file.size(), device);
    if (matches) {
        // The size comes first, since the comparisons below read up to byte 106. Six bytes of the
        // tag are compared, the five characters and their zero. Equal lengths rule out a stored
        // text that merely begins with the device's, such as "ABC" for "AB".
        FUZZ_CHECK(n >= kHeaderBytes);
        FUZZ_CHECK(std::memcmp(file.data() + kVersionField, "3.3.1", 6) == 0);
        FUZZ_CHECK(strnlen(reinterpret_cast<const char*>(file.data()), kVersionField) == deviceLen);
        FUZZ_CHECK(std::memcmp(file.data(), device, deviceLen) == 0);
    }
    // A header made for the device is the version text, zeros to 100 bytes and the tag, and it is
    // accepted in front of any body.
    const std::string header = veruz::MakeCacheHeader(device);
    FUZZ_CHECK(header.size() == kHeaderBytes);
    FUZZ_CHECK(std::memcmp(header.data(), device, deviceLen) == 0);
    for (size_t i = deviceLen; i < kVersionField; ++i) FUZZ_CHECK(header[i] == 0);
    FUZZ_CHECK(std::memcmp(header.data() + kVersionField, kFormatTag, sizeof(kFormatTag)) == 0);
    std::vector<unsigned char> made(header.begin(), header.end());
    // The same tail serves as the body, so acceptance must not depend on what follows the header,
    // even when nothing does.
    made.insert(made.end(), rest, rest + n);
    FUZZ_CHECK(veruz::CacheHeaderMatches(made.data(), made.size(), device));
    return 0;
}

int DewarpGeometry(const uint8_t* data, size_t size) {
    Bytes b(data, size);
    const uint8_t mode = b.Byte();
    VImageEx in = Descriptor(b), out = Descriptor(b);
    VRect roi{b.Field(), b.Field(), b.Field(), b.Field()};
    // Bit 1 swaps the mostly small rectangle for four full-range values, read after the first
    // four. Braced initialisers are evaluated left to right, which fixes which bytes reach which
    // side.
    if (mode & 2) roi = {b.Raw32(), b.Raw32(), b.Raw32(), b.Raw32()};
    const int32_t bx = b.Field(), by = b.Field();
    const VRect* roiArg = (mode & 1) ? &roi : nullptr;

    veruz::DewarpRegion r{};
    // A refused region ends the run, so everything below works on a region that was really
    // derived.
    if (!veruz::DeriveDewarpRegion(roiArg, in.width, in.height, out.width, out.height, &r))
        return 0;
    const veruz::DewarpLayout layouts[] = {veruz::DewarpLayout::OneBuffer8,
                                           veruz::DewarpLayout::OneBuffer16,
                                           veruz::DewarpLayout::SeparatePlanes8};
    for (const veruz::DewarpLayout layout : layouts) {
        const bool fits = veruz::DewarpFitsFrames(in, out, r, layout, bx, by);
        // Only the 8-bit single-buffer layout has a simulated kernel. For the other two the call
        // itself is the test, with a sanitizer or a crash as the judge.
        if (fits && layout == veruz::DewarpLayout::OneBuffer8) CheckEightBitKernel(in, out, r);
    }
    // The call's plan goes ahead only on what the geometry check accepts for its layout, with
    // the derived region.
    const auto format = (mode & 4) ? VIMAGE_FORMAT_P010 : VIMAGE_FORMAT_YUV420SP;
    const auto platform = static_cast<gpu_platform_type_t>(b.Byte() % 4);
    const veruz::DewarpPlan plan = veruz::PlanDewarp(in, out, roiArg, format, platform, bx, by);
    // The implication runs one way: a plan may refuse geometry that fits, but an accepted plan
    // must fit under the layout it chose.
    if (plan.accepted) {
        FUZZ_CHECK(veruz::DewarpFitsFrames(in, out, r, plan.layout, bx, by));
        FUZZ_CHECK(plan.region.left == r.left && plan.region.right == r.right &&
                   plan.region.top == r.top && plan.region.bottom == r.bottom);
        FUZZ_CHECK(plan.inBytes > 0 && plan.outBytes > 0);
    }
    return 0;
}

int FusionGeometry(const uint8_t* data, size_t size) {
    Bytes b(data, size);
    VImageEx left = Descriptor(b), right = Descriptor(b), out = Descriptor(b);
    static const unsigned char maskByte = 0;
    VImage mask{};
    mask.width = b.Field();
    mask.height = b.Field();
    mask.stride[0] = b.Field();
    // One byte backs the mask whatever size it claims, so a check that walked the mask's pixels
    // would leave the object and show up under AddressSanitizer.
    mask.plane[0] = (b.Byte() & 1) ? const_cast<unsigned char*>(&maskByte) : nullptr;
    const bool eight = veruz::WarpFusionFits(left, right, out, mask, false);
    const bool sixteen = veruz::WarpFusionFits(left, right, out, mask, true);
    const bool packed = veruz::WarpFusionPacked10Fits(left, right, out, mask);
    // Accepted geometry always has a usable mask and frames that fit the 32-bit sizes.
    if (eight || sixteen || packed) {
        FUZZ_CHECK(mask.plane[0] != nullptr && mask.width >= 2 && mask.height >= 2);
        FUZZ_CHECK(FrameBytes(left.stride[0], left.scanline[0]) > 0);
        FUZZ_CHECK(FrameBytes(out.stride[0], out.scanline[0]) > 0);
    }
    // The call's plan: a served path goes ahead only on geometry its check accepts, and an
    // in-place copy-back only with both planes; an output never packs into both inputs.
    const auto platform = static_cast<gpu_platform_type_t>(b.Byte() % 4);
    const veruz::FusionPlan plan = veruz::PlanFusion(left, right, mask, out, {}, platform);
    if (plan.refusal == 0 && plan.served && plan.path != veruz::FusionPath::Unsupported) {
        // Picks the fit result computed above for the path the plan chose; any path other than the
        // two named ones is held to the 8-bit check.
        const bool accepted = plan.path == veruz::FusionPath::Packed10     ? packed
                              : plan.path == veruz::FusionPath::SixteenBit ? sixteen
                                                                           : eight;
        FUZZ_CHECK(accepted && plan.leftBytes > 0 && plan.outBytes > 0);
        // Descriptor leaves the output's planes null, so with these inputs a plan that asks for
        // copy-back traps.
        FUZZ_CHECK(!plan.copyBack || (out.plane[0] != nullptr && out.plane[1] != nullptr));
        FUZZ_CHECK(!(plan.packsIntoLeft && plan.packsIntoRight));
    }
    return 0;
}

int MeshParsers(const uint8_t* data, size_t size) {
    Bytes b(data, size);
    const uint8_t mode = b.Byte();
    tool::Mesh mesh;
    std::string error;
    if (mode & 1) {
        // Counts run from 0 to 39, so degenerate meshes reach the parser too. An accepted mesh
        // takes exactly 8 bytes per node, for example 200 bytes for 5 x 5.
        const int nx = b.Byte() % 40, ny = b.Byte() % 40;
        size_t n = 0;
        const uint8_t* rest = b.Rest(&n);
        if (tool::ParseMeshRaw(rest, n, nx, ny, mesh, error)) {
            FUZZ_CHECK(mesh.size.nodesX == nx && mesh.size.nodesY == ny &&
                       n == size_t(8) * size_t(nx) * size_t(ny));
            FUZZ_CHECK(tool::MeshToRaw(mesh) == std::vector<uint8_t>(rest, rest + n));
        }
    } else {
        size_t n = 0;
        const uint8_t* rest = b.Rest(&n);
        const std::vector<uint8_t> text(rest, rest + n);  // exact size
        if (tool::ParseMeshText(text.data(), text.size(), mesh, error)) {
            FUZZ_CHECK(mesh.size.nodesX >= 2 && mesh.size.nodesY >= 2);
            FUZZ_CHECK(mesh.x.size() == size_t(mesh.size.nodesX) * size_t(mesh.size.nodesY) &&
                       mesh.y.size() == mesh.x.size());
            for (size_t i = 0; i < mesh.x.size(); ++i)
                FUZZ_CHECK(std::isfinite(mesh.x[i]) && std::isfinite(mesh.y[i]));
            // What the tool writes, it reads back.
            const std::string again = tool::MeshToText(mesh);
            tool::Mesh back;
            FUZZ_CHECK(tool::ParseMeshText(reinterpret_cast<const uint8_t*>(again.data()),
                                           again.size(), back, error));
            // Only the node counts are compared after the round trip through text; the coordinates
            // may differ without a trap.
            FUZZ_CHECK(back.size.nodesX == mesh.size.nodesX &&
                       back.size.nodesY == mesh.size.nodesY);
        } else {
            FUZZ_CHECK(!error.empty());
        }
    }
    return 0;
}

int FrameParser(const uint8_t* data, size_t size) {
    Bytes b(data, size);
    static const int formats[] = {
        tool::kFormatNV21, tool::kFormatNV12, tool::kFormatP010, tool::kFormatPacked10, 0,
        0x7fffffff};
    tool::FrameGeometry geo;
    geo.format = formats[b.Byte() % 6];
    geo.width = b.Field();
    geo.height = b.Field();
    geo.stride = b.Field();
    geo.scanline = b.Field();
    std::string name;
    // Stops at a zero byte or after 12 characters. A full name costs 13 bytes, because the loop
    // reads the next byte before it tests the count, and the later fields start after that.
    for (uint8_t c = b.Byte(), i = 0; c != 0 && i < 12; c = b.Byte(), ++i)
        name.push_back(static_cast<char>(c));
    int parsed = 0;
    if (tool::ParseFormat(name, parsed)) FUZZ_CHECK(tool::IsKnownFormat(parsed));

    std::string error;
    const tool::FrameGeometry resolved = tool::WithDefaults(geo);
    if (tool::ValidateGeometry(resolved, error)) {
        FUZZ_CHECK(tool::FrameByteCount(resolved) > 0 && tool::FrameByteCount(resolved) <= INT_MAX);
        FUZZ_CHECK(resolved.stride >= tool::MinStride(resolved.format, resolved.width));
    }
    size_t n = 0;
    const uint8_t* rest = b.Rest(&n);
    tool::Frame frame;
    // Runs even when ValidateGeometry has refused, so ParseFrame must cope with bad geometry by
    // itself. On success the input length has to match the frame size exactly; for 8 x 4 the
    // samples read below are luma (7, 3) and chroma (3, 1).
    if (tool::ParseFrame(rest, n, resolved, frame, error)) {
        FUZZ_CHECK(frame.bytes.size() == n && int64_t(n) == tool::FrameByteCount(resolved));
        // Sample access at the far corners stays inside the bytes (AddressSanitizer checks).
        const int w = resolved.width, h = resolved.height;
        (void)tool::GetLuma(frame, w - 1, h - 1);
        (void)tool::GetChroma(frame, w / 2 - 1, h / 2 - 1, 1);
    }
    return 0;
}

}  // namespace reliability_fuzz
