#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#pragma OPENCL FP_CONTRACT OFF

#define ALWAYS_INLINE inline __attribute__((always_inline))

/* Bilinear samples of a plane of sample type T with row pitch `stride` at (u, v), one lane per
   position. The two neighbours of each row are read with one vload2 and kept side by side: lanes
   2k and 2k + 1 of `top` and `bot` are the left and right neighbours of position k, so one vector
   blend down the columns gives both column values of every position (the integer difference of
   two samples is exact in float, so converting first rounds alike), and the blend across follows.
   The caller keeps (u, v) non-negative and at least one sample inside the last row and column.
   Shared by the dewarp and the warp-fusion kernels. */
#define BILINEAR4(NAME, T, T8)                                                               \
    ALWAYS_INLINE float4 NAME(__global const T* p, int stride, float4 u, float4 v) {         \
        int4 ui = convert_int4(u);                                                           \
        int4 vi = convert_int4(v);                                                           \
        float4 fu = u - convert_float4(ui);                                                  \
        float4 fv = v - convert_float4(vi);                                                  \
        uint4 a = as_uint4(ui + vi * stride);                                                \
        __global const T* below = p + stride;                                                \
        float8 top = convert_float8((T8)(vload2(0, p + a.s0), vload2(0, p + a.s1),           \
                                         vload2(0, p + a.s2), vload2(0, p + a.s3)));         \
        float8 bot = convert_float8((T8)(vload2(0, below + a.s0), vload2(0, below + a.s1),   \
                                         vload2(0, below + a.s2), vload2(0, below + a.s3))); \
        float8 fv2 = (float8)(fv.s0, fv.s0, fv.s1, fv.s1, fv.s2, fv.s2, fv.s3, fv.s3);       \
        float8 t = fv2 * (bot - top) + top;                                                  \
        return fu * (t.odd - t.even) + t.even;                                               \
    }
BILINEAR4(bilinear4_u8, uchar, uchar8)
BILINEAR4(bilinear4_u16, ushort, ushort8)

/* The neighbour pairs at p + a.s0 .. p + a.s7 as one 16-vector, joined pairwise (a tree of
   shuffles rather than a chain). */
#define GATHER_PAIRS8(T4, T8, T16, p, a)                        \
    (T16)((T8)((T4)(vload2(0, p + a.s0), vload2(0, p + a.s1)),  \
               (T4)(vload2(0, p + a.s2), vload2(0, p + a.s3))), \
          (T8)((T4)(vload2(0, p + a.s4), vload2(0, p + a.s5)),  \
               (T4)(vload2(0, p + a.s6), vload2(0, p + a.s7))))

/* BILINEAR4 for eight positions at once (the wide dewarp kernels): the same operations per
   position, on vectors twice as wide. */
#define BILINEAR8(NAME, T, T4, T8, T16)                                                        \
    ALWAYS_INLINE float8 NAME(__global const T* p, int stride, float8 u, float8 v) {           \
        int8 ui = convert_int8(u);                                                             \
        int8 vi = convert_int8(v);                                                             \
        float8 fu = u - convert_float8(ui);                                                    \
        float8 fv = v - convert_float8(vi);                                                    \
        uint8 a = as_uint8(ui + vi * stride);                                                  \
        __global const T* below = p + stride;                                                  \
        float16 top = convert_float16(GATHER_PAIRS8(T4, T8, T16, p, a));                       \
        float16 bot = convert_float16(GATHER_PAIRS8(T4, T8, T16, below, a));                   \
        float16 fv2 = (float16)(fv.s0, fv.s0, fv.s1, fv.s1, fv.s2, fv.s2, fv.s3, fv.s3, fv.s4, \
                                fv.s4, fv.s5, fv.s5, fv.s6, fv.s6, fv.s7, fv.s7);              \
        float16 t = fv2 * (bot - top) + top;                                                   \
        return fu * (t.odd - t.even) + t.even;                                                 \
    }
BILINEAR8(bilinear8_u8, uchar, uchar4, uchar8, uchar16)
BILINEAR8(bilinear8_u16, ushort, ushort4, ushort8, ushort16)

/* ---- dewarp kernels: dewarp_filterV1, dewarp_filter_16bitV1, dewarp_filter_SamsungION,
        dewarp_filter_8bit_ION, dewarp_filter_16bit_ION (in this order, above Dummy_Kernel) ---- */

/* Work item (g0, g1) covers grid pixels x = 4*g0 .. 4*g0+3 on row y = g1. All four pixels use the
   mesh block of the first one: dewarp_block_walk() returns that pixel's source position (bilinear
   blend of the block's four node positions, unclamped) and the source step per pixel along the
   row. The operation order is fixed (contraction is off) so every device rounds alike.
   The corners are worked on as lanes (left x, right x, left y, right y): each vload2 reads a
   node pair of one mesh row, and one vector operation serves both edges and both components. */
ALWAYS_INLINE void dewarp_block_walk(__global const float* srcCoordinates, int x, int y, int uWidth,
                                     int uHeight, int BlockNumX, int BlockNumY, float2* first,
                                     float2* step) {
    float blocksizex = uWidth * 1.0 / (BlockNumX - 1);
    float blocksizey = uHeight * 1.0 / (BlockNumY - 1);
    float fx = (float)x;
    float fy = (float)y;
    int xblocknum = (int)(fx / blocksizex);
    int yblocknum = (int)(fy / blocksizey);
    float topleftx = xblocknum * blocksizex;
    float toplefty = yblocknum * blocksizey;

    int planeSize = BlockNumX * BlockNumY;
    int index0 = BlockNumX * yblocknum + xblocknum;
    int index1 = index0 + BlockNumX;
    __global const float* top = srcCoordinates + index0;
    __global const float* bottom = srcCoordinates + index1;

    float2 gridx = (float2)(topleftx, topleftx + blocksizex);
    float bottomy = toplefty + blocksizey;
    /* TOP_LEFT.x, TOP_RIGHT.x, TOP_LEFT.y, TOP_RIGHT.y, and the same for the bottom corners */
    float4 cornersTop =
        (float4)(gridx, toplefty, toplefty) - (float4)(vload2(0, top), vload2(0, top + planeSize));
    float4 cornersBot = (float4)(gridx, bottomy, bottomy) -
                        (float4)(vload2(0, bottom), vload2(0, bottom + planeSize));

    float fdetalMovex = 1.0f / blocksizex;
    float fdetalMovey = 1.0f / blocksizey;
    float offx = fx - topleftx;
    float offy = fy - toplefty;

    /* xStart, xEnd, yStart, yEnd */
    float4 edges = (cornersBot - cornersTop) * offy * fdetalMovey + cornersTop;
    float2 detal = (edges.odd - edges.even) * fdetalMovex;
    *first = edges.even + offx * detal;
    *step = detal;
}

