// Mesh files (text and raw float32) and the lens / stabilisation model.
#include "tools/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tool {
namespace {

bool ParseText(const std::string& text, Mesh& m, std::string& error) {
    return ParseMeshText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), m, error);
}

Mesh SampleMesh() {
    Mesh m;
    m.size.nodesX = 3;
    m.size.nodesY = 2;
    m.x = {1.0f, -2.5f, 0.1f, 3.0e-7f, 1234.5678f, -0.0f};
    m.y = {2.0f, 1.0f / 3.0f, -7.25f, 8.0f, 9.0f, 10.0f};
    return m;
}

TEST(MeshText, RoundTripsEveryFloatExactly) {
    const Mesh m = SampleMesh();
    const std::string text = MeshToText(m);
    Mesh back;
    std::string error;
    ASSERT_TRUE(ParseText(text, back, error)) << error;
    EXPECT_EQ(back.size.nodesX, 3);
    EXPECT_EQ(back.size.nodesY, 2);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(std::memcmp(&back.x[k], &m.x[k], 4), 0) << k;
        EXPECT_EQ(std::memcmp(&back.y[k], &m.y[k], 4), 0) << k;
    }
}

TEST(MeshText, CommentsAndLayoutFreedom) {
    Mesh m;
    std::string error;
    ASSERT_TRUE(ParseText("# lens\n2 2 # counts\n1 2\n3 4 # x done\n5 6 7 8", m, error)) << error;
    EXPECT_EQ(m.x, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(m.y, (std::vector<float>{5, 6, 7, 8}));
}

TEST(MeshText, RejectsMalformedInput) {
    struct Case {
        const char* text;
        const char* messagePart;
    } cases[] = {
        {"", "node counts"},
        {"2", "node counts"},
        {"-2 2 0 0 0 0 0 0 0 0", "node counts"},
        {"1 2 0 0 0 0", "at least 2"},
        {"2000 2000", "at most"},
        {"2 2 1 2 3 4 5 6 7", "ends early"},
        {"2 2 1 2 3 4 5 6 7 8 9", "more than the 8 values"},
        {"2 2 1 2 3 x 5 6 7 8", "\"x\""},
        {"2 2 1 2 3 nan 5 6 7 8", "finite"},
        {"2 2 1 2 3 inf 5 6 7 8", "finite"},
        {"2 2 1 2 3 1e999 5 6 7 8", "finite"},
        {"2.5 2 1 2 3 4 5 6 7 8", "node counts"},
    };
    for (const Case& c : cases) {
        Mesh m;
        std::string error;
        EXPECT_FALSE(ParseText(c.text, m, error)) << c.text;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.text << ": " << error;
    }
}

TEST(MeshRaw, LittleEndianPlanesAndSizeCheck) {
    const Mesh m = SampleMesh();
    const std::vector<uint8_t> raw = MeshToRaw(m);
    ASSERT_EQ(raw.size(), 48u);
    // 1.0f = 0x3F800000 stored least significant byte first; the Y plane follows the X plane.
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 4),
              (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 24, raw.begin() + 28),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x40}));  // y[0] = 2.0f
    Mesh back;
    std::string error;
    ASSERT_TRUE(ParseMeshRaw(raw.data(), raw.size(), 3, 2, back, error)) << error;
    EXPECT_EQ(back.x, m.x);
    EXPECT_EQ(back.y, m.y);
    EXPECT_FALSE(ParseMeshRaw(raw.data(), raw.size() - 1, 3, 2, back, error));
    EXPECT_NE(error.find("has 47 bytes, expected 48 bytes for 3x2 nodes"), std::string::npos)
        << error;
    std::vector<uint8_t> nanRaw = raw;
    nanRaw[2] = 0xC0, nanRaw[3] = 0x7F;  // x[0] = NaN
    EXPECT_FALSE(ParseMeshRaw(nanRaw.data(), nanRaw.size(), 3, 2, back, error));
    EXPECT_NE(error.find("finite"), std::string::npos);
}

TEST(MeshModel, IdentityShiftRotationAndBarrel) {
    const int W = 4000, H = 3000;
    LensModel none;
    const Mesh zero = MakeMesh(none, W, H, 5, 4);
    for (size_t k = 0; k < zero.x.size(); ++k) {
        EXPECT_EQ(zero.x[k], 0.0f);
        EXPECT_EQ(zero.y[k], 0.0f);
    }
    // A shift moves every source position by the shift: offset = grid - source = -shift.
    LensModel shift;
    shift.shiftX = 3, shift.shiftY = -2;
    const Mesh s = MakeMesh(shift, W, H, 5, 4);
    for (size_t k = 0; k < s.x.size(); ++k) {
        EXPECT_NEAR(s.x[k], -3.0f, 1e-3);
        EXPECT_NEAR(s.y[k], 2.0f, 1e-3);
    }
    // Rotation about the centre: the centre node stays, a node to its right moves down.
    LensModel rot;
    rot.rotationDeg = 90;
    const Mesh r = MakeMesh(rot, W, H, 5, 5);  // node (2, 2) is the centre
    EXPECT_NEAR(r.x[2 * 5 + 2], 0, 1e-3);
    EXPECT_NEAR(r.y[2 * 5 + 2], 0, 1e-3);
    // Node (4, 2) sits 2000 px right of the centre; rotated by 90 degrees its source is 2000 px
    // below the centre: offset (4000 - 2000, 1500 - 3500).
    EXPECT_NEAR(r.x[2 * 5 + 4], 2000, 1e-2);
    EXPECT_NEAR(r.y[2 * 5 + 4], -2000, 1e-2);
    // Barrel (k1 < 0), scale = centre-to-corner distance: at a corner r = 1, so the source is
    // c + (p - c)(1 + k1) and the offset k1 * (p - c) mirrored: k1 * (-W/2, -H/2) negated.
    LensModel barrel;
    barrel.k1 = -0.12;
    const Mesh b = MakeMesh(barrel, W, H, 41, 31);
    EXPECT_NEAR(b.x[0], -240, 1e-3);
    EXPECT_NEAR(b.y[0], -180, 1e-3);
    EXPECT_NEAR(b.x[40], 240, 1e-3);
    EXPECT_NEAR(b.y[30 * 41 + 40], 180, 1e-3);
    EXPECT_NEAR(b.x[15 * 41 + 20], 0, 1e-3);  // centre node
}

TEST(MeshModel, TangentialTermsFollowBrownConrady) {
    LensModel m;
    m.p1 = 0.01;
    m.p2 = 0.02;
    m.hasCentre = true;
    m.cx = 0, m.cy = 0, m.scale = 100;
    double sx, sy;
    ModelSource(m, 200, 200, 50, 30, sx, sy);  // n = (0.5, 0.3), r2 = 0.34
    EXPECT_NEAR(sx, 100 * (0.5 + 2 * 0.01 * 0.5 * 0.3 + 0.02 * (0.34 + 2 * 0.25)), 1e-9);
    EXPECT_NEAR(sy, 100 * (0.3 + 0.01 * (0.34 + 2 * 0.09) + 2 * 0.02 * 0.5 * 0.3), 1e-9);
}

}  // namespace
}  // namespace tool
