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

/* Bilinear sample of an 8-bit plane with row pitch `stride` at (u, v). The caller keeps (u, v)
   non-negative and at least one sample inside the last row and column. */
float wf_bilinear_u8(__global const uchar* p, int stride, float u, float v)
{
    int ui = (int)u;
    int vi = (int)v;
    float fu = u - (float)ui;
    float fv = v - (float)vi;
    int z00 = p[ui + vi * stride];
    int z01 = p[ui + 1 + vi * stride];
    int z10 = p[ui + (vi + 1) * stride];
    int z11 = p[ui + 1 + (vi + 1) * stride];
    float t0 = fv * (float)(z10 - z00) + (float)z00;
    float t1 = fv * (float)(z11 - z01) + (float)z01;
    return fu * (t1 - t0) + t0;
}

/* The same for a 16-bit plane. */
float wf_bilinear_u16(__global const ushort* p, int stride, float u, float v)
{
    int ui = (int)u;
    int vi = (int)v;
    float fu = u - (float)ui;
    float fv = v - (float)vi;
    int z00 = p[ui + vi * stride];
    int z01 = p[ui + 1 + vi * stride];
    int z10 = p[ui + (vi + 1) * stride];
    int z11 = p[ui + 1 + (vi + 1) * stride];
    float t0 = fv * (float)(z10 - z00) + (float)z00;
    float t1 = fv * (float)(z11 - z01) + (float)z01;
    return fu * (t1 - t0) + t0;
}

/* Left weight out of 256 at a right-frame position: the mask is sampled bilinearly at that
   position scaled to the mask size; mask 0 gives 256 (left only), 255 gives leftWeight. */
int wf_weight(__global const uchar* maskImg, int maskStride, float maskScalex, float maskScaley,
              float xr, float yr, int leftWeight)
{
    float fMask = wf_bilinear_u8(maskImg, maskStride, xr / maskScalex, yr / maskScaley);
    return (int)(256.0f - fMask * (float)(256 - leftWeight) / 255.0f);
}

/* Chroma blend in integers, rounded: left weight w out of 256. */
int wf_mix(int left, int right, int w)
{
    return (left * w + (256 - w) * right + 128) >> 8;
}

/* A position inside the bilinear range of a uWidth x uHeight plane. */
int wf_inside(float u, float v, int uWidth, int uHeight)
{
    return u >= 0.0f && u <= (float)(uWidth - 2) && v >= 0.0f && v <= (float)(uHeight - 2);
}

/* A position within the nearest-sample margin of a uWidth x uHeight plane. */
int wf_in_margin(float u, float v, int uWidth, int uHeight)
{
    return u >= -0.01f && u <= (float)uWidth - 0.99f && v >= -0.01f && v <= (float)uHeight - 0.99f;
}

/* Warp fusion of 8-bit frames: each work-item writes the 2x2 luma block at (2 gx, 2 gy) and its
   chroma pair. Both inputs are sampled through their own affine transform; where both hold the
   pixel the samples are blended by the mask weight, otherwise the left sample, the nearest right
   sample or the left frame's clamped edge is taken. */
