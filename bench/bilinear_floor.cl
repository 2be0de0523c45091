/* The floor of a bilinear remap with the dewarp kernels' input and output (8-bit luma plane, then
   the interleaved chroma plane; 4 pixels per work item, chroma pairs copied from pixels 0 and 2 on
   even rows): the source positions come from one affine map instead of a mesh, so what is left is
   the sampling itself. For the instruction counts only; not part of the library. */
__kernel void bilinear_floor_8bit(__global const uchar* src, int inStride, __global uchar* dst,
                                  int outStride, int uvIn, int uvOut, int width, int height,
                                  float scale, float shiftX, float shiftY) {
    int x = 4 * (int)get_global_id(0);
    int y = (int)get_global_id(1);
    float4 u = ((float4)(x) + (float4)(0.0f, 1.0f, 2.0f, 3.0f)) * scale + shiftX;
    float4 v = (float4)((float)y * scale + shiftY);
    u = clamp(u, 0.0f, (float)(width - 1));
    v = clamp(v, 0.0f, (float)(height - 1));
    int4 ui = convert_int4(u), vi = convert_int4(v);
    float4 fu = u - convert_float4(ui), fv = v - convert_float4(vi);
    int4 a = ui + vi * inStride;
    float8 top = convert_float8((uchar8)(vload2(0, src + a.s0), vload2(0, src + a.s1),
                                         vload2(0, src + a.s2), vload2(0, src + a.s3)));
    a += inStride;
    float8 bot = convert_float8((uchar8)(vload2(0, src + a.s0), vload2(0, src + a.s1),
                                         vload2(0, src + a.s2), vload2(0, src + a.s3)));
    float4 t0 = fv * (bot.even - top.even) + top.even, t1 = fv * (bot.odd - top.odd) + top.odd;
    vstore4(convert_uchar4(fu * (t1 - t0) + t0), 0, dst + y * outStride + x);
    if (y % 2 == 0) {
        int4 c = (vi >> 1) * inStride + (ui & ~1) + uvIn;
        vstore4((uchar4)(vload2(0, src + c.s0), vload2(0, src + c.s2)), 0,
                dst + (y >> 1) * outStride + x + uvOut);
    }
}
