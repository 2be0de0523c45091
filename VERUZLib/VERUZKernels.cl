#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#pragma OPENCL FP_CONTRACT OFF

/* ---- dewarp kernels: dewarp_filterV1, dewarp_filter_16bitV1, dewarp_filter_SamsungION,
        dewarp_filter_8bit_ION, dewarp_filter_16bit_ION (in this order, above Dummy_Kernel) ---- */

/* Work item (g0, g1) covers grid pixels x = 4*g0 .. 4*g0+3 on row y = g1. All four pixels use the
   mesh block of the first one: dewarp_block_walk() returns that pixel's source position (bilinear
   blend of the block's four node positions, unclamped) and the source step per pixel along the
   row. The operation order is fixed (contraction is off) so every device rounds alike. */
void dewarp_block_walk(__global const float* srcCoordinates, int x, int y, int uWidth,
                       int uHeight, int BlockNumX, int BlockNumY, float2* first, float2* step)
{
    float blocksizex = uWidth * 1.0 / (BlockNumX - 1);
    float blocksizey = uHeight * 1.0 / (BlockNumY - 1);
    int xblocknum = (int)(x / blocksizex);
    int yblocknum = (int)(y / blocksizey);
    float topleftx = xblocknum * blocksizex;
    float toplefty = yblocknum * blocksizey;

    int planeSize = BlockNumX * BlockNumY;
    int index0 = BlockNumX * yblocknum + xblocknum;
    int index1 = index0 + BlockNumX;
    int indey0 = index0 + planeSize;
    int indey1 = index1 + planeSize;

    float2 iCoord_TOP_LEFT_2 = (float2)(topleftx - srcCoordinates[index0],
                                        toplefty - srcCoordinates[indey0]);
    float2 iCoord_TOP_RIGHT_2 = (float2)(topleftx + blocksizex - srcCoordinates[index0 + 1],
                                         toplefty - srcCoordinates[indey0 + 1]);
    float2 iCoord_BOT_LEFT2 = (float2)(topleftx - srcCoordinates[index1],
                                       toplefty + blocksizey - srcCoordinates[indey1]);
    float2 iCoord_BOT_RIGHT2 = (float2)(topleftx + blocksizex - srcCoordinates[index1 + 1],
                                        toplefty + blocksizey - srcCoordinates[indey1 + 1]);

    float fdetalMovex = 1.0f / blocksizex;
    float fdetalMovey = 1.0f / blocksizey;
    float offx = x - topleftx;
    float offy = y - toplefty;

    float xStart = (iCoord_BOT_LEFT2.x - iCoord_TOP_LEFT_2.x) * offy * fdetalMovey + iCoord_TOP_LEFT_2.x;
    float xEnd = (iCoord_BOT_RIGHT2.x - iCoord_TOP_RIGHT_2.x) * offy * fdetalMovey + iCoord_TOP_RIGHT_2.x;
    float detalx = (xEnd - xStart) * fdetalMovex;
    float yStart = (iCoord_BOT_LEFT2.y - iCoord_TOP_LEFT_2.y) * offy * fdetalMovey + iCoord_TOP_LEFT_2.y;
    float yEnd = (iCoord_BOT_RIGHT2.y - iCoord_TOP_RIGHT_2.y) * offy * fdetalMovey + iCoord_TOP_RIGHT_2.y;
    float detaly = (yEnd - yStart) * fdetalMovex;

    *first = (float2)(xStart + offx * detalx, yStart + offx * detaly);
    *step = (float2)(detalx, detaly);
}

/* The four source positions of a buffer-kernel work item, each clamped to the frame; every step
   starts from the previous clamped position. */
void dewarp_clamped_positions(__global const float* srcCoordinates, int x, int y, int uWidth,
                              int uHeight, int BlockNumX, int BlockNumY, float2* p)
{
    float2 first, step;
    dewarp_block_walk(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &first, &step);
    float limitx = (float)(uWidth - 1);
    float limity = (float)(uHeight - 1);
    p[0] = (float2)(fmin(fmax(first.x, 0.0f), limitx), fmin(fmax(first.y, 0.0f), limity));
    for (int k = 1; k < 4; k++) {
        p[k] = (float2)(fmin(fmax(p[k - 1].x + step.x, 0.0f), limitx),
                        fmin(fmax(p[k - 1].y + step.y, 0.0f), limity));
    }
}

/* Bilinear blend of four integer samples; the caller truncates the result. */
float dewarp_bilinear(int Z00, int Z01, int Z10, int Z11, float fx, float fy)
{
    float temp0 = fy * (Z10 - Z00) + Z00;
    float temp1 = fy * (Z11 - Z01) + Z01;
    return fx * (temp1 - temp0) + temp0;
}