__kernel void warpfusion_8bit_ION(__global const uchar* leftImg, __global const uchar* rightImg,
                                  __global uchar* resImg, int uWidth, int uHeight, int uInStride,
                                  int uOutStride, float aLeft00, float aLeft01, float aLeft10,
                                  float aLeft11, float bLeft0, float bLeft1, float aRight00,
                                  float aRight01, float aRight10, float aRight11, float bRight0,
                                  float bRight1, int leftWeight, float startx_l, float starty_l,
                                  float startx_r, float starty_r, int uvInOffset, int uvOutOffset,
                                  __global const uchar* maskImg, int maskWidth, int maskHeight,
                                  int maskStride)
{
    int gx = (int)get_global_id(0);
    int gy = (int)get_global_id(1);
    float maskScalex = (float)(uWidth - 1) / (float)(maskWidth - 1);
    float maskScaley = (float)(uHeight - 1) / (float)(maskHeight - 1);

    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            int x = 2 * gx + i;
            int y = 2 * gy + j;
            float X = (float)x;
            float Y = (float)y;
            float xl = aLeft00 * (X - startx_l) + aLeft01 * (Y - starty_l) + bLeft0;
            float yl = aLeft10 * (X - startx_l) + aLeft11 * (Y - starty_l) + bLeft1;
            float xr = aRight00 * (X - startx_r) + aRight01 * (Y - starty_r) + bRight0;
            float yr = aRight10 * (X - startx_r) + aRight11 * (Y - starty_r) + bRight1;
            int chroma = (i == 0 && j == 0);
            int ro = uvOutOffset + x + (y >> 1) * uOutStride;
            int xli, yli, xri, yri;

            if (wf_inside(xl, yl, uWidth, uHeight)) {
                xli = (int)xl;
                yli = (int)yl;
                float fLeft = wf_bilinear_u8(leftImg, uInStride, xl, yl);
                int li = uvInOffset + 2 * (xli >> 1) + (yli >> 1) * uInStride;
                if (wf_inside(xr, yr, uWidth, uHeight)) {
                    xri = (int)xr;
                    yri = (int)yr;
                    float fRight = wf_bilinear_u8(rightImg, uInStride, xr, yr);
                    int w = wf_weight(maskImg, maskStride, maskScalex, maskScaley, xr, yr,
                                      leftWeight);
                    resImg[x + y * uOutStride] =
                        (uchar)(((int)(fLeft * (float)w + (float)(256 - w) * fRight) + 128) >> 8);
                    if (chroma) {
                        int ri = uvInOffset + 2 * (xri >> 1) + (yri >> 1) * uInStride;
                        resImg[ro] = (uchar)wf_mix(leftImg[li], rightImg[ri], w);
                        resImg[ro + 1] = (uchar)wf_mix(leftImg[li + 1], rightImg[ri + 1], w);
                    }
                } else {
                    resImg[x + y * uOutStride] = (uchar)fLeft;
                    if (chroma) {
                        resImg[ro] = leftImg[li];
                        resImg[ro + 1] = leftImg[li + 1];
                    }
                }
            } else if (wf_in_margin(xr, yr, uWidth, uHeight)) {
                xri = clamp((int)xr, 0, uWidth - 1);
                yri = clamp((int)yr, 0, uHeight - 1);
                resImg[x + y * uOutStride] = rightImg[xri + yri * uInStride];
                if (chroma) {
                    int ri = uvInOffset + 2 * (xri >> 1) + (yri >> 1) * uInStride;
                    resImg[ro] = rightImg[ri];
                    resImg[ro + 1] = rightImg[ri + 1];
                }
            } else {
                /* Saturating conversion: a far-off or NaN position still lands on the edge. */
                xli = clamp(convert_int_sat(xl), 0, uWidth - 1);
                yli = clamp(convert_int_sat(yl), 0, uHeight - 1);
                resImg[x + y * uOutStride] = leftImg[xli + yli * uInStride];
                if (chroma) {
                    int li = uvInOffset + 2 * (xli >> 1) + (yli >> 1) * uInStride;
                    resImg[ro] = leftImg[li];
                    resImg[ro + 1] = leftImg[li + 1];
                }
            }
        }
    }
}

/* Four 10-bit samples from one five-byte group (a 40-bit little-endian number, sample k in bits
   10k .. 10k + 9); the upper six bits of each 16-bit element are zero. */
void packed10_unpack_group(__global const uchar* src, __global ushort* dst)
{
    int b0 = src[0];
    int b1 = src[1];
    int b2 = src[2];
    int b3 = src[3];
    int b4 = src[4];
    dst[0] = (ushort)(b0 | ((b1 & 0x03) << 8));
    dst[1] = (ushort)((b1 >> 2) | ((b2 & 0x0F) << 6));
    dst[2] = (ushort)((b2 >> 4) | ((b3 & 0x3F) << 4));
    dst[3] = (ushort)((b3 >> 6) | (b4 << 2));
}

/* Four 16-bit elements into one five-byte group; bits 10 .. 15 of each element are dropped. */
void packed10_pack_group(__global const ushort* src, __global uchar* dst)
{
    int s0 = src[0] & 0x3FF;
    int s1 = src[1] & 0x3FF;
    int s2 = src[2] & 0x3FF;
    int s3 = src[3] & 0x3FF;
    dst[0] = (uchar)(s0 & 0xFF);
    dst[1] = (uchar)(((s1 & 0x3F) << 2) | (s0 >> 8));
    dst[2] = (uchar)(((s2 & 0x0F) << 4) | (s1 >> 6));
    dst[3] = (uchar)(((s3 & 0x03) << 6) | (s2 >> 4));
    dst[4] = (uchar)(s3 >> 2);
}

/* Unpacks packed 10-bit frames into 16-bit samples: each work-item converts the group at packed
   byte column 5 g0 of luma rows 2 g1 and 2 g1 + 1 and of chroma row g1. 16-bit rows are uWidth
   elements; the 16-bit chroma plane starts at element uOutStride * uHeight / 2. */
__kernel void parsepacked10data(__global uchar* srcImg, __global ushort* resImg, int uWidth,
                                int uHeight, int uInStride, int uOutStride)
{
    int x = 5 * (int)get_global_id(0);
    int y = 2 * (int)get_global_id(1);
    int s = y * uInStride + x;
    int t = x * 4 / 5 + y * uWidth;
    packed10_unpack_group(srcImg + s, resImg + t);
    packed10_unpack_group(srcImg + s + uInStride, resImg + t + uWidth);
    s = (y / 2 + uHeight) * uInStride + x;
    t = x * 4 / 5 + (y / 2) * uWidth + (uOutStride * uHeight) / 2;
    packed10_unpack_group(srcImg + s, resImg + t);
}

