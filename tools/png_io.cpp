/*
 * Converts between packed 8-bit pixels and PNG bytes with libpng's simplified API. Both decoders
 * go through Decode, which checks the size in the header before it allocates pixels. Failures
 * return false with libpng's message or the refused size in error.
 */
#include "tools/png_io.h"

#include <png.h>

#include <cstring>

#include "tools/raw_io.h"

namespace tool {

bool EncodePng(const RgbImage& img, std::vector<uint8_t>& out, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // A null buffer makes this call report the size needed; the second call writes the bytes and
    // sets size to the count used. Row stride 0 means rows without padding.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.rgb.data(), 0, nullptr)) {
        error = std::string("PNG encoding failed: ") + image.message;
        return false;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.rgb.data(), 0, nullptr)) {
        error = std::string("PNG encoding failed: ") + image.message;
        return false;
    }
    out.resize(size);
    return true;
}

// The && leaves the target file untouched when encoding fails.
bool WritePng(const std::string& path, const RgbImage& img, std::string& error) {
    std::vector<uint8_t> bytes;
    return EncodePng(img, bytes, error) && WriteFileAtomic(path, bytes, error);
}

namespace {

bool Decode(const uint8_t* data, size_t size, png_uint_32 format, int channels, int& width,
            int& height, std::vector<uint8_t>& pixels, std::string& error, uint64_t maxPixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        error = std::string("not a readable PNG: ") + image.message;
        return false;
    }
    // The product is taken in 64 bits: 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and
    // pass the limit.
    if (image.width == 0 || image.height == 0 || image.width > 65536 || image.height > 65536 ||
        uint64_t{image.width} * image.height > maxPixels) {
        // A successful begin holds decoder state that must be released on each way out before
        // finish_read.
        png_image_free(&image);
        error = "PNG size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " is out of range (at most " + std::to_string(maxPixels) + " pixels)";
        return false;
    }
    // Set after the header is read, because begin_read stores the file's own format here;
    // finish_read then converts to this one.
    image.format = format;
    pixels.resize(size_t(image.width) * size_t(image.height) * size_t(channels));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = std::string("PNG decoding failed: ") + image.message;
        png_image_free(&image);
        return false;
    }
    // The dimensions are stored on success alone, but pixels may already have been resized when
    // decoding fails.
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

}  // namespace

bool DecodePngGrey(const uint8_t* data, size_t size, GreyImage& out, std::string& error,
                   uint64_t maxPixels) {
    return Decode(data, size, PNG_FORMAT_GRAY, 1, out.width, out.height, out.pixels, error,
                  maxPixels);
}

bool DecodePngRgb(const uint8_t* data, size_t size, RgbImage& out, std::string& error,
                  uint64_t maxPixels) {
    return Decode(data, size, PNG_FORMAT_RGB, 3, out.width, out.height, out.rgb, error, maxPixels);
}

}  // namespace tool
