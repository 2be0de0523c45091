// warpfusion_8bit_ION, warpfusion_16bit_ION and the wide 8-bit kernel on the device against the
// host model, sample for sample over whole result buffers (elements no work-item writes
// included), and the blend rules checked directly on frames built to show them.
#include <algorithm>
#include <cmath>

#include "tests/reference/blend_rounding_cases.h"
#include "tests/warpfusion_kernels/fusion_run.h"

namespace warpfusion_test {
namespace {

template <typename T>
class WarpFusionKernel : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes googletest skip the test body, so without an engine nothing
    // is prepared or launched.
    void SetUp() override { ASSERT_NE(KernelEngine(), nullptr); }
};
using SampleTypes = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(WarpFusionKernel, SampleTypes);

// The sample size in bytes stands for the kernel variant: 1 is the 8-bit kernel, whose luma blend
// adds a half before the shift, and 2 is the 16-bit kernel, whose luma blend does not.
constexpr bool KRoundsLuma(size_t sampleSize) {
    return sampleSize == 1;
}

// With a zero mask a blended sample comes from the left frame, so a right sample in the result
// shows that no blending took place there. In this 48x20 frame that holds for column 47 and row
// 19. Chroma has no such border: the 24x10 pairs are expected from the left without exception.
TYPED_TEST(WarpFusionKernel, IdentityWithZeroMaskKeepsLeftInsideAndRightOnLastColumnAndRow) {
    FusionSetup s;
    s.width = 48;
    s.height = 20;
    s.mask = MaskFill::kZero;
    auto run = Prepare<TypeParam>(s);
    // An ASSERT inside Execute returns from Execute alone; the wrapper ends the test too, so a
    // failed launch is not followed by checks on stale samples.
    ASSERT_NO_FATAL_FAILURE(Execute(run));
    EXPECT_EQ(Mismatches(run.result, run.expected), "");
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) {
            const bool lastColumnOrRow = x == s.width - 1 || y == s.height - 1;
            ASSERT_EQ(run.Result(x, y), lastColumnOrRow ? run.Right(x, y) : run.Left(x, y))
                << "x " << x << " y " << y;
        }
    for (int r = 0; r < s.height / 2; r++)
        for (int c = 0; c < s.width / 2; c++)
            for (int k = 0; k < 2; k++) ASSERT_EQ(run.ResultUV(c, r, k), run.LeftUV(c, r, k));
}

// A weight of 128 out of 256 under a full mask gives both frames the same share. For samples 10
// and 11 the sum is 21: 8-bit luma gives (21 + 1) >> 1 = 11, 16-bit luma gives 21 >> 1 = 10, and
// chroma gives 11 in both.
TYPED_TEST(WarpFusionKernel, FullMaskWithHalfWeightGivesTheMean) {
    FusionSetup s;
    s.width = 32;
    s.height = 16;
    s.mask = MaskFill::kFull;
    s.leftWeight = 128;
    auto run = Prepare<TypeParam>(s);
    ASSERT_NO_FATAL_FAILURE(Execute(run));
    EXPECT_EQ(Mismatches(run.result, run.expected), "");
    // Luma: 8-bit rounds half up, 16-bit truncates; chroma rounds half up in both.
    const int lumaRound = KRoundsLuma(sizeof(TypeParam)) ? 1 : 0;
    // The last row and column are left out because luma is not blended there; the chroma loop
    // below covers the whole plane.
    for (int y = 0; y < s.height - 1; y++)
        for (int x = 0; x < s.width - 1; x++)
            ASSERT_EQ(run.Result(x, y), (run.Left(x, y) + run.Right(x, y) + lumaRound) >> 1)
                << "x " << x << " y " << y;
    for (int r = 0; r < s.height / 2; r++)
        for (int c = 0; c < s.width / 2; c++)
            for (int k = 0; k < 2; k++)
                ASSERT_EQ(run.ResultUV(c, r, k),
                          (run.LeftUV(c, r, k) + run.RightUV(c, r, k) + 1) >> 1);
}

