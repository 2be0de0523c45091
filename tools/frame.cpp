/*
 * Models 4:2:0 frames held in one byte buffer: luma rows first, then half as many rows of
 * interleaved chroma with the same stride. A geometry with a zero stride or scanline has to pass
 * through WithDefaults before ValidateGeometry, which refuses such zeros. The sample accessors
 * check neither coordinates nor geometry, so they rely on a validated geometry and a buffer of
 * FrameByteCount bytes. They share one element reader and one writer that hide the storage format,
 * which lets callers handle 8-bit, 16-bit and packed samples alike.
 */
#include "tools/frame.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace tool {

bool IsKnownFormat(int format) {
    return format == kFormatNV21 || format == kFormatNV12 || format == kFormatP010 ||
           format == kFormatPacked10;
}

bool Is8bit(int format) {
    return format == kFormatNV21 || format == kFormatNV12;
}

bool ParseFormat(const std::string& text, int& format) {
    static const struct {
        const char* name;
        int code;
    } kNames[] = {{"nv21", kFormatNV21},
                  {"nv12", kFormatNV12},
                  {"p010", kFormatP010},
                  {"packed10", kFormatPacked10}};
    for (const auto& n : kNames) {
        if (text == n.name) {
            format = n.code;
            return true;
        }
    }
    // On empty text strtol converts nothing and leaves end at the terminator, which the
    // trailing-text test below would take for a complete number.
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: "0x2001" and "8193" mean the same format, and a
    // leading zero means octal, so "021" is 17.
    const long v = std::strtol(text.c_str(), &end, 0);
    // The range is tested before the cast, since long can be wider than int. On failure the
    // caller's format stays unchanged.
    if (*end != '\0' || v < 0 || v > INT_MAX || !IsKnownFormat(static_cast<int>(v))) return false;
    format = static_cast<int>(v);
    return true;
}

std::string FormatName(int format) {
    switch (format) {
        case kFormatNV21:
            return "17 (nv21)";
        case kFormatNV12:
            return "18 (nv12)";
        case kFormatP010:
            return "0x2001 (p010)";
        case kFormatPacked10:
            return "0x2008 (packed10)";
        default:
            return std::to_string(format) + " (unknown)";
    }
}

int64_t MinStride(int format, int width) {
    if (format == kFormatP010) return int64_t{width} * 2;
    // Four samples share five bytes and a started group counts in full: width 1922 needs 481
    // groups, so 2405 bytes.
    if (format == kFormatPacked10) return (int64_t{width} + 3) / 4 * 5;
    return width;
}

int64_t FrameByteCount(const FrameGeometry& geo) {
    return int64_t{geo.stride} * geo.scanline +
           int64_t{geo.stride} * geo.scanline / 2;  // no overflow
}

int64_t UvOffset(const FrameGeometry& geo) {
    return int64_t{geo.stride} * geo.scanline;
}

FrameGeometry WithDefaults(FrameGeometry geo) {
    // If the row would not fit an int, the stride stays 0 and ValidateGeometry then rejects it as
    // too short.
    if (geo.stride == 0 && geo.width > 0 && MinStride(geo.format, geo.width) <= INT_MAX)
        geo.stride = static_cast<int>(MinStride(geo.format, geo.width));
    if (geo.scanline == 0) geo.scanline = geo.height;
    return geo;
}

