// The public header lists each call's return codes under "Returns:"; every code it lists is one
// that a row here makes the call return, and every row's code is listed: header and behaviour
// cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "devicesim/devsim_control.h"
#include "tests/processing/e2e_support.h"
#include "tests/support/sim_profile.h"

namespace {

using end_to_end::Buffer;
using Code = std::pair<std::string, int>;  // function, return code

// (function, code) for every code line of every "Returns:" block of the header.
std::set<Code> ListedCodes(const std::string& path) {
    // If the header cannot be opened, the first getline fails and the set comes back empty; the
    // test asserts against that before it compares anything.
    std::ifstream in(path);
    std::set<Code> codes;
    std::vector<int> pending;
    bool inBlock = false;
    // At least two blanks must follow the number, which is how a code is told from prose that
    // merely starts with a number. A line such as "//   -30  null handle" yields -30, while "//
    // -30 null handle" is passed over as text.
    const std::regex codeLine(R"(^//\s+(-?\d+)\s{2,}\S.*)");
    const std::regex declaration(R"(^VERUZ_API int (\w+)\()");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        // A new block drops codes still pending, so a block with no matching declaration after it
        // cannot lend its codes to a later function.
        if (line.rfind("// Returns:", 0) == 0) {
            inBlock = true;
            pending.clear();
        } else if (inBlock && std::regex_match(line, m, codeLine)) {
            pending.push_back(std::stoi(m[1]));
        } else if (std::regex_search(line, m, declaration)) {
            // The pending codes go to the first matching declaration even when the block has
            // already closed, for example through an empty comment line between the list and the
            // function. Clearing them afterwards keeps the next function from inheriting them.
            for (int c : pending) codes.insert({m[1], c});
            pending.clear();
            inBlock = false;
        } else if (line.rfind("//   ", 0) != 0) {
            inBlock = false;  // continuation lines of a code's text keep the block open
        }
    }
    return codes;
}

// One frame scene on the current profile: 8-bit frames, a mesh, a mask and transforms.
struct Scene {
    static constexpr int kW = 64, kH = 32;
    // The mask descriptor points at this object's own maskBytes, so a copied Scene would still
    // refer to the original's array. Keep one instance and pass it by reference, as the rows do.
    Scene()
        : left(end_to_end::FrameSize(kW, kH), 1),
          right(end_to_end::FrameSize(kW, kH), 2),
          out(end_to_end::FrameSize(kW, kH), 3),
          mesh(veruz::test::RandomMesh({3, 3}, 1.0f, 5)) {
        dl = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, left);
        dr = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, right);
        dout = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, out);
        // The cast wraps the product modulo 256: the last index gives 63 * 5 = 315, stored as 59.
        // The 8 x 8 mask with stride 8 uses exactly the 64 bytes of the array.
        for (size_t i = 0; i < sizeof(maskBytes); ++i) maskBytes[i] = static_cast<uint8_t>(i * 5);
        mask.width = mask.height = mask.stride[0] = 8;
        mask.plane[0] = maskBytes;
    }
    // Each call assigns the coordinate vectors anew, which may free the storage passed by the call
    // before, so pointers from an earlier frame must not be used once this has started.
    int Dewarp(void* h) {
        // The instance records the arrays of its last frame and ZMCPrePareCoordinate reads them
        // again, so they live as long as the scene, as a caller's mesh arrays would.
        callX = mesh.XValues();
        callY = mesh.YValues();
        return ZMCDeWarpProcess(h, &dl, &dout, callX.data(), callY.data(), 0, nullptr, nullptr,
                                Platform());
    }
    // The output descriptor and the platform are parameters so that a row can spoil just one of
    // them and reach its refusal code. Both matrices are the identity, with the frames shifted
    // half a unit in opposite directions.
    int Fuse(void* h, VImageEx* o, gpu_platform_type_t platform) {
        double aL[4] = {1, 0, 0, 1}, bL[2] = {0.5, 0}, aR[4] = {1, 0, 0, 1}, bR[2] = {-0.5, 0};
        return ZMCWarpFusionProcess(h, &dl, &dr, &mask, o, aL, bL, aR, bR, 128, 0, 0, 0, 0,
                                    platform);
    }
    int Fuse(void* h) { return Fuse(h, &dout, Platform()); }
    static gpu_platform_type_t Platform() {
        return veruz::test::OnMaliProfile() ? GPU_PLATFORM_MTK : GPU_PLATFORM_QUALCOMM;
    }
    Buffer left, right, out;
    veruz::test::MeshBuffer mesh;
    std::vector<float> callX, callY;
    VImageEx dl{}, dr{}, dout{};
    uint8_t maskBytes[64];
    VImage mask{};
};