/* min(max(v, 0), limit) per component, as comparisons and selects: one instruction each on most
   devices. A NaN component becomes 0, as with fmax and fmin; the sign of a zero result may differ
   from fmax's, which no later step can tell apart. */
#define VERUZ_DEFINE_CLAMP(name, T, L)         \
    ALWAYS_INLINE T name(T v, L limit) {       \
        T c = select((T)0.0f, v, v > 0.0f);    \
        return select((T)limit, c, c < limit); \
    }
/* Buffer kernels: x and y of one position, each with its own limit. */
VERUZ_DEFINE_CLAMP(dewarp_clamp, float2, float2)
/* Warp fusion: four or eight positions along one axis. */
VERUZ_DEFINE_CLAMP(wf_clamp4, float4, float)
VERUZ_DEFINE_CLAMP(wf_clamp8, float8, float)

/* The four source positions of a buffer-kernel work item: the walk steps on from the unclamped
   position (U(k+1) = U(k) + step) and each position is clamped to the frame on its own, so a walk
   that enters the frame from outside samples where the mesh says and the edge is replicated
   outward. Returned as x and y components, one lane per pixel. */
ALWAYS_INLINE void dewarp_clamped_positions(__global const float* srcCoordinates, int x, int y,
                                            int uWidth, int uHeight, int BlockNumX, int BlockNumY,
                                            float4* px, float4* py) {
    float2 first, step;
    dewarp_block_walk(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &first, &step);
    float2 limit = (float2)((float)(uWidth - 1), (float)(uHeight - 1));
    float2 u1 = first + step;
    float2 u2 = u1 + step;
    float2 p0 = dewarp_clamp(first, limit);
    float2 p1 = dewarp_clamp(u1, limit);
    float2 p2 = dewarp_clamp(u2, limit);
    float2 p3 = dewarp_clamp(u2 + step, limit);
    float4 p01 = (float4)(p0, p1);
    float4 p23 = (float4)(p2, p3);
    *px = (float4)(p01.even, p23.even);
    *py = (float4)(p01.odd, p23.odd);
}

/* Element index of the input chroma pair nearest to each clamped source position (lanes). */
ALWAYS_INLINE int4 dewarp_chroma_at(float4 px, float4 py, int uInStride) {
    return (convert_int4(py) >> 1) * uInStride + (convert_int4(px) & ~1);
}

/* The two chroma pairs of a work item, from positions 0 and 2, at element offset `at`. */
#define DEWARP_CHROMA_PAIRS(NAME, T, T4)                                              \
    ALWAYS_INLINE T4 NAME(__global const T* p, int uInStride, float4 px, float4 py) { \
        int4 at = dewarp_chroma_at(px, py, uInStride);                                \
        return (T4)(vload2(0, p + at.s0), vload2(0, p + at.s2));                      \
    }
DEWARP_CHROMA_PAIRS(dewarp_chroma_pairs_u8, uchar, uchar4)
DEWARP_CHROMA_PAIRS(dewarp_chroma_pairs_u16, ushort, ushort4)

/* The pairs in order (flag 0) or with the two components of each pair swapped. */
ALWAYS_INLINE uchar4 dewarp_chroma_order(uchar4 pairs, int UVExChangeFlag) {
    return UVExChangeFlag == 0 ? pairs : pairs.yxwz;
}

/* Bilinear luma at a clamped position of a plane without slack: on the last column or row the
   right or lower neighbour (weight 0) is read from the position's own column or row. */
ALWAYS_INLINE uchar dewarp_luma_edge(__global const uchar* srcImg, int uInStride, int uWidth,
                                     int uHeight, float px, float py) {
    int xi = (int)px;
    int yi = (int)py;
    int base = yi * uInStride + xi;
    int right = xi < uWidth - 1 ? 1 : 0;
    int below = yi < uHeight - 1 ? uInStride : 0;
    int Z00 = srcImg[base], Z01 = srcImg[base + right];
    int Z10 = srcImg[base + below], Z11 = srcImg[base + below + right];
    float fx = px - xi;
    float fy = py - yi;
    float temp0 = fy * (Z10 - Z00) + Z00;
    float temp1 = fy * (Z11 - Z01) + Z01;
    return (uchar)(fx * (temp1 - temp0) + temp0);
}

/* The image kernels' four positions, scaled to normalised coordinates (unclamped: the sampler
   clamps to the edge). */
ALWAYS_INLINE void dewarp_image_positions(__global const float* srcCoordinates, int x, int y,
                                          int uWidth, int uHeight, int BlockNumX, int BlockNumY,
                                          float2 n[4]) {
    float2 pos, step;
    dewarp_block_walk(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &pos, &step);
    float widthNormalizationFactor = 1.0 / uWidth;
    float heightNormalizationFactor = 1.0 / uHeight;
    float2 normalization = (float2)(widthNormalizationFactor, heightNormalizationFactor);
    for (int k = 0; k < 4; k++) {
        n[k] = pos * normalization;
        pos += step;
    }
}

/* Region test shared by every dewarp kernel: all four pixels inside the region of interest. */
ALWAYS_INLINE bool dewarp_in_region(int x, int y, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP,
                                    int ROI_BOT) {
    return x >= ROI_LEFT && x < ROI_RIGHT - 3 && y >= ROI_TOP && y < ROI_BOT;
}

