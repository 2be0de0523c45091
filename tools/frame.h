// Raw YUV 4:2:0 two-plane frames as the camera stack lays them out: geometry, sizes, parsing from
// bytes and sample access for the four pixel formats (17, 18, 0x2001, 0x2008).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

constexpr int kFormatNV21 = 17;          // 8-bit, chroma pairs stored V, U
constexpr int kFormatNV12 = 18;          // 8-bit, chroma pairs stored U, V
constexpr int kFormatP010 = 0x2001;      // 16-bit elements, 10-bit value in the low bits, U, V
constexpr int kFormatPacked10 = 0x2008;  // four 10-bit samples in five bytes, U, V

struct FrameGeometry {
    int format = kFormatNV21;
    int width = 0;
    int height = 0;
    int stride = 0;    // bytes per row, both planes
    int scanline = 0;  // rows allocated for the luma plane; the chroma plane starts there
};

struct Frame {
    FrameGeometry geo;
    std::vector<uint8_t> bytes;
};

bool IsKnownFormat(int format);
bool Is8bit(int format);
// Parses "17", "18", "0x2001", "8193", "nv21", "nv12", "p010", "packed10".
bool ParseFormat(const std::string& text, int& format);
std::string FormatName(int format);

// Smallest stride in bytes that holds one row of `width` samples of `format`.
int64_t MinStride(int format, int width);
// stride * scanline * 3 / 2: the whole frame, as the library imports it.
int64_t FrameByteCount(const FrameGeometry& geo);
// Byte offset of the chroma plane: stride * scanline.
int64_t UvOffset(const FrameGeometry& geo);
// Fills stride (0 = smallest) and scanline (0 = height) defaults.
FrameGeometry WithDefaults(FrameGeometry geo);
// Checks that the geometry describes a frame the library and the tool can handle.
bool ValidateGeometry(const FrameGeometry& geo, std::string& error);
// One-line description, e.g. "64x32 format 17 (nv21) stride 64 scanline 32".
std::string Describe(const FrameGeometry& geo);

// Takes the bytes of a raw frame file: the size must be exactly frame_bytes(geo).
bool ParseFrame(const uint8_t* data, size_t size, const FrameGeometry& geo, Frame& out,
                std::string& error);

// A zero-filled frame of the given (validated) geometry.
Frame MakeFrame(const FrameGeometry& geo);

// Sample access in the format's own value range: 0..255 for 8-bit, 0..65535 for 16-bit elements,
// 0..1023 for packed 10-bit. Chroma: column c and row r of the half-resolution chroma plane,
// comp 0 = U (Cb), comp 1 = V (Cr), whatever the storage order of the format.
int GetLuma(const Frame& f, int x, int y);
void SetLuma(Frame& f, int x, int y, int value);
int GetChroma(const Frame& f, int c, int r, int comp);
void SetChroma(Frame& f, int c, int r, int comp, int value);
// Element index (inside the chroma row) at which component `comp` of a pair is stored.
int ChromaSlot(int format, int comp);

// Largest sample value of a format's natural 10- or 8-bit range (255 or 1023).
int MaxValue(int format);
// Fills the whole frame (all rows up to scanline, padding included) with black: Y 16, U = V = 128
// (8-bit) or Y 64, U = V = 512 (10-bit).
void FillBlack(Frame& f);

// Packed 10-bit group of five bytes <-> four samples (40-bit little-endian, sample k at bits
// 10k..10k+9).
void Unpack10(const uint8_t* in5, uint16_t out4[4]);
void Pack10(const uint16_t in4[4], uint8_t* out5);

}  // namespace tool