// At 256 the right frame's share is zero, so neither the random mask nor the differing right
// samples may show in the result.
TYPED_TEST(WarpFusionKernel, LeftWeight256KeepsTheLeftFrameWhateverTheMask) {
    FusionSetup s;
    s.width = 40;
    s.height = 24;
    s.mask = MaskFill::kRandom;
    s.leftWeight = 256;
    s.right = Affine(1, 0, 0, 1, 0.25f, 0.5f);  // a different right sample everywhere
    auto run = Prepare<TypeParam>(s);
    ASSERT_NO_FATAL_FAILURE(Execute(run));
    EXPECT_EQ(Mismatches(run.result, run.expected), "");
    // The right position is up to half a sample ahead, so luma stops two short of the edges: the
    // furthest positions tested are 37.25 of 39 across and 21.5 of 23 down, clear of the last
    // column and row where other rules apply.
    for (int y = 0; y < s.height - 2; y++)
        for (int x = 0; x < s.width - 2; x++) ASSERT_EQ(run.Result(x, y), run.Left(x, y));
    for (int r = 0; r < s.height / 2 - 1; r++)
        for (int c = 0; c < s.width / 2 - 1; c++)
            for (int k = 0; k < 2; k++) ASSERT_EQ(run.ResultUV(c, r, k), run.LeftUV(c, r, k));
}

// Left and right constant, equal weights: the blend is exactly half-way (the rounding table is
// shared with the host model's tests).
TYPED_TEST(WarpFusionKernel, LumaBlendRoundsIn8BitAndTruncatesIn16Bit) {
    for (const blend_cases::Rounding& c : blend_cases::kRounding) {
        // The table mixes both depths; rows for the other sample type are skipped, since their
        // values and expected results belong to that type's rounding.
        if (c.bits != 8 * static_cast<int>(sizeof(TypeParam))) continue;
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right);
        FusionSetup s;
        s.width = 16;
        s.height = 8;
        s.mask = MaskFill::kFull;
        s.leftWeight = 128;
        auto run = Prepare<TypeParam>(s);
        // The constants must go in after Prepare, which sets up the buffers, and before Execute.
        // They fill the entire buffers, chroma and padding included, so one expected value holds
        // for luma and one for both chroma components.
        std::fill(run.left.begin(), run.left.end(), static_cast<TypeParam>(c.left));
        std::fill(run.right.begin(), run.right.end(), static_cast<TypeParam>(c.right));
        ASSERT_NO_FATAL_FAILURE(Execute(run));
        EXPECT_EQ(Mismatches(run.result, run.expected), "");
        // One sample away from the borders is enough, as the inputs are constant; Mismatches has
        // compared the rest with the model.
        EXPECT_EQ(run.Result(3, 3), c.luma);
        EXPECT_EQ(run.ResultUV(1, 1, 0), c.chroma);
        EXPECT_EQ(run.ResultUV(1, 1, 1), c.chroma);
    }
}

// Left frame entirely outside; the right position is x - 0.005 or x - 0.02.
TYPED_TEST(WarpFusionKernel, RightMarginDecidesBetweenNearestRightAndLeftEdge) {
    for (float shift : {0.005f, 0.02f}) {
        SCOPED_TRACE(shift);
        FusionSetup s;
        s.width = 24;
        s.height = 12;
        s.left = Affine(1, 0, 0, 1, -1000.0f, 0);
        s.right = Affine(1, 0, 0, 1, -shift, 0);
        auto run = Prepare<TypeParam>(s);
        ASSERT_NO_FATAL_FAILURE(Execute(run));
        EXPECT_EQ(Mismatches(run.result, run.expected), "");
        const bool rightAtColumn0 = shift < 0.01f;
        for (int y = 0; y < s.height; y++) {
            ASSERT_EQ(run.Result(0, y), rightAtColumn0 ? run.Right(0, y) : run.Left(0, y));
            // Positions are cut down to a whole sample and not rounded: with a shift of 0.005, x =
            // 5 lands on 4.995 and reads right sample 4.
            for (int x = 1; x < s.width; x++) ASSERT_EQ(run.Result(x, y), run.Right(x - 1, y));
        }
        for (int k = 0; k < 2; k++)
            EXPECT_EQ(run.ResultUV(0, 0, k),
                      rightAtColumn0 ? run.RightUV(0, 0, k) : run.LeftUV(0, 0, k));
    }
}