bool ValidateGeometry(const FrameGeometry& geo, std::string& error) {
    // Comes first because MinStride treats an unknown format as one byte per sample, which would
    // make the stride test below meaningless.
    if (!IsKnownFormat(geo.format)) {
        error = "unknown pixel format " + std::to_string(geo.format) +
                " (use 17, 18, 0x2001 or 0x2008)";
        return false;
    }
    if (geo.width < 2 || geo.height < 2 || geo.width % 2 || geo.height % 2) {
        error = "frame size " + std::to_string(geo.width) + "x" + std::to_string(geo.height) +
                " must be even in both directions and at least 2x2 (4:2:0 chroma)";
        return false;
    }
    if (geo.stride < MinStride(geo.format, geo.width)) {
        error = "stride " + std::to_string(geo.stride) + " is shorter than one row of " +
                std::to_string(geo.width) + " samples of format " + FormatName(geo.format) + " (" +
                std::to_string(MinStride(geo.format, geo.width)) + " bytes)";
        return false;
    }
    if (geo.format == kFormatP010 && geo.stride % 2) {
        error = "stride " + std::to_string(geo.stride) + " of a 16-bit frame must be even";
        return false;
    }
    // The chroma plane has scanline / 2 rows, so an odd value would leave half a row.
    if (geo.scanline < geo.height || geo.scanline % 2) {
        error = "scanline " + std::to_string(geo.scanline) +
                " must be even and at least the height " + std::to_string(geo.height);
        return false;
    }
    if (FrameByteCount(geo) > INT_MAX) {
        error = "frame of " + std::to_string(FrameByteCount(geo)) +
                " bytes is larger than the library's 32-bit sizes allow";
        return false;
    }
    return true;
}

std::string Describe(const FrameGeometry& geo) {
    return std::to_string(geo.width) + "x" + std::to_string(geo.height) + " format " +
           FormatName(geo.format) + " stride " + std::to_string(geo.stride) + " scanline " +
           std::to_string(geo.scanline);
}

bool ParseFrame(const uint8_t* data, size_t size, const FrameGeometry& geo, Frame& out,
                std::string& error) {
    if (!ValidateGeometry(geo, error)) return false;
    const int64_t expected = FrameByteCount(geo);
    // The match must be exact, so a wrong stride or scanline is usually noticed here instead of
    // shearing the picture. The cast is sound because a validated geometry has a positive byte
    // count.
    if (static_cast<uint64_t>(expected) != size) {
        error = "frame has " + std::to_string(size) + " bytes, expected " +
                std::to_string(expected) + " bytes for " + Describe(geo);
        return false;
    }
    out.geo = geo;
    out.bytes.assign(data, data + size);
    return true;
}

// The geometry must already be valid, as nothing is checked here. Zero bytes are not black in YUV;
// FillBlack sets that.
Frame MakeFrame(const FrameGeometry& geo) {
    Frame f;
    f.geo = geo;
    f.bytes.assign(static_cast<size_t>(FrameByteCount(geo)), 0);
    return f;
}

void Unpack10(const uint8_t* in5, uint16_t out4[4]) {
    uint64_t v = 0;
    // Loads the five bytes as a little-endian 40-bit number, so the first sample sits in the
    // lowest ten bits: bytes 01 04 00 00 00 give 0x401, which splits into samples 1, 1, 0, 0.
    for (int i = 4; i >= 0; --i) v = (v << 8) | in5[i];
    for (int k = 0; k < 4; ++k) out4[k] = static_cast<uint16_t>((v >> (10 * k)) & 0x3FF);
}

void Pack10(const uint16_t in4[4], uint8_t* out5) {
    uint64_t v = 0;
    // The mask stops a value above 1023 from spilling into the next sample; 1024 is stored as 0.
    for (int k = 0; k < 4; ++k) v |= uint64_t{in4[k] & 0x3FFu} << (10 * k);
    for (int i = 0; i < 5; ++i) out5[i] = static_cast<uint8_t>(v >> (8 * i));
}

