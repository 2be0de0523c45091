// The fp16 lowering works on whole tokens and keeps everything else of the program text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "devicesim/fp16_lower.h"

namespace {

// The lowered text after the helper prelude.
std::string Body(const std::string& src) {
    std::string t = devicesim::LowerFp16(src).text;
    const char* pre = devicesim::Fp16Prelude();
    // The prefix is checked before it is cut off; substr would throw if the text were shorter than
    // the prelude.
    EXPECT_EQ(t.compare(0, std::strlen(pre), pre), 0);
    return t.substr(std::strlen(pre));
}

TEST(Fp16Lowering, RewritesTokensNotSubstrings) {
    // Scalar and vector values become float types, but a half followed by a star stays, even with
    // a comment in between. read_imageh and the convert functions go to devsim_ helpers, where a
    // rounding suffix such as _rtz is dropped, while write_imageh becomes the built-in
    // write_imagef. An h suffix is changed on decimal floating constants only: 0x1h stays.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"half a; half2 b; half3 c; half4 d; half8 e; half16 f;",
         "float a; float2 b; float3 c; float4 d; float8 e; float16 f;"},
        {"half4 v = read_imageh(img, s, p);", "float4 v = devsim_read_imageh(img, s, p);"},
        {"write_imageh(img, p, v);", "write_imagef(img, p, v);"},
        {"halfway = half_width + myhalf + half5 + read_imageh2;",  // other identifiers stay
         "halfway = half_width + myhalf + half5 + read_imageh2;"},
        {"x = vload_half(0, p); vstore_half_rte(x, 0, p);",
         "x = vload_half(0, p); vstore_half_rte(x, 0, p);"},
        {"__global half* p; (const half *)q; half4 *r;",
         "__global half* p; (const half *)q; half4 *r;"},
        {"half /* c */ * p;", "half /* c */ * p;"},
        {"h = convert_half(x) + convert_half4_rtz(y);",
         "h = devsim_convert_half(x) + devsim_convert_half4(y);"},
        {"float k = 1.5h + 2.0e3H + .5h;", "float k = 1.5f + 2.0e3f + .5f;"},
        {"int n = 0x1h; int m = 12;", "int n = 0x1h; int m = 12;"},
        {"// half in a comment\n/* half4 */ \"half\" 'h'",
         "// half in a comment\n/* half4 */ \"half\" 'h'"},
        {"#define H half\nH x;", "#define H float\nH x;"},
    };
    for (const Case& c : cases) EXPECT_EQ(Body(c.in), c.out) << c.in;
}

TEST(Fp16Lowering, DropsTheExtensionPragmaAndKeepsLineNumbers) {
    std::string src =
        "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
        "  #  pragma   OPENCL EXTENSION cl_khr_fp16:disable\n"
        "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n"
        "#pragma OPENCL EXTENSION all : enable\n"
        "half x;\n";
    devicesim::Fp16Lowering low = devicesim::LowerFp16(src);
    std::string body = Body(src);
    EXPECT_EQ(body,
              "\n"
              "  \n"
              "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n"
              "#pragma OPENCL EXTENSION all : enable\n"
              "float x;\n");
    EXPECT_EQ(low.replaced, 3);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), std::count(src.begin(), src.end(), '\n'));
    // The prelude ends by restarting the line count, so build logs point into the original text.
    std::string pre = devicesim::Fp16Prelude();
    // The compared ending is eight characters long, newline included.
    EXPECT_EQ(pre.substr(pre.size() - 8), "#line 1\n");
}

TEST(Fp16Lowering, TextWithoutHalfIsUnchanged) {
    // The only half constant is inside a comment, so it is neither rewritten nor counted.
    std::string src = "__kernel void k(__global float* p) { p[0] = 1.0f; } // 1.0h\n";
    devicesim::Fp16Lowering low = devicesim::LowerFp16(src);
    // Body also checks the prelude, so it is expected even when nothing was replaced.
    EXPECT_EQ(Body(src), src);
    EXPECT_EQ(low.replaced, 0);
}

}  // namespace