/* Input chroma pair (element index) nearest to a clamped source position. */
int dewarp_chroma_source(float2 p, int uInStride)
{
    return (((int)p.y) >> 1) * uInStride + ((((int)p.x) >> 1) << 1);
}

__kernel void dewarp_filterV1(__read_only image2d_t srcLumaImg, __read_only image2d_t srcUVImg,
                              __global const float* srcCoordinates, __global uchar* dstImg,
                              int uvOffset, int uOutStride, int uWidth, int uHeight,
                              int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                              int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY,
                              int UVExChangeFlag)
{
    const sampler_t sampler_l = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (x < ROI_LEFT || x >= ROI_RIGHT - 3 || y < ROI_TOP || y >= ROI_BOT) return;

    float2 pos, step;
    dewarp_block_walk(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &pos, &step);
    float widthNormalizationFactor = 1.0 / uWidth;
    float heightNormalizationFactor = 1.0 / uHeight;
    float2 normalization = (float2)(widthNormalizationFactor, heightNormalizationFactor);

    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    int lumaIndex = oy * uOutStride + ox;
    float2 n[4];
    for (int k = 0; k < 4; k++) {
        n[k] = pos * normalization;
        half4 luma = read_imageh(srcLumaImg, sampler_l, n[k]);
        dstImg[lumaIndex + k] = (uchar)(luma.x * 255.0f + 0.5f);
        pos += step;
    }

    if (oy % 2 == 0) {
        int uvIndex = (oy >> 1) * uOutStride + uvOffset + ox;
        for (int pair = 0; pair < 2; pair++) {
            half4 uv = read_imageh(srcUVImg, sampler_l, n[2 * pair]);
            uchar first = (uchar)(uv.x * 255.0f + 0.5f);
            uchar second = (uchar)(uv.y * 255.0f + 0.5f);
            int i = uvIndex + 2 * pair;
            dstImg[i] = UVExChangeFlag == 0 ? first : second;
            dstImg[i + 1] = UVExChangeFlag == 0 ? second : first;
        }
    }
}

__kernel void dewarp_filter_16bitV1(__read_only image2d_t srcLumaImg, __read_only image2d_t srcUVImg,
                                    __global const float* srcCoordinates, __global ushort* dstImg,
                                    int uvOffset, int uOutStride, int uWidth, int uHeight,
                                    int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                                    int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY)
{
    const sampler_t sampler_l = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (x < ROI_LEFT || x >= ROI_RIGHT - 3 || y < ROI_TOP || y >= ROI_BOT) return;

    float2 pos, step;
    dewarp_block_walk(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &pos, &step);
    float widthNormalizationFactor = 1.0 / uWidth;
    float heightNormalizationFactor = 1.0 / uHeight;
    float2 normalization = (float2)(widthNormalizationFactor, heightNormalizationFactor);

    int ox = max(x - CropOffsetX, 0);
    int oy = max(y - CropOffsetY, 0);
    int lumaIndex = oy * uOutStride + ox;
    float2 n[4];
    for (int k = 0; k < 4; k++) {
        n[k] = pos * normalization;
        half4 luma = read_imageh(srcLumaImg, sampler_l, n[k]);
        dstImg[lumaIndex + k] = (ushort)(luma.x * 65535.0f + 0.5f);
        pos += step;
    }

    if (oy % 2 == 0) {
        int uvIndex = ((oy * uOutStride) >> 1) + uvOffset + ox;
        for (int pair = 0; pair < 2; pair++) {
            half4 uv = read_imageh(srcUVImg, sampler_l, n[2 * pair]);
            int i = uvIndex + 2 * pair;
            dstImg[i] = (ushort)(uv.x * 65535.0f + 0.5f);
            dstImg[i + 1] = (ushort)(uv.y * 65535.0f + 0.5f);
        }
    }
}

/* Luma and chroma in separate buffers. A position on the last column or row has weight 0 on its
   right or lower neighbours, so those are read from the position's own column or row: the same
   result, and no read past the end of a plane that has no slack row. */