namespace {

// Sample `index` of a row that starts at byte `row`, in the format's element type.
int ReadElem(const Frame& f, size_t row, int index) {
    const uint8_t* p = f.bytes.data() + row;
    switch (f.geo.format) {
        case kFormatP010:
            return p[2 * index] | (p[2 * index + 1] << 8);
        case kFormatPacked10: {
            uint16_t s[4];
            // Sample 6 lies in group 1, which starts at byte 5 of the row, and is entry 2 of that
            // group.
            Unpack10(p + (index / 4) * 5, s);
            return s[index % 4];
        }
        default:
            return p[index];
    }
}

void WriteElem(Frame& f, size_t row, int index, int value) {
    uint8_t* p = f.bytes.data() + row;
    switch (f.geo.format) {
        case kFormatP010:
            p[2 * index] = static_cast<uint8_t>(value);
            p[2 * index + 1] = static_cast<uint8_t>(value >> 8);
            break;
        case kFormatPacked10: {
            uint16_t s[4];
            // The group is read first so that its other three samples survive the write.
            // Neighbouring samples share bytes, so threads must not write within the same group at
            // once.
            Unpack10(p + (index / 4) * 5, s);
            s[index % 4] = static_cast<uint16_t>(value);
            Pack10(s, p + (index / 4) * 5);
            break;
        }
        default:
            p[index] = static_cast<uint8_t>(value);
    }
}

size_t LumaRow(const Frame& f, int y) {
    return size_t(y) * size_t(f.geo.stride);
}
size_t ChromaRow(const Frame& f, int r) {
    // Counts from the scanline and not the height, skipping the padding rows below the luma: with
    // height 1080 and scanline 1088, chroma row 0 is buffer row 1088.
    return size_t(f.geo.scanline + r) * size_t(f.geo.stride);
}

}  // namespace

int ChromaSlot(int format, int comp) {
    // Component 0 is Cb and 1 is Cr. NV21 stores Cr first, so the two slots swap there; the other
    // formats keep Cb first.
    return format == kFormatNV21 ? 1 - comp : comp;
}

int GetLuma(const Frame& f, int x, int y) {
    return ReadElem(f, LumaRow(f, y), x);
}
void SetLuma(Frame& f, int x, int y, int value) {
    WriteElem(f, LumaRow(f, y), x, value);
}
int GetChroma(const Frame& f, int c, int r, int comp) {
    // Each pair takes two elements: in NV21 the Cb of pair 3 is element 2 * 3 + 1 = 7.
    return ReadElem(f, ChromaRow(f, r), 2 * c + ChromaSlot(f.geo.format, comp));
}
void SetChroma(Frame& f, int c, int r, int comp, int value) {
    WriteElem(f, ChromaRow(f, r), 2 * c + ChromaSlot(f.geo.format, comp), value);
}

int MaxValue(int format) {
    return Is8bit(format) ? 255 : 1023;
}

void FillBlack(Frame& f) {
    // Limited-range black with neutral chroma; the ten-bit values are the 8-bit ones times four.
    const int y = Is8bit(f.geo.format) ? 16 : 64;
    const int c = Is8bit(f.geo.format) ? 128 : 512;
    const size_t uv = static_cast<size_t>(UvOffset(f.geo));
    const size_t stride = static_cast<size_t>(f.geo.stride);
    // Fill whole rows, padding included: 8-bit bytewise, 16-bit per element, packed per group.
    auto fill = [&](size_t begin, size_t end, int value) {
        uint8_t* p = f.bytes.data();
        if (Is8bit(f.geo.format)) {
            std::memset(p + begin, value, end - begin);
        } else if (f.geo.format == kFormatP010) {
            for (size_t i = begin; i + 1 < end; i += 2) {
                p[i] = static_cast<uint8_t>(value);
                p[i + 1] = static_cast<uint8_t>(value >> 8);
            }
        } else {
            const uint16_t s[4] = {uint16_t(value), uint16_t(value), uint16_t(value),
                                   uint16_t(value)};
            // Packing restarts at each row because groups are aligned to the row start. With a
            // stride of 2408, 481 groups fill 2405 bytes and the last three keep their old
            // contents.
            for (size_t row = begin; row < end; row += stride) {
                size_t i = row;
                for (; i + 5 <= row + stride; i += 5) Pack10(s, p + i);
            }
        }
    };
    fill(0, uv, y);
    // The end is cut to whole rows because the packed loop writes a full stride from each row
    // start; with an even scanline nothing is lost. The stride must not be zero here.
    fill(uv, f.bytes.size() / stride * stride, c);
}

}  // namespace tool