// A left weight of 0 makes the two cases easy to tell apart. In a row of 20, x = 17 reads the
// right frame at 18, still inside, and gives the right sample. x = 18 reads it at 19, the last
// column, where the right frame no longer takes part, so the left sample stands despite its zero
// weight.
TYPED_TEST(WarpFusionKernel, RightOnTheLastColumnTakesTheLeftSampleAlone) {
    FusionSetup s;
    s.width = 20;
    s.height = 10;
    s.mask = MaskFill::kFull;
    s.leftWeight = 0;  // wherever both are inside, the right sample alone
    s.right = Affine(1, 0, 0, 1, 1.0f, 0);
    auto run = Prepare<TypeParam>(s);
    ASSERT_NO_FATAL_FAILURE(Execute(run));
    EXPECT_EQ(Mismatches(run.result, run.expected), "");
    const int x = s.width - 2;  // left inside at x, right at x + 1 = the last column
    for (int y = 0; y < s.height - 1; y++) {
        ASSERT_EQ(run.Result(x, y), run.Left(x, y));
        ASSERT_EQ(run.Result(x - 1, y), run.Right(x, y));
    }
}

// The kernel writes blocks two samples wide, so a width of 37 gives 18 blocks covering columns 0
// to 35, and column 36 has to keep what the buffer held before the launch.
TYPED_TEST(WarpFusionKernel, OddWidthLeavesTheLastColumnUnwritten) {
    FusionSetup s;
    s.width = 37;
    s.height = 14;
    s.outPad = 3;
    s.mask = MaskFill::kRandom;
    auto run = Prepare<TypeParam>(s);
    // This copy has to be taken between Prepare and Execute; taken later, it would hold the
    // kernel's output and the checks below would prove nothing.
    const auto before = run.result;
    ASSERT_NO_FATAL_FAILURE(Execute(run));
    EXPECT_EQ(Mismatches(run.result, run.expected), "");
    for (int y = 0; y < s.height; y++) {
        const size_t last = run.Index(s.width - 1 + y * run.outStride);
        ASSERT_EQ(run.result[last], before[last]) << "row " << y;
    }
    for (int r = 0; r < s.height / 2; r++) {
        // Chroma is interleaved, so 18 pairs fill elements 0 to 35 of the row and the untouched
        // element is again number 36.
        const size_t element = run.Index(run.uvOut + s.width - 1 + r * run.outStride);
        ASSERT_EQ(run.result[element], before[element]) << "chroma row " << r;
    }
}

// Whole buffers against the host model for a table of launches.
struct ReferenceCase {
    // A bare pointer, so it has to refer to a string that outlives the case; the tables here pass
    // string literals.
    const char* name;
    FusionSetup setup;
};