__kernel void dewarp_filterV1(__read_only image2d_t srcLumaImg, __read_only image2d_t srcUVImg,
                              __global const float* srcCoordinates, __global uchar* dstImg,
                              int uvOffset, int uOutStride, int uWidth, int uHeight, int ROI_LEFT,
                              int ROI_RIGHT, int ROI_TOP, int ROI_BOT, int BlockNumX, int BlockNumY,
                              int CropOffsetX, int CropOffsetY, int UVExChangeFlag) {
    const sampler_t sampler_l =
        CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (!dewarp_in_region(x, y, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT)) return;

    float2 n[4];
    dewarp_image_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, n);
    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    int lumaIndex = oy * uOutStride + ox;
    for (int k = 0; k < 4; k++) {
        half4 luma = read_imageh(srcLumaImg, sampler_l, n[k]);
        dstImg[lumaIndex + k] = (uchar)(luma.x * 255.0f + 0.5f);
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

__kernel void dewarp_filter_16bitV1(__read_only image2d_t srcLumaImg,
                                    __read_only image2d_t srcUVImg,
                                    __global const float* srcCoordinates, __global ushort* dstImg,
                                    int uvOffset, int uOutStride, int uWidth, int uHeight,
                                    int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                                    int BlockNumX, int BlockNumY, int CropOffsetX,
                                    int CropOffsetY) {
    const sampler_t sampler_l =
        CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (!dewarp_in_region(x, y, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT)) return;

    float2 n[4];
    dewarp_image_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, n);
    int ox = max(x - CropOffsetX, 0);
    int oy = max(y - CropOffsetY, 0);
    int lumaIndex = oy * uOutStride + ox;
    for (int k = 0; k < 4; k++) {
        half4 luma = read_imageh(srcLumaImg, sampler_l, n[k]);
        dstImg[lumaIndex + k] = (ushort)(luma.x * 65535.0f + 0.5f);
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
                                       int BlockNumX, int BlockNumY, int CropOffsetX,
                                       int CropOffsetY, int UVExChangeFlag) {
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (!dewarp_in_region(x, y, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT)) return;

    float4 px, py;
    dewarp_clamped_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &px, &py);
    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    uchar4 luma = (uchar4)(dewarp_luma_edge(srcImg, uInStride, uWidth, uHeight, px.s0, py.s0),
                           dewarp_luma_edge(srcImg, uInStride, uWidth, uHeight, px.s1, py.s1),
                           dewarp_luma_edge(srcImg, uInStride, uWidth, uHeight, px.s2, py.s2),
                           dewarp_luma_edge(srcImg, uInStride, uWidth, uHeight, px.s3, py.s3));
    vstore4(luma, 0, dstImg + oy * uOutStride + ox);

    if (oy % 2 == 0) {
        uchar4 uv = dewarp_chroma_pairs_u8(srcImgUV, uInStride, px, py);
        vstore4(dewarp_chroma_order(uv, UVExChangeFlag), 0,
                dstImgUV + ((oy * uOutStride) >> 1) + ox);
    }
}

__kernel void dewarp_filter_8bit_ION(__global const uchar* srcImg, int uInStride,
                                     __global const float* srcCoordinates, __global uchar* dstImg,
                                     int uvInOffset, int uvOutOffset, float xfStep, float yfStep,
                                     int uWidth, int uHeight, int uOutStride, int ROI_LEFT,
                                     int ROI_RIGHT, int ROI_TOP, int ROI_BOT, int BlockNumX,
                                     int BlockNumY, int CropOffsetX, int CropOffsetY,
                                     int UVExChangeFlag) {
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (!dewarp_in_region(x, y, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT)) return;

    float4 px, py;
    dewarp_clamped_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &px, &py);
    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    float4 luma = bilinear4_u8(srcImg, uInStride, px, py);
    vstore4(convert_uchar4(luma), 0, dstImg + oy * uOutStride + ox);

    if (oy % 2 == 0) {
        uchar4 uv = dewarp_chroma_pairs_u8(srcImg + uvInOffset, uInStride, px, py);
        vstore4(dewarp_chroma_order(uv, UVExChangeFlag), 0,
                dstImg + oy * (uOutStride >> 1) + ox + uvOutOffset);
    }
}

__kernel void dewarp_filter_16bit_ION(__global const ushort* srcImg, int uInStride,
                                      __global const float* srcCoordinates, __global ushort* dstImg,
                                      int uvInOffset, int uvOutOffset, float xfStep, float yfStep,
                                      int uWidth, int uHeight, int uOutStride, int ROI_LEFT,
                                      int ROI_RIGHT, int ROI_TOP, int ROI_BOT, int BlockNumX,
                                      int BlockNumY, int CropOffsetX, int CropOffsetY) {
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (!dewarp_in_region(x, y, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT)) return;

    float4 px, py;
    dewarp_clamped_positions(srcCoordinates, x, y, uWidth, uHeight, BlockNumX, BlockNumY, &px, &py);
    int ox = x - CropOffsetX;
    int oy = y - CropOffsetY;
    float4 luma = bilinear4_u16(srcImg, uInStride, px, py);
    vstore4(convert_ushort4(luma), 0, dstImg + oy * uOutStride + ox);

    if (oy % 2 == 0) {
        ushort4 uv = dewarp_chroma_pairs_u16(srcImg + uvInOffset, uInStride, px, py);
        vstore4(uv, 0, dstImg + ((oy * uOutStride) >> 1) + ox + uvOutOffset);
    }
}

/* ---- wide buffer dewarp kernels: 32 pixels per work item ----

   Work item (g0, g1) covers the eight groups of four pixels at x = xBegin + 32 g0 + 4 k,
   k = 0..7, on row y = g1 (the launch starts at the region's first row through its global offset).
   Each group is exactly one work item of dewarp_filter_8bit_ION / dewarp_filter_16bit_ION: lane k
   of every 8-vector below is group k, and does that work item's operations in its order, so the
   results are the same sample for sample. Only the set-up that depends on y alone (block sizes,
   their reciprocals, the block row) is done once per work item, and the mesh is read once per
   block row and plane when the groups lie in one block or two neighbouring ones. A group writes
   only where the four-pixel launch's work item would: inside the region and inside the range
   (uWidth / 4, uHeight). */

/* The largest and the smallest lane (PoCL's any() and all() are library loops; these stay vector
   operations). */
ALWAYS_INLINE int dewarp_max8(int8 v) {
    int4 a = max(v.lo, v.hi);
    int2 b = max(a.lo, a.hi);
    return max(b.x, b.y);
}
ALWAYS_INLINE int dewarp_min8(int8 v) {
    int4 a = min(v.lo, v.hi);
    int2 b = min(a.lo, a.hi);
    return min(b.x, b.y);
}

/* min(max(v, 0), limit) per lane, as dewarp_clamp. */
ALWAYS_INLINE float8 dewarp_clamp8(float8 v, float limit) {
    float8 c = v > 0.0f ? v : 0.0f;
    return c < limit ? c : limit;
}

/* The left and right node values of each lane's block, one mesh row of one plane (m); `at`: each
   lane's left node. `near`: every lane's block is the first lane's (step 0) or the next one
   (step 1), so the first lane's node pair and, when some lane is in the next block (`far` 1),
   the next block's serve all lanes (no node is read that the four-pixel kernels would not). */
ALWAYS_INLINE void dewarp_node_pairs8(__global const float* m, int8 at, bool near, int8 step,
                                      int far, float8* left, float8* right) {
    if (near) {
        float2 v = vload2(0, m + at.s0), w = vload2(0, m + at.s0 + far);
        *left = step != 0 ? (float8)w.x : (float8)v.x;
        *right = step != 0 ? (float8)w.y : (float8)v.y;
    } else {
        float2 n0 = vload2(0, m + at.s0), n1 = vload2(0, m + at.s1);
        float2 n2 = vload2(0, m + at.s2), n3 = vload2(0, m + at.s3);
        float2 n4 = vload2(0, m + at.s4), n5 = vload2(0, m + at.s5);
        float2 n6 = vload2(0, m + at.s6), n7 = vload2(0, m + at.s7);
        *left = (float8)(n0.x, n1.x, n2.x, n3.x, n4.x, n5.x, n6.x, n7.x);
        *right = (float8)(n0.y, n1.y, n2.y, n3.y, n4.y, n5.y, n6.y, n7.y);
    }
}