__kernel void dewarp_filter_SamsungION(__global const uchar* srcImg, __global const uchar* srcImgUV,
                                       __global const float* srcCoordinates, __global uchar* dstImg,
                                       __global uchar* dstImgUV, float xfStep, float yfStep,
                                       int uWidth, int uHeight, int uInStride, int uOutStride,
                                       int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                                       int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY,
                                       int UVExChangeFlag)
{
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (x < ROI_LEFT || x >= ROI_RIGHT - 3 || y < ROI_TOP || y >= ROI_BOT) return;

    float2 p[4];
    dewarp_clamped_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, p);
    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    int lumaIndex = oy * uOutStride + ox;
    for (int k = 0; k < 4; k++) {
        int xi = (int)p[k].x;
        int yi = (int)p[k].y;
        int base = yi * uInStride + xi;
        int right = xi < uWidth - 1 ? 1 : 0;
        int below = yi < uHeight - 1 ? uInStride : 0;
        float value = dewarp_bilinear(srcImg[base], srcImg[base + right], srcImg[base + below],
                                      srcImg[base + below + right], p[k].x - xi, p[k].y - yi);
        dstImg[lumaIndex + k] = (uchar)value;
    }

    if (oy % 2 == 0) {
        int uvIndex = ((oy * uOutStride) >> 1) + ox;
        for (int pair = 0; pair < 2; pair++) {
            int i = uvIndex + 2 * pair;
            int j = dewarp_chroma_source(p[2 * pair], uInStride);
            dstImgUV[i] = srcImgUV[UVExChangeFlag == 0 ? j : j + 1];
            dstImgUV[i + 1] = srcImgUV[UVExChangeFlag == 0 ? j + 1 : j];
        }
    }
}

__kernel void dewarp_filter_8bit_ION(__global const uchar* srcImg, int uInStride,
                                     __global const float* srcCoordinates, __global uchar* dstImg,
                                     int uvInOffset, int uvOutOffset, float xfStep, float yfStep,
                                     int uWidth, int uHeight, int uOutStride,
                                     int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                                     int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY,
                                     int UVExChangeFlag)
{
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (x < ROI_LEFT || x >= ROI_RIGHT - 3 || y < ROI_TOP || y >= ROI_BOT) return;

    float2 p[4];
    dewarp_clamped_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, p);
    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    int lumaIndex = oy * uOutStride + ox;
    for (int k = 0; k < 4; k++) {
        int xi = (int)p[k].x;
        int yi = (int)p[k].y;
        int base = yi * uInStride + xi;
        float value = dewarp_bilinear(srcImg[base], srcImg[base + 1], srcImg[base + uInStride],
                                      srcImg[base + uInStride + 1], p[k].x - xi, p[k].y - yi);
        dstImg[lumaIndex + k] = (uchar)value;
    }

    if (oy % 2 == 0) {
        int uvIndex = oy * (uOutStride >> 1) + ox + uvOutOffset;
        for (int pair = 0; pair < 2; pair++) {
            int i = uvIndex + 2 * pair;
            int j = dewarp_chroma_source(p[2 * pair], uInStride) + uvInOffset;
            dstImg[i] = srcImg[UVExChangeFlag == 0 ? j : j + 1];
            dstImg[i + 1] = srcImg[UVExChangeFlag == 0 ? j + 1 : j];
        }
    }
}

__kernel void dewarp_filter_16bit_ION(__global const ushort* srcImg, int uInStride,
                                      __global const float* srcCoordinates, __global ushort* dstImg,
                                      int uvInOffset, int uvOutOffset, float xfStep, float yfStep,
                                      int uWidth, int uHeight, int uOutStride,
                                      int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                                      int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY)
{
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (x < ROI_LEFT || x >= ROI_RIGHT - 3 || y < ROI_TOP || y >= ROI_BOT) return;

    float2 p[4];
    dewarp_clamped_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, p);
    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    int lumaIndex = oy * uOutStride + ox;
    for (int k = 0; k < 4; k++) {
        int xi = (int)p[k].x;
        int yi = (int)p[k].y;
        int base = yi * uInStride + xi;
        float value = dewarp_bilinear(srcImg[base], srcImg[base + 1], srcImg[base + uInStride],
                                      srcImg[base + uInStride + 1], p[k].x - xi, p[k].y - yi);
        dstImg[lumaIndex + k] = (ushort)value;
    }

    if (oy % 2 == 0) {
        int uvIndex = ((oy * uOutStride) >> 1) + ox + uvOutOffset;
        for (int pair = 0; pair < 2; pair++) {
            int i = uvIndex + 2 * pair;
            int j = dewarp_chroma_source(p[2 * pair], uInStride) + uvInOffset;
            dstImg[i] = srcImg[j];
            dstImg[i + 1] = srcImg[j + 1];
        }
    }
}

__kernel void Dummy_Kernel() {}

/* ---- warp-fusion and packed-10 kernels: warpfusion_8bit_ION, parsepacked10data,
        savepacked10data, warpfusion_16bit_ION (in this order, below Dummy_Kernel) ---- */