/* Packs 16-bit samples back into packed 10-bit frames: the same groups as parsepacked10data. */
__kernel void savepacked10data(__global uchar* srcImg, __global ushort* resImg, int uWidth,
                               int uHeight, int uInStride, int uOutStride)
{
    int x = 5 * (int)get_global_id(0);
    int y = 2 * (int)get_global_id(1);
    int s = y * uInStride + x;
    int t = x * 4 / 5 + y * uWidth;
    packed10_pack_group(resImg + t, srcImg + s);
    packed10_pack_group(resImg + t + uWidth, srcImg + s + uInStride);
    s = (y / 2 + uHeight) * uInStride + x;
    t = x * 4 / 5 + (y / 2) * uWidth + (uOutStride * uHeight) / 2;
    packed10_pack_group(resImg + t, srcImg + s);
}

/* Warp fusion of 16-bit frames: as warpfusion_8bit_ION, with the luma blend truncated instead of
   rounded and blocks outside uWidth x uHeight skipped. */
__kernel void warpfusion_16bit_ION(__global const ushort* leftImg, __global const ushort* rightImg,
                                   __global ushort* resImg, int uWidth, int uHeight, int uInStride,
                                   int uOutStride, float aLeft00, float aLeft01, float aLeft10,
                                   float aLeft11, float bLeft0, float bLeft1, float aRight00,
                                   float aRight01, float aRight10, float aRight11, float bRight0,
                                   float bRight1, int leftWeight, float startx_l, float starty_l,
                                   float startx_r, float starty_r, int uvInOffset,
                                   int uvOutOffset, __global const uchar* maskImg, int maskWidth,
                                   int maskHeight, int maskStride)
{
    int gx = (int)get_global_id(0);
    int gy = (int)get_global_id(1);
    float maskScalex = (float)(uWidth - 1) / (float)(maskWidth - 1);
    float maskScaley = (float)(uHeight - 1) / (float)(maskHeight - 1);
    if (2 * gx >= uWidth || 2 * gy >= uHeight)
        return;

    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            int x = 2 * gx + i;
            int y = 2 * gy + j;
            float X = (float)x;
            float Y = (float)y;
            float xl = aLeft00 * (X - startx_l) + aLeft01 * (Y - starty_l) + bLeft0;
            float yl = aLeft10 * (X - startx_l) + aLeft11 * (Y - starty_l) + bLeft1;
            float xr = aRight00 * (X - startx_r) + aRight01 * (Y - starty_r) + bRight0;
            float yr = aRight10 * (X - startx_r) + aRight11 * (Y - starty_r) + bRight1;
            int chroma = (i == 0 && j == 0);
            int ro = uvOutOffset + x + (y >> 1) * uOutStride;
            int xli, yli, xri, yri;

            if (wf_inside(xl, yl, uWidth, uHeight)) {
                xli = (int)xl;
                yli = (int)yl;
                float fLeft = wf_bilinear_u16(leftImg, uInStride, xl, yl);
                int li = uvInOffset + 2 * (xli >> 1) + (yli >> 1) * uInStride;
                if (wf_inside(xr, yr, uWidth, uHeight)) {
                    xri = (int)xr;
                    yri = (int)yr;
                    float fRight = wf_bilinear_u16(rightImg, uInStride, xr, yr);
                    int w = wf_weight(maskImg, maskStride, maskScalex, maskScaley, xr, yr,
                                      leftWeight);
                    resImg[x + y * uOutStride] =
                        (ushort)((int)(fLeft * (float)w + (float)(256 - w) * fRight) >> 8);
                    if (chroma) {
                        int ri = uvInOffset + 2 * (xri >> 1) + (yri >> 1) * uInStride;
                        resImg[ro] = (ushort)wf_mix(leftImg[li], rightImg[ri], w);
                        resImg[ro + 1] = (ushort)wf_mix(leftImg[li + 1], rightImg[ri + 1], w);
                    }
                } else {
                    resImg[x + y * uOutStride] = (ushort)fLeft;
                    if (chroma) {
                        resImg[ro] = leftImg[li];
                        resImg[ro + 1] = leftImg[li + 1];
                    }
                }
            } else if (wf_in_margin(xr, yr, uWidth, uHeight)) {
                xri = clamp((int)xr, 0, uWidth - 1);
                yri = clamp((int)yr, 0, uHeight - 1);
                resImg[x + y * uOutStride] = rightImg[xri + yri * uInStride];
                if (chroma) {
                    int ri = uvInOffset + 2 * (xri >> 1) + (yri >> 1) * uInStride;
                    resImg[ro] = rightImg[ri];
                    resImg[ro + 1] = rightImg[ri + 1];
                }
            } else {
                /* Saturating conversion: a far-off or NaN position still lands on the edge. */
                xli = clamp(convert_int_sat(xl), 0, uWidth - 1);
                yli = clamp(convert_int_sat(yl), 0, uHeight - 1);
                resImg[x + y * uOutStride] = leftImg[xli + yli * uInStride];
                if (chroma) {
                    int li = uvInOffset + 2 * (xli >> 1) + (yli >> 1) * uInStride;
                    resImg[ro] = leftImg[li];
                    resImg[ro + 1] = leftImg[li + 1];
                }
            }
        }
    }
}
