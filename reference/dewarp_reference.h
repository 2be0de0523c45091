// Plain C++ models of the dewarp kernels, one function per kernel: the kernel's buffers in the
// kernel's order, then the dewarp record as the launchers bind it (without the grid steps xfStep
// and yfStep, which the kernels do not read). Each runs every work item of the launchers' range
// (uWidth / 4, uHeight) exactly as the kernel does: the same float operations in the same order
// (this library is built without floating-point contraction), the same clamping, the same elements
// read and written. Output elements that no work item writes are left as they are.
//
// Buffers are counted in elements of the sample type (uint8_t or uint16_t), like the kernels'
// strides and offsets. The mesh is BlockNumX * BlockNumY X values followed by as many Y values.
#pragma once

#include <cstdint>

#include "VERUZLib/DewarpLaunch.h"
#include "reference/half_sampler.h"

namespace veruz::reference {

// Source walk of one work item: position of its first pixel (unclamped) and step per pixel.
struct DewarpWalk {
    float firstX, firstY;
    float stepX, stepY;
};

// Block set-up shared by all dewarp kernels for the work item whose first pixel is (x, y).
DewarpWalk DewarpBlockWalk(const float* srcCoordinates, int x, int y, int uWidth, int uHeight,
                           int BlockNumX, int BlockNumY);

// The four source positions of a buffer-kernel work item (px[k], py[k]): the walk steps on from
// the unclamped position and each position is clamped to the frame on its own.
void DewarpClampedPositions(const float* srcCoordinates, int x, int y, int uWidth, int uHeight,
                            int BlockNumX, int BlockNumY, float px[4], float py[4]);

// The exact source position, in input pixels, that a kernel samples for grid pixel (x, y) (the
// output pixel (x - CropOffsetX, y - CropOffsetY)), with the same float operations as the kernels.
// Defined for every grid pixel, whether or not a launch writes it (work items of four whole pixels
// inside the region, see the kernels).
struct SourcePosition {
    float x, y;
};
// Buffer kernels (every 8-bit, 16-bit and two-buffer variant, wide ones included): clamped to
// [0, uWidth - 1] x [0, uHeight - 1]; luma is interpolated there, chroma taken from the pair at
// the position of pixel 0 or 2 of the work item.
SourcePosition DewarpBufferSource(const float* srcCoordinates, int x, int y, int uWidth,
                                  int uHeight, int BlockNumX, int BlockNumY);
// Image kernels: unclamped (the sampler clamps to the edge), before normalisation.
SourcePosition DewarpImageSource(const float* srcCoordinates, int x, int y, int uWidth, int uHeight,
                                 int BlockNumX, int BlockNumY);

void dewarp_filter_8bit_ION(const uint8_t* srcImg, const float* srcCoordinates, uint8_t* dstImg,
                            const DewarpLaunch& launch);

void dewarp_filter_16bit_ION(const uint16_t* srcImg, const float* srcCoordinates, uint16_t* dstImg,
                             const DewarpLaunch& launch);

// Separate luma and chroma planes (the chroma offsets are not used). Right and lower neighbours
// of a position on the last column or row are read from that column or row (their weight is 0),
// so planes need no slack.
void dewarp_filter_SamsungION(const uint8_t* srcImg, const uint8_t* srcImgUV,
                              const float* srcCoordinates, uint8_t* dstImg, uint8_t* dstImgUV,
                              const DewarpLaunch& launch);

// Image kernels: luma and chroma read through the half-precision linear sampler model. The
// output's chroma offset is geometry.uvOut; the input stride and offset are not used.
void dewarp_filterV1(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                     const float* srcCoordinates, uint8_t* dstImg, const DewarpLaunch& launch);

void dewarp_filter_16bitV1(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                           const float* srcCoordinates, uint16_t* dstImg,
                           const DewarpLaunch& launch);

// The portable model of the image kernels: for every element the kernel writes, the interval
// that any sampler meeting LinearSampleBounds' rules gives (elements not written keep {0, 0}).
void DewarpFilterV1Bounds(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                          const float* srcCoordinates, SampleBounds* dstImg,
                          const DewarpLaunch& launch);

void DewarpFilter16bitV1Bounds(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                               const float* srcCoordinates, SampleBounds* dstImg,
                               const DewarpLaunch& launch);

}  // namespace veruz::reference