/* Source positions of the four pixels of every group: px[j], py[j] hold pixel j of each group
   (lanes), each clamped on its own after the unclamped walk. */
ALWAYS_INLINE void dewarp_wide_positions(__global const float* srcCoordinates, int8 xg, int y,
                                         int uWidth, int uHeight, int BlockNumX, int BlockNumY,
                                         float8 px[4], float8 py[4]) {
    float blocksizex = uWidth * 1.0 / (BlockNumX - 1);
    float blocksizey = uHeight * 1.0 / (BlockNumY - 1);
    float8 fx = convert_float8(xg);
    float fy = (float)y;
    int8 xblocknum = convert_int8(fx / blocksizex);
    int yblocknum = (int)(fy / blocksizey);
    float8 topleftx = convert_float8(xblocknum) * blocksizex;
    float toplefty = yblocknum * blocksizey;

    int planeSize = BlockNumX * BlockNumY;
    int8 index0 = BlockNumX * yblocknum + xblocknum;
    int8 index1 = index0 + BlockNumX;
    int8 step = xblocknum - xblocknum.s0;
    int far = dewarp_max8(step);
    bool near = dewarp_min8(step) >= 0 && far <= 1;
    float8 topX0, topX1, topY0, topY1, botX0, botX1, botY0, botY1;
    dewarp_node_pairs8(srcCoordinates, index0, near, step, far, &topX0, &topX1);
    dewarp_node_pairs8(srcCoordinates + planeSize, index0, near, step, far, &topY0, &topY1);
    dewarp_node_pairs8(srcCoordinates, index1, near, step, far, &botX0, &botX1);
    dewarp_node_pairs8(srcCoordinates + planeSize, index1, near, step, far, &botY0, &botY1);

    float8 rightx = topleftx + blocksizex;
    float bottomy = toplefty + blocksizey;
    float8 topLeftX = topleftx - topX0, topRightX = rightx - topX1;
    float8 topLeftY = toplefty - topY0, topRightY = toplefty - topY1;
    float8 botLeftX = topleftx - botX0, botRightX = rightx - botX1;
    float8 botLeftY = bottomy - botY0, botRightY = bottomy - botY1;

    float fdetalMovex = 1.0f / blocksizex;
    float fdetalMovey = 1.0f / blocksizey;
    float8 offx = fx - topleftx;
    float offy = fy - toplefty;

    float8 xStart = (botLeftX - topLeftX) * offy * fdetalMovey + topLeftX;
    float8 xEnd = (botRightX - topRightX) * offy * fdetalMovey + topRightX;
    float8 detalx = (xEnd - xStart) * fdetalMovex;
    float8 yStart = (botLeftY - topLeftY) * offy * fdetalMovey + topLeftY;
    float8 yEnd = (botRightY - topRightY) * offy * fdetalMovey + topRightY;
    float8 detaly = (yEnd - yStart) * fdetalMovex;

    float8 ux = xStart + offx * detalx, uy = yStart + offx * detaly;
    float limitx = (float)(uWidth - 1), limity = (float)(uHeight - 1);
    for (int j = 0; j < 4; j++) {
        px[j] = dewarp_clamp8(ux, limitx);
        py[j] = dewarp_clamp8(uy, limity);
        ux += detalx;
        uy += detaly;
    }
}

/* The groups of a wide work item that write (lanes -1), their first pixel's x (`x`) and the x
   their positions are computed at (`xg`): a group that does not write takes the x of the first
   group that does, so that its mesh reads stay inside the mesh. */
ALWAYS_INLINE int8 dewarp_wide_groups(int xBegin, int y, int uWidth, int uHeight, int ROI_LEFT,
                                      int ROI_RIGHT, int ROI_TOP, int ROI_BOT, int8* x, int8* xg) {
    int x0 = xBegin + 32 * (int)get_global_id(0);
    *x = (int8)(x0) + (int8)(0, 4, 8, 12, 16, 20, 24, 28);
    int lastX = 4 * ((uWidth >> 2) - 1); /* the range's last work item */
    int rowIn = y >= ROI_TOP && y < ROI_BOT && y < uHeight;
    int8 writes = (*x >= ROI_LEFT) & (*x < ROI_RIGHT - 3) & (*x <= lastX) & (int8)(-rowIn);
    /* the writing groups are consecutive: the first is the smallest x among them */
    int8 candidates = select((int8)(INT_MAX), *x, writes);
    *xg = select((int8)(dewarp_min8(candidates)), *x, writes);
    return writes;
}

/* Stores the 16 samples of four groups at p (group k at p + 4 k): one 16-wide store when every
   group of the work item writes (`whole`), otherwise each group that writes; `w`: the four
   groups' write lanes. */
#define DEWARP_WIDE_STORE(v, whole, w, p)      \
    if (whole) {                               \
        vstore16(v, 0, p);                     \
    } else {                                   \
        if (w.s0) vstore4(v.s0123, 0, p);      \
        if (w.s1) vstore4(v.s4567, 0, p + 4);  \
        if (w.s2) vstore4(v.s89ab, 0, p + 8);  \
        if (w.s3) vstore4(v.scdef, 0, p + 12); \
    }

/* The chroma pairs of four groups as one 16-vector: group k's pairs at at0.sk and at2.sk. */
#define DEWARP_WIDE_PAIRS(T4, T8, T16, p, a0, a2)                 \
    (T16)((T8)((T4)(vload2(0, p + a0.s0), vload2(0, p + a2.s0)),  \
               (T4)(vload2(0, p + a0.s1), vload2(0, p + a2.s1))), \
          (T8)((T4)(vload2(0, p + a0.s2), vload2(0, p + a2.s2)),  \
               (T4)(vload2(0, p + a0.s3), vload2(0, p + a2.s3))))

/* The body of the wide kernel of one sample type: T the sample, T4, T8 and T16 its vectors,
   CONVERT16 the luma conversion, BILINEAR the sampler of that type, CHROMA_AT the output index
   of the first group's chroma pair, ORDER the pair order. */