std::vector<ReferenceCase> ReferenceCases() {
    std::vector<ReferenceCase> cases;
    // Starts from a default setup and lets the lambda change just the fields the case is about, so
    // a new default reaches the cases that do not set that field.
    auto add = [&](const char* name, auto edit) {
        FusionSetup s;
        edit(s);
        cases.push_back({name, s});
    };
    // The input and output paddings differ so that using one stride in place of the other would
    // shift the rows and show up in the comparison.
    add("identity, zero mask, padded rows", [](FusionSetup& s) {
        s.inPad = 5;
        s.outPad = 9;
    });
    add("odd height", [](FusionSetup& s) {
        s.width = 40;
        s.height = 21;
        s.mask = MaskFill::kRandom;
    });
    add("odd width and height on Qualcomm sizes", [](FusionSetup& s) {
        s.width = 101;
        s.height = 51;
        s.platform = GPU_PLATFORM_QUALCOMM;
        s.mask = MaskFill::kRandom;
    });
    add("Samsung work-groups", [](FusionSetup& s) {
        s.platform = GPU_PLATFORM_SAMSUNG;
        s.mask = MaskFill::kRandom;
    });
    // The mask is far smaller than the frame, 17x9 against 96x64, and has padded rows of its own,
    // so this case covers mask scaling and mask stride together with fractional start points.
    add("rotation, small padded mask, start points", [](FusionSetup& s) {
        const float a = 0.05f;
        s.width = 96;
        s.height = 64;
        s.left = Affine(std::cos(a), -std::sin(a), std::sin(a), std::cos(a), 2.5f, -1.25f);
        s.right = Affine(1.02f, 0.01f, -0.015f, 0.98f, -3.0f, 4.5f);
        s.left.startX = 3.5f;
        s.left.startY = -2.0f;
        s.right.startX = -1.0f;
        s.right.startY = 0.75f;
        s.maskWidth = 17;
        s.maskHeight = 9;
        s.maskPad = 3;
        s.mask = MaskFill::kRandom;
        s.leftWeight = 77;
    });
    add("zoom with a tiny mask", [](FusionSetup& s) {
        s.width = 70;
        s.height = 44;
        s.left = Affine(0.8f, 0, 0, 0.8f, 6.3f, 4.1f);
        s.right = Affine(1.25f, 0.1f, 0.05f, 1.25f, -8.7f, -5.2f);
        s.maskWidth = 3;
        s.maskHeight = 2;
        s.mask = MaskFill::kRandom;
        s.leftWeight = 200;
    });
    add("both frames far away", [](FusionSetup& s) {
        s.left = Affine(1, 0, 0, 1, 5000.0f, -3000.0f);
        s.right = Affine(1, 0, 0, 1, -7000.0f, 9000.0f);
    });
    // The left x position is 1e30 times the column, far beyond the integer range from column 1 on,
    // and the y position is not a number in any row, as NaN times 0 is still NaN. NaN fails
    // ordinary comparisons, so the kernel and the model have to agree on how their bounds tests
    // treat it.
    add("huge and not-a-number positions on the left", [](FusionSetup& s) {
        s.left = Affine(1e30f, 0, 0, NAN, 0, 0);
        s.right = Affine(1, 0, 0, 1, -50.0f, 0);
    });
    return cases;
}

TYPED_TEST(WarpFusionKernel, MatchesTheHostModelSampleForSample) {
    for (const ReferenceCase& c : ReferenceCases()) {
        SCOPED_TRACE(c.name);
        auto run = Prepare<TypeParam>(c.setup);
        ASSERT_NO_FATAL_FAILURE(Execute(run));
        EXPECT_EQ(Mismatches(run.result, run.expected), "");
    }
}