// The rows share one instance and run in table order, and the order matters: a frame must have
// been processed before ZMCPrePareCoordinate can reuse its arrays, and the row that destroys the
// instance comes last because no row may use the handle after it.
TEST(ReturnCodes, EveryCodeTheHeaderListsIsOneACallReturns) {
    void* h = ZMCDeWarpCreate();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(devsim_available());
    ASSERT_EQ(
        ZMCDeWarpInit(h, Scene::kW, Scene::kH, Scene::kW, Scene::kH, VIMAGE_FORMAT_YUV420SP, 3, 3),
        1);
    Scene s;
    GPUPARAM* param = static_cast<GPUPARAM*>(h);
    const struct {
        const char* function;
        int code;
        const char* how;
        std::function<int()> call;
    } rows[] = {
        {"ZMCDeWarpInit", 1, "instance",
         [&] { return ZMCDeWarpInit(h, 64, 32, 64, 32, VIMAGE_FORMAT_YUV420SP, 3, 3); }},
        {"ZMCDeWarpInit", 0, "null handle",
         [&] { return ZMCDeWarpInit(nullptr, 64, 32, 64, 32, VIMAGE_FORMAT_YUV420SP, 3, 3); }},
        {"ZMCDeWarpProcess", 1, "a frame", [&] { return s.Dewarp(h); }},
        {"ZMCDeWarpProcess", 0, "the final wait fails",
         [&] {
             // The fault is set just before the call and cleared before returning, so the
             // following rows run without it. ZMCDeWarpProcess reports the failed wait as 0,
             // whereas ZMCWarpFusionProcess hands back the injected -5 itself.
             devsim_fault_set("clFinish", 1, -5);
             const int r = s.Dewarp(h);
             devsim_fault_clear();
             return r;
         }},
        {"ZMCPrePareCoordinate", 1, "arrays recorded by the frame above",
         [&] { return ZMCPrePareCoordinate(param, nullptr, 3, 3); }},
        {"ZMCPrePareCoordinate", 0, "null instance",
         [&] { return ZMCPrePareCoordinate(nullptr, nullptr, 3, 3); }},
        {"ZMCUpdateInputImage", 0, "always", [&] { return ZMCUpdateInputImage(h, &s.dl); }},
        {"ZMCWarpFusionInit", 1, "instance",
         [&] { return ZMCWarpFusionInit(h, 0, 0, 0, 0, 0, 0, VIMAGE_FORMAT_YUV420SP); }},
        {"ZMCWarpFusionInit", 0, "null handle",
         [&] { return ZMCWarpFusionInit(nullptr, 0, 0, 0, 0, 0, 0, VIMAGE_FORMAT_YUV420SP); }},
        {"ZMCWarpFusionProcess", 0, "a fusion", [&] { return s.Fuse(h); }},
        {"ZMCWarpFusionProcess", -30, "null handle", [&] { return s.Fuse(nullptr); }},
        {"ZMCWarpFusionProcess", -32, "Samsung",
         [&] { return s.Fuse(h, &s.dout, GPU_PLATFORM_SAMSUNG); }},
        {"ZMCWarpFusionProcess", -38, "output fd 0",
         [&] {
             VImageEx noFd = s.dout;
             // Only the copy loses its descriptor; the scene's output stays valid for the fusion
             // row that follows.
             noFd.fd[0] = 0;
             return s.Fuse(h, &noFd, Scene::Platform());
         }},
        {"ZMCWarpFusionProcess", -5, "the final wait fails",
         [&] {
             devsim_fault_set("clFinish", 1, -5);
             const int r = s.Fuse(h);
             devsim_fault_clear();
             return r;
         }},
        {"ZMCWarpFusionUnInit", 1, "instance", [&] { return ZMCWarpFusionUnInit(h); }},
        {"ZMCWarpFusionUnInit", 0, "null handle", [&] { return ZMCWarpFusionUnInit(nullptr); }},
        {"ZMCDeWarpUnInit", 1, "instance", [&] { return ZMCDeWarpUnInit(h); }},
        {"ZMCDeWarpUnInit", 0, "null handle", [&] { return ZMCDeWarpUnInit(nullptr); }},
        {"ZMCDeWarpDestroy", 0, "null handle", [&] { return ZMCDeWarpDestroy(nullptr); }},
        {"ZMCDeWarpDestroy", 1, "instance", [&] { return ZMCDeWarpDestroy(h); }},
    };
    std::set<Code> produced;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.function) + ": " + row.how);
        EXPECT_EQ(row.call(), row.code);
        // The expected code is recorded, not the one returned. A wrong result is therefore
        // reported once, by the comparison above, and does not also show up as a header mismatch.
        produced.insert({row.function, row.code});
    }
    const std::set<Code> listed = ListedCodes(VERUZ_PUBLIC_HEADER);
    // An empty set would make the first loop below pass without checking anything and the second
    // fail for every row; stopping here gives one clear failure instead.
    ASSERT_FALSE(listed.empty());
    // The sets are compared in both directions. A code added to the header without a row fails in
    // this loop, and a row whose code the header lacks fails in the next one, so a new return code
    // needs both edits.
    for (const Code& c : listed)
        EXPECT_TRUE(produced.count(c)) << c.first << " lists " << c.second << ", no row returns it";
    for (const Code& c : produced)
        EXPECT_TRUE(listed.count(c))
            << c.first << " returns " << c.second << ", the header omits it";
}

}  // namespace