#define DEWARP_WIDE(NAME, T, T4, T8, T16, CONVERT16, BILINEAR, CHROMA_AT, ORDER, FLAG_PARAM)       \
    ALWAYS_INLINE void NAME(                                                                       \
        __global const T* srcImg, int uInStride, __global const float* srcCoordinates,             \
        __global T* dstImg, int uvInOffset, int uvOutOffset, int uWidth, int uHeight,              \
        int uOutStride, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT, int BlockNumX,      \
        int BlockNumY, int CropOffsetX, int CropOffsetY, FLAG_PARAM, int xBegin) {                 \
        int y = (int)get_global_id(1);                                                             \
        int8 x, xg;                                                                                \
        int8 writes = dewarp_wide_groups(xBegin, y, uWidth, uHeight, ROI_LEFT, ROI_RIGHT, ROI_TOP, \
                                         ROI_BOT, &x, &xg);                                        \
        if (dewarp_min8(writes) == 0) return;                                                      \
        bool whole = dewarp_max8(writes) != 0;                                                     \
        float8 px[4], py[4];                                                                       \
        dewarp_wide_positions(srcCoordinates, xg, y, uWidth, uHeight, BlockNumX, BlockNumY, px,    \
                              py);                                                                 \
        float8 l0 = BILINEAR(srcImg, uInStride, px[0], py[0]);                                     \
        float8 l1 = BILINEAR(srcImg, uInStride, px[1], py[1]);                                     \
        float8 l2 = BILINEAR(srcImg, uInStride, px[2], py[2]);                                     \
        float8 l3 = BILINEAR(srcImg, uInStride, px[3], py[3]);                                     \
        /* lane 4 j + k: pixel j of group k; stored in the order of x (lane 4 k + j) */            \
        T16 lumaLo = CONVERT16((float16)((float8)(l0.lo, l1.lo), (float8)(l2.lo, l3.lo)))          \
                         .s048c159d26ae37bf;                                                       \
        T16 lumaHi = CONVERT16((float16)((float8)(l0.hi, l1.hi), (float8)(l2.hi, l3.hi)))          \
                         .s048c159d26ae37bf;                                                       \
        int ox = x.s0 - CropOffsetX;                                                               \
        int oy = y - CropOffsetY;                                                                  \
        __global T* luma = dstImg + oy * uOutStride + ox;                                          \
        DEWARP_WIDE_STORE(lumaLo, whole, writes.lo, luma)                                          \
        DEWARP_WIDE_STORE(lumaHi, whole, writes.hi, luma + 16)                                     \
        if (oy % 2 != 0) return;                                                                   \
        int8 at0 = dewarp_chroma_at8(px[0], py[0], uInStride) + uvInOffset;                        \
        int8 at2 = dewarp_chroma_at8(px[2], py[2], uInStride) + uvInOffset;                        \
        int4 a0 = at0.lo, a2 = at2.lo;                                                             \
        T16 cLo = ORDER(DEWARP_WIDE_PAIRS(T4, T8, T16, srcImg, a0, a2));                           \
        a0 = at0.hi;                                                                               \
        a2 = at2.hi;                                                                               \
        T16 cHi = ORDER(DEWARP_WIDE_PAIRS(T4, T8, T16, srcImg, a0, a2));                           \
        __global T* chroma = dstImg + CHROMA_AT;                                                   \
        DEWARP_WIDE_STORE(cLo, whole, writes.lo, chroma)                                           \
        DEWARP_WIDE_STORE(cHi, whole, writes.hi, chroma + 16)                                      \
    }

/* Element index of the input chroma pair nearest to each clamped source position (lanes), as
   dewarp_chroma_at. */
ALWAYS_INLINE int8 dewarp_chroma_at8(float8 px, float8 py, int uInStride) {
    return (convert_int8(py) >> 1) * uInStride + (convert_int8(px) & ~1);
}

/* The chroma pairs of a wide work item in order (flag 0) or with each pair's components swapped. */
ALWAYS_INLINE uchar16 dewarp_chroma_order16(uchar16 pairs, int UVExChangeFlag) {
    return UVExChangeFlag == 0 ? pairs : pairs.s1032547698badcfe;
}
#define DEWARP_ORDER_U8(pairs) dewarp_chroma_order16(pairs, UVExChangeFlag)
#define DEWARP_ORDER_KEEP(pairs) (pairs)
DEWARP_WIDE(dewarp_wide_u8, uchar, uchar4, uchar8, uchar16, convert_uchar16, bilinear8_u8,
            oy*(uOutStride >> 1) + ox + uvOutOffset, DEWARP_ORDER_U8, int UVExChangeFlag)
DEWARP_WIDE(dewarp_wide_u16, ushort, ushort4, ushort8, ushort16, convert_ushort16, bilinear8_u16,
            ((oy * uOutStride) >> 1) + ox + uvOutOffset, DEWARP_ORDER_KEEP, int unusedFlag)

/* dewarp_filter_8bit_ION's results, 32 pixels per work item; xBegin: the first group's x (a
   multiple of 4). */
__kernel void dewarp_wide_8bit_ION(__global const uchar* srcImg, int uInStride,
                                   __global const float* srcCoordinates, __global uchar* dstImg,
                                   int uvInOffset, int uvOutOffset, int uWidth, int uHeight,
                                   int uOutStride, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP,
                                   int ROI_BOT, int BlockNumX, int BlockNumY, int CropOffsetX,
                                   int CropOffsetY, int UVExChangeFlag, int xBegin) {
    dewarp_wide_u8(srcImg, uInStride, srcCoordinates, dstImg, uvInOffset, uvOutOffset, uWidth,
                   uHeight, uOutStride, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT, BlockNumX, BlockNumY,
                   CropOffsetX, CropOffsetY, UVExChangeFlag, xBegin);
}

/* dewarp_filter_16bit_ION's results, 32 pixels per work item; the flag is not read. */
__kernel void dewarp_wide_16bit_ION(__global const ushort* srcImg, int uInStride,
                                    __global const float* srcCoordinates, __global ushort* dstImg,
                                    int uvInOffset, int uvOutOffset, int uWidth, int uHeight,
                                    int uOutStride, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP,
                                    int ROI_BOT, int BlockNumX, int BlockNumY, int CropOffsetX,
                                    int CropOffsetY, int unusedFlag, int xBegin) {
    dewarp_wide_u16(srcImg, uInStride, srcCoordinates, dstImg, uvInOffset, uvOutOffset, uWidth,
                    uHeight, uOutStride, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT, BlockNumX,
                    BlockNumY, CropOffsetX, CropOffsetY, unusedFlag, xBegin);
}

__kernel void Dummy_Kernel() {}

/* ---- warp-fusion and packed-10 kernels: warpfusion_8bit_ION, parsepacked10data,
        savepacked10data, warpfusion_16bit_ION, warpfusion_wide_8bit_ION (in this order, below
        Dummy_Kernel) ---- */