// Random transforms, masks, weights, paddings and platforms on frames of even and odd sizes.
std::vector<ReferenceCase> RandomCases() {
    std::vector<ReferenceCase> cases;
    // The generator is local and its seed fixed, so each call returns the same 12 setups and the
    // standard and wide kernels are tested on the same list.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> angle(-0.2f, 0.2f), scale(0.85f, 1.15f),
        shift(-12.0f, 12.0f), start(-4.0f, 4.0f);
    std::uniform_int_distribution<int> size(9, 90), weight(0, 256);
    for (int i = 0; i < 12; i++) {
        FusionSetup s;
        // The low two bits of i step through the parities: i = 0 is even by even, 1 odd by even, 2
        // even by odd, 3 odd by odd.
        s.width = 2 * std::uniform_int_distribution<int>(8, 60)(rng) + (i & 1);
        s.height = 2 * std::uniform_int_distribution<int>(6, 40)(rng) + ((i >> 1) & 1);
        auto affine = [&] {
            const float a = angle(rng), k = scale(rng);
            // C++ leaves the order in which function arguments are evaluated open. Drawing the
            // shifts inside the call could swap them between compilers and change the cases.
            const float b0 = shift(rng), b1 = shift(rng);  // drawn in this order
            return Affine(k * std::cos(a), -k * std::sin(a), k * std::sin(a), k * std::cos(a), b0,
                          b1);
        };
        s.left = affine();
        s.right = affine();
        s.left.startX = start(rng);
        s.left.startY = start(rng);
        s.right.startX = start(rng);
        s.right.startY = start(rng);
        // Capped so that the mask is no larger than the frame: a draw of 90 for a frame 16 wide
        // becomes 16.
        s.maskWidth = std::min(size(rng), s.width);
        s.maskHeight = std::min(size(rng), s.height);
        s.maskPad = i % 3;
        s.mask = MaskFill::kRandom;
        s.leftWeight = weight(rng);
        s.inPad = i % 4;
        // Steps through 0, 2, 4, 1, 3 while the input padding steps through 0 to 3, so the pairs
        // of paddings vary from case to case.
        s.outPad = (i * 7) % 5;
        s.platform = static_cast<gpu_platform_type_t>(i % 4);
        s.seed = static_cast<unsigned>(100 + i);
        cases.push_back({"random transform", s});
    }
    return cases;
}

TYPED_TEST(WarpFusionKernel, MatchesTheHostModelForRandomAffineTransforms) {
    int i = 0;
    for (const ReferenceCase& c : RandomCases()) {
        // These cases share one name, so the running index is what identifies a failing one.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(i++));
        auto run = Prepare<TypeParam>(c.setup);
        ASSERT_NO_FATAL_FAILURE(Execute(run));
        EXPECT_EQ(Mismatches(run.result, run.expected), "");
    }
}

// The wide 8-bit kernel (two blocks per work item) over the range the processing call launches:
// both tables above, and rows of an odd number of blocks (a work item with one block), of fewer
// blocks than a work-group spans, and a frame of one block.
class WideFusionKernel : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(KernelEngine(), nullptr); }
};

TEST_F(WideFusionKernel, MatchesTheHostModelSampleForSample) {
    std::vector<ReferenceCase> cases = ReferenceCases();
    for (const ReferenceCase& c : RandomCases()) cases.push_back(c);
    auto add = [&](const char* name, int width, int height, int inPad) {
        FusionSetup s;
        s.width = width;
        s.height = height;
        s.inPad = inPad;
        s.outPad = 3;
        s.left = Affine(0.97f, 0.02f, -0.02f, 0.97f, 1.5f, 0.5f);
        s.right = Affine(1.01f, 0.0f, 0.0f, 1.01f, -2.25f, 1.0f);
        s.mask = MaskFill::kRandom;
        cases.push_back({name, s});
    };
    // 38 samples make 19 blocks, which need 10 work items at two blocks each; the tenth has a
    // single block and must not write a second one.
    add("19 blocks a row: the last work item has one", 38, 20, 1);
    // The same 19 blocks, with column 38 and row 20 beyond the last whole block.
    add("odd width, 19 blocks a row", 39, 21, 0);
    add("3 blocks a row, fewer than a work-group", 6, 34, 2);
    add("one block", 2, 2, 0);
    // 130 samples make 65 blocks and so 33 work items, again with a single block in the last; a
    // height of 3 holds one row of blocks.
    add("one row of 65 blocks", 130, 3, 5);
    int i = 0;
    for (ReferenceCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(i++));
        // The shared tables leave this flag alone, so it is set here for the tables and the added
        // cases alike, before Prepare reads the setup.
        c.setup.wide = true;
        auto run = Prepare<uint8_t>(c.setup);
        ASSERT_NO_FATAL_FAILURE(Execute(run));
        EXPECT_EQ(Mismatches(run.result, run.expected), "");
    }
}

}  // namespace
}  // namespace warpfusion_test