/* The blend works on the four pixels of a 2x2 block at once: lane k of a 4-vector is pixel
   (2 gx + i, 2 gy + j) with (i, j) = (0, 0), (0, 1), (1, 0), (1, 1) for k = 0 .. 3. The wide
   kernel takes two neighbouring blocks in the lanes of an 8-vector: lanes 0 .. 3 are block
   (2 gx, gy), lanes 4 .. 7 block (2 gx + 1, gy), each in the same order. Vector operations round
   per lane exactly as the scalar ones, so every value matches the per-pixel formulas. All cases
   are evaluated and the result is selected; positions of an unused case are replaced by 0 before
   any sample is read, so no read leaves the frame (every launched work-item implies at least a
   2x2 frame). The helpers below are written once for N = 4 and N = 8 lanes. */

/* Positions inside the bilinear range of a uWidth x uHeight plane, and within the nearest-sample
   margin (lanes -1 or 0). */
#define WF_RANGE_TESTS(N)                                                                    \
    int##N wf_inside##N(float##N u, float##N v, int uWidth, int uHeight) {                   \
        return u >= 0.0f & u <= (float)(uWidth - 2) & v >= 0.0f & v <= (float)(uHeight - 2); \
    }                                                                                        \
    int##N wf_in_margin##N(float##N u, float##N v, int uWidth, int uHeight) {                \
        return u >= -0.01f & u <= (float)uWidth - 0.99f & v >= -0.01f &                      \
               v <= (float)uHeight - 0.99f;                                                  \
    }
WF_RANGE_TESTS(4)
WF_RANGE_TESTS(8)

/* One fusion launch's geometry: the frame size and strides, both affine transforms (source =
   a (X - start, Y - start) + b, per frame), the left weight, the chroma offsets and the mask's
   pitch and scales. */
typedef struct {
    int uWidth, uHeight, uInStride, uOutStride;
    float aLeft00, aLeft01, aLeft10, aLeft11, bLeft0, bLeft1;
    float aRight00, aRight01, aRight10, aRight11, bRight0, bRight1;
    float startx_l, starty_l, startx_r, starty_r;
    int leftWeight, uvInOffset, uvOutOffset;
    int maskStride;
    float maskScalex, maskScaley;
} WfGeometry;

/* The geometry from the kernel arguments; the mask scales map frame positions to mask ones. */
ALWAYS_INLINE WfGeometry wf_geometry(int uWidth, int uHeight, int uInStride, int uOutStride,
                                     float aLeft00, float aLeft01, float aLeft10, float aLeft11,
                                     float bLeft0, float bLeft1, float aRight00, float aRight01,
                                     float aRight10, float aRight11, float bRight0, float bRight1,
                                     int leftWeight, float startx_l, float starty_l, float startx_r,
                                     float starty_r, int uvInOffset, int uvOutOffset, int maskWidth,
                                     int maskHeight, int maskStride) {
    WfGeometry g;
    g.uWidth = uWidth;
    g.uHeight = uHeight;
    g.uInStride = uInStride;
    g.uOutStride = uOutStride;
    g.aLeft00 = aLeft00;
    g.aLeft01 = aLeft01;
    g.aLeft10 = aLeft10;
    g.aLeft11 = aLeft11;
    g.bLeft0 = bLeft0;
    g.bLeft1 = bLeft1;
    g.aRight00 = aRight00;
    g.aRight01 = aRight01;
    g.aRight10 = aRight10;
    g.aRight11 = aRight11;
    g.bRight0 = bRight0;
    g.bRight1 = bRight1;
    g.startx_l = startx_l;
    g.starty_l = starty_l;
    g.startx_r = startx_r;
    g.starty_r = starty_r;
    g.leftWeight = leftWeight;
    g.uvInOffset = uvInOffset;
    g.uvOutOffset = uvOutOffset;
    g.maskStride = maskStride;
    g.maskScalex = (float)(uWidth - 1) / (float)(maskWidth - 1);
    g.maskScaley = (float)(uHeight - 1) / (float)(maskHeight - 1);
    return g;
}

/* Sample positions and cases of the block (N = 4) or the two blocks (N = 8) of a work item.
   Case A: the left position is inside (fLeft, the bilinear left sample); A1 (`blend`): the right
   one too, blended by the mask weight; A2: the left sample alone; B1 (`nearR`): left outside,
   right within the margin, the nearest right sample; B2: otherwise the left frame's clamped edge.
   COLUMNS and ROWS are the lanes' pixel offsets from the first pixel, at column COLUMN_STEP gx.
   Inside the bilinear range the clamps change nothing, so the nearest-sample columns and rows
   (exact int() in case A) serve every case. The left position is clamped before it is truncated,
   which gives the truncated position clamped to the frame (a saturating conversion, then the
   clamp) for every value: a far-off left position lands on the edge, a NaN one on 0. The bounds
   are vectors: a vector clamp with scalar bounds is mishandled by some implementations. */
#define WF_BLOCK(N, COLUMN_STEP, COLUMNS, ROWS)                                              \
    typedef struct {                                                                         \
        float##N xl, yl, xr, yr;                                                             \
        int##N inL, inR, blend, nearR;                                                       \
        int##N xli, yli, xri, yri;                                                           \
    } WfBlock##N;                                                                            \
    ALWAYS_INLINE WfBlock##N wf_block##N(int gx, int gy, WfGeometry g) {                     \
        WfBlock##N b;                                                                        \
        float##N X = convert_float##N((int##N)(COLUMN_STEP * gx) + (int##N)COLUMNS);         \
        float##N Y = convert_float##N((int##N)(2 * gy) + (int##N)ROWS);                      \
        b.xl = g.aLeft00 * (X - g.startx_l) + g.aLeft01 * (Y - g.starty_l) + g.bLeft0;       \
        b.yl = g.aLeft10 * (X - g.startx_l) + g.aLeft11 * (Y - g.starty_l) + g.bLeft1;       \
        b.xr = g.aRight00 * (X - g.startx_r) + g.aRight01 * (Y - g.starty_r) + g.bRight0;    \
        b.yr = g.aRight10 * (X - g.startx_r) + g.aRight11 * (Y - g.starty_r) + g.bRight1;    \
        b.inL = wf_inside##N(b.xl, b.yl, g.uWidth, g.uHeight);                               \
        b.inR = wf_inside##N(b.xr, b.yr, g.uWidth, g.uHeight);                               \
        b.blend = b.inL & b.inR;                                                             \
        b.nearR = ~b.inL & wf_in_margin##N(b.xr, b.yr, g.uWidth, g.uHeight);                 \
        int##N useR = b.inR | b.nearR;                                                       \
        int##N lastX = (int##N)(g.uWidth - 1), lastY = (int##N)(g.uHeight - 1);              \
        b.xri = clamp(convert_int##N(select((float##N)0.0f, b.xr, useR)), (int##N)0, lastX); \
        b.yri = clamp(convert_int##N(select((float##N)0.0f, b.yr, useR)), (int##N)0, lastY); \
        b.xli = convert_int##N(wf_clamp##N(b.xl, (float)(g.uWidth - 1)));                    \
        b.yli = convert_int##N(wf_clamp##N(b.yl, (float)(g.uHeight - 1)));                   \
        return b;                                                                            \
    }
WF_BLOCK(4, 2, (0, 0, 1, 1), (0, 1, 0, 1))
WF_BLOCK(8, 4, (0, 0, 1, 1, 2, 2, 3, 3), (0, 1, 0, 1, 0, 1, 0, 1))

/* Left weights out of 256 at the right-frame positions: the mask is sampled bilinearly at the
   position scaled to the mask size; mask 0 gives 256 (left only), 255 gives leftWeight. Lanes
   outside `use` sample the mask at (0, 0) and are not used. */
#define WF_WEIGHT(N)                                                                            \
    ALWAYS_INLINE int##N wf_weight##N(__global const uchar* maskImg, WfGeometry g, float##N xr, \
                                      float##N yr, int##N use) {                                \
        float##N mu = select((float##N)0.0f, xr / g.maskScalex, use);                           \
        float##N mv = select((float##N)0.0f, yr / g.maskScaley, use);                           \
        float##N fMask = bilinear##N##_u8(maskImg, g.maskStride, mu, mv);                       \
        return convert_int##N(256.0f - fMask * (float)(256 - g.leftWeight) / 255.0f);           \
    }
WF_WEIGHT(4)
WF_WEIGHT(8)

/* Chroma blend in integers, rounded: left weight w out of 256. */
ALWAYS_INLINE int2 wf_mix(int2 left, int2 right, int w) {
    return (left * w + (256 - w) * right + 128) >> 8;
}

/* Luma of the work item's pixels, one lane each: the blend of case A1 with `round` added before
   the shift (128 rounds, 0 truncates), the left sample (A2) or the nearest sample of the frame the
   case names (B1, B2). BILINEAR is the sample type's sampler for N lanes. WF_NEAREST(k) reads
   lane k's nearest sample (the cases `b` and the indices `nearAt` of the function it is used in).
 */
#define WF_NEAREST(k) (b.nearR.s##k ? rightImg : leftImg)[nearAt.s##k]
#define WF_NEAREST_LANES4 (int4)(WF_NEAREST(0), WF_NEAREST(1), WF_NEAREST(2), WF_NEAREST(3))
#define WF_NEAREST_LANES8                                                             \
    (int8)(WF_NEAREST(0), WF_NEAREST(1), WF_NEAREST(2), WF_NEAREST(3), WF_NEAREST(4), \
           WF_NEAREST(5), WF_NEAREST(6), WF_NEAREST(7))
#define WF_LUMA(NAME, T, N, BILINEAR)                                                              \
    ALWAYS_INLINE int##N NAME(__global const T* leftImg, __global const T* rightImg, WfGeometry g, \
                              WfBlock##N b, int##N w, int round) {                                 \
        float##N fLeft = BILINEAR(leftImg, g.uInStride, select((float##N)0.0f, b.xl, b.inL),       \
                                  select((float##N)0.0f, b.yl, b.inL));                            \
        float##N fRight = BILINEAR(rightImg, g.uInStride, select((float##N)0.0f, b.xr, b.blend),   \
                                   select((float##N)0.0f, b.yr, b.blend));                         \
        int##N blended =                                                                           \
            (convert_int##N(fLeft * convert_float##N(w) + convert_float##N(256 - w) * fRight) +    \
             round) >>                                                                             \
            8;                                                                                     \
        int##N nearAt = select(b.xli + b.yli * g.uInStride, b.xri + b.yri * g.uInStride, b.nearR); \
        int##N nearest = WF_NEAREST_LANES##N;                                                      \
        return select(select(nearest, convert_int##N(fLeft), b.inL), blended, b.blend);            \
    }
WF_LUMA(wf_luma4_u8, uchar, 4, bilinear4_u8)
WF_LUMA(wf_luma4_u16, ushort, 4, bilinear4_u16)
WF_LUMA(wf_luma8_u8, uchar, 8, bilinear8_u8)

/* A block's chroma pair, following its first pixel (the nearest-sample columns and rows and the
   cases of that pixel's lane): blended by the pixel's weight w in case A1, the nearest right pair
   in B1, the nearest left pair otherwise. WF_CHROMA_AT passes lane k of a work item's cases. */
#define WF_CHROMA(NAME, T)                                                                       \
    ALWAYS_INLINE int2 NAME(__global const T* leftImg, __global const T* rightImg, WfGeometry g, \
                            int xli, int yli, int xri, int yri, int blend, int nearR, int w) {   \
        int li = g.uvInOffset + 2 * (xli >> 1) + (yli >> 1) * g.uInStride;                       \
        int ri = g.uvInOffset + 2 * (xri >> 1) + (yri >> 1) * g.uInStride;                       \
        int2 cl = convert_int2(vload2(0, leftImg + li));                                         \
        int2 cr = convert_int2(vload2(0, rightImg + ri));                                        \
        return blend ? wf_mix(cl, cr, w) : nearR ? cr : cl;                                      \
    }
WF_CHROMA(wf_chroma_u8, uchar)
WF_CHROMA(wf_chroma_u16, ushort)
#define WF_CHROMA_AT(CHROMA, b, w, k)                                                          \
    CHROMA(leftImg, rightImg, g, b.xli.s##k, b.yli.s##k, b.xri.s##k, b.yri.s##k, b.blend.s##k, \
           b.nearR.s##k, w.s##k)

/* One work item of a fusion kernel: the 2x2 luma block at (2 gx, 2 gy) and its chroma pair,
   with the luma blend's rounding term `round`. */
#define WF_FUSE(NAME, T, LUMA, CHROMA, CONVERT2)                                             \
    ALWAYS_INLINE void NAME(__global const T* leftImg, __global const T* rightImg,           \
                            __global T* resImg, __global const uchar* maskImg, WfGeometry g, \
                            int gx, int gy, int round) {                                     \
        WfBlock4 b = wf_block4(gx, gy, g);                                                   \
        int4 w = wf_weight4(maskImg, g, b.xr, b.yr, b.blend);                                \
        int4 luma = LUMA(leftImg, rightImg, g, b, w, round);                                 \
        __global T* out = resImg + 2 * gx + 2 * gy * g.uOutStride;                           \
        vstore2(CONVERT2(luma.s02), 0, out);                                                 \
        vstore2(CONVERT2(luma.s13), 0, out + g.uOutStride);                                  \
        int2 c = WF_CHROMA_AT(CHROMA, b, w, 0);                                              \
        vstore2(CONVERT2(c), 0, resImg + g.uvOutOffset + 2 * gx + gy * g.uOutStride);        \
    }
WF_FUSE(wf_fuse_u8, uchar, wf_luma4_u8, wf_chroma_u8, convert_uchar2)
WF_FUSE(wf_fuse_u16, ushort, wf_luma4_u16, wf_chroma_u16, convert_ushort2)

/* One work item of the wide 8-bit fusion kernel: blocks (2 gx, gy) and (2 gx + 1, gy), block
   (bx, by) being the 2x2 luma block at pixel (2 bx, 2 by), and their chroma pairs, the luma blend
   rounded. A work item whose second block lies outside the frame's blocks writes the first alone
   (the kernel returns before a work item whose first block lies outside). */
ALWAYS_INLINE void wf_fuse_wide_u8(__global const uchar* leftImg, __global const uchar* rightImg,
                                   __global uchar* resImg, __global const uchar* maskImg,
                                   WfGeometry g, int gx, int gy) {
    WfBlock8 b = wf_block8(gx, gy, g);
    int8 w = wf_weight8(maskImg, g, b.xr, b.yr, b.blend);
    int8 luma = wf_luma8_u8(leftImg, rightImg, g, b, w, 128);
    __global uchar* out = resImg + 4 * gx + 2 * gy * g.uOutStride;
    __global uchar* outUV = resImg + g.uvOutOffset + 4 * gx + gy * g.uOutStride;
    int2 c0 = WF_CHROMA_AT(wf_chroma_u8, b, w, 0);
    if (4 * gx + 3 < g.uWidth) {
        int2 c1 = WF_CHROMA_AT(wf_chroma_u8, b, w, 4);
        vstore4(convert_uchar4(luma.s0246), 0, out);
        vstore4(convert_uchar4(luma.s1357), 0, out + g.uOutStride);
        vstore4(convert_uchar4((int4)(c0, c1)), 0, outUV);
    } else {
        vstore2(convert_uchar2(luma.s02), 0, out);
        vstore2(convert_uchar2(luma.s13), 0, out + g.uOutStride);
        vstore2(convert_uchar2(c0), 0, outUV);
    }
}

/* Warp fusion of 8-bit frames: each work-item writes the 2x2 luma block at (2 gx, 2 gy) and its
   chroma pair. Both inputs are sampled through their own affine transform; where both hold the
   pixel the samples are blended by the mask weight, otherwise the left sample, the nearest right
   sample or the left frame's clamped edge is taken. The chroma pair follows the block's first
   pixel. */
__kernel void warpfusion_8bit_ION(__global const uchar* leftImg, __global const uchar* rightImg,
                                  __global uchar* resImg, int uWidth, int uHeight, int uInStride,
                                  int uOutStride, float aLeft00, float aLeft01, float aLeft10,
                                  float aLeft11, float bLeft0, float bLeft1, float aRight00,
                                  float aRight01, float aRight10, float aRight11, float bRight0,
                                  float bRight1, int leftWeight, float startx_l, float starty_l,
                                  float startx_r, float starty_r, int uvInOffset, int uvOutOffset,
                                  __global const uchar* maskImg, int maskWidth, int maskHeight,
                                  int maskStride) {
    int gx = (int)get_global_id(0);
    int gy = (int)get_global_id(1);
    WfGeometry g = wf_geometry(uWidth, uHeight, uInStride, uOutStride, aLeft00, aLeft01, aLeft10,
                               aLeft11, bLeft0, bLeft1, aRight00, aRight01, aRight10, aRight11,
                               bRight0, bRight1, leftWeight, startx_l, starty_l, startx_r, starty_r,
                               uvInOffset, uvOutOffset, maskWidth, maskHeight, maskStride);
    wf_fuse_u8(leftImg, rightImg, resImg, maskImg, g, gx, gy, 128);
}

/* Four 10-bit samples from one five-byte group (a 40-bit little-endian number, sample k in bits
   10k .. 10k + 9); the upper six bits of each 16-bit element are zero. */
void packed10_unpack_group(__global const uchar* src, __global ushort* dst) {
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
void packed10_pack_group(__global const ushort* src, __global uchar* dst) {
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
                                int uHeight, int uInStride, int uOutStride) {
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
                               int uHeight, int uInStride, int uOutStride) {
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
                                   float startx_r, float starty_r, int uvInOffset, int uvOutOffset,
                                   __global const uchar* maskImg, int maskWidth, int maskHeight,
                                   int maskStride) {
    int gx = (int)get_global_id(0);
    int gy = (int)get_global_id(1);
    if (2 * gx >= uWidth || 2 * gy >= uHeight) return;
    WfGeometry g = wf_geometry(uWidth, uHeight, uInStride, uOutStride, aLeft00, aLeft01, aLeft10,
                               aLeft11, bLeft0, bLeft1, aRight00, aRight01, aRight10, aRight11,
                               bRight0, bRight1, leftWeight, startx_l, starty_l, startx_r, starty_r,
                               uvInOffset, uvOutOffset, maskWidth, maskHeight, maskStride);
    wf_fuse_u16(leftImg, rightImg, resImg, maskImg, g, gx, gy, 0);
}

/* Warp fusion of 8-bit frames as warpfusion_8bit_ION computes it, two 2x2 blocks per work item
   (the eight pixels in the lanes of 8-vectors): work item (gx, gy) writes blocks (2 gx, gy) and
   (2 gx + 1, gy) of the (uWidth / 2) x (uHeight / 2) blocks, the same samples. The launch may
   round its range up to whole work-groups: work items past the frame's blocks return. */
__kernel void warpfusion_wide_8bit_ION(
    __global const uchar* leftImg, __global const uchar* rightImg, __global uchar* resImg,
    int uWidth, int uHeight, int uInStride, int uOutStride, float aLeft00, float aLeft01,
    float aLeft10, float aLeft11, float bLeft0, float bLeft1, float aRight00, float aRight01,
    float aRight10, float aRight11, float bRight0, float bRight1, int leftWeight, float startx_l,
    float starty_l, float startx_r, float starty_r, int uvInOffset, int uvOutOffset,
    __global const uchar* maskImg, int maskWidth, int maskHeight, int maskStride) {
    int gx = (int)get_global_id(0);
    int gy = (int)get_global_id(1);
    if (4 * gx + 1 >= uWidth || 2 * gy + 1 >= uHeight) return;
    WfGeometry g = wf_geometry(uWidth, uHeight, uInStride, uOutStride, aLeft00, aLeft01, aLeft10,
                               aLeft11, bLeft0, bLeft1, aRight00, aRight01, aRight10, aRight11,
                               bRight0, bRight1, leftWeight, startx_l, starty_l, startx_r, starty_r,
                               uvInOffset, uvOutOffset, maskWidth, maskHeight, maskStride);
    wf_fuse_wide_u8(leftImg, rightImg, resImg, maskImg, g, gx, gy);
}
