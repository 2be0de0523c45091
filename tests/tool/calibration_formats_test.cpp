// Calibration files in the spellings people have: every form OpenCV's writers (C++ and cv2) give
// fisheye_model, ROS camera_info YAML, the stereo sample's intrinsics. Each accepted file must
// give the very mesh of the same lens written plainly by OpenCV's FileStorage; each other one is
// refused with a message naming what is wrong, never read as another model.
#include <opencv2/core.hpp>

#include "tests/tool/tool_runner.h"

namespace tool::test {
namespace {

// The same camera as kCamera, as text; the two must change together or no accepted file will match
// its plain one. The focal lengths 420 and 421 differ, so exchanging the axes would change the
// mesh.
const char* kK = "[ 420., 0., 321., 0., 421., 239., 0., 0., 1. ]";
const cv::Matx33d kCamera(420, 0, 321, 0, 421, 239, 0, 0, 1);
// Four terms fit both the fisheye and the four-term pinhole model, so only the model flag decides
// how they are read.
const std::vector<double> kFish = {0.05, -0.01, 0.004, -0.001};
const std::vector<double> kPin5 = {-0.21, 0.04, 0.001, -0.0005, 0.01};
// Begins with the five terms of kPin5, so dropping the last three would yield the other lens's
// mesh.
const std::vector<double> kPin8 = {-0.21, 0.04, 0.001, -0.0005, 0.01, 0.02, -0.01, 0.003};

// Writes a matrix node as OpenCV's YAML has it, with the type tag and double elements. `data` must
// be a bracketed list of rows * cols numbers; the trailing newline lets nodes be joined directly.
std::string YamlMatrix(const std::string& key, int rows, int cols, const std::string& data) {
    return key + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: " + data + "\n";
}

std::string List(const std::vector<double>& v) {
    std::string s = "[ ";
    // Seventeen significant digits bring each double back exactly, which the byte comparison of
    // meshes relies on: 0.05 is written as 0.050000000000000003.
    for (size_t k = 0; k < v.size(); ++k) s += (k ? ", " : "") + cv::format("%.17g", v[k]);
    return s + " ]";
}

// An OpenCV YAML file with a fisheye_model line as given.
std::string OpencvYaml(const std::string& fisheyeLine, const std::vector<double>& d) {
    // `fisheyeLine` must bring its own newline, since the camera matrix follows at once; an empty
    // string leaves the key out altogether.
    return "%YAML:1.0\nimage_width: 640\nimage_height: 480\n" + fisheyeLine +
           YamlMatrix("camera_matrix", 3, 3, kK) +
           YamlMatrix("distortion_coefficients", 1, int(d.size()), List(d));
}

// The camera_info form has no YAML directive and no matrix tags, and names its model in words. The
// column count follows `d`, so a list too short for its model is still a consistent matrix, and
// the refusal has to come from the model's term count.
std::string RosYaml(const std::string& model, const std::vector<double>& d) {
    return "image_width: 640\nimage_height: 480\ncamera_name: cam\ncamera_matrix:\n  rows: 3\n"
           "  cols: 3\n  data: " +
           std::string(kK) + "\ndistortion_model: " + model +
           "\ndistortion_coefficients:\n  rows: 1\n  cols: " + std::to_string(d.size()) +
           "\n  data: " + List(d) +
           "\nrectification_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n";
}

// Has neither an image size nor a camera_matrix key. The second camera is the lens of
// plain-pin5.yml while the first is a different one, so picking the wrong camera changes the mesh.
std::string StereoYaml() {
    return "%YAML:1.0\n" +
           YamlMatrix("M1", 3, 3, "[ 500., 0., 330., 0., 500., 250., 0., 0., 1. ]") +
           YamlMatrix("D1", 1, 5, "[ 0.1, -0.2, 0., 0., 0. ]") + YamlMatrix("M2", 3, 3, kK) +
           YamlMatrix("D2", 1, 5, List(kPin5));
}

TEST_F(ToolTest, CalibrationFileSpellings) {
    // The plain files the accepted spellings must equal, written by OpenCV itself.
    for (const auto& [name, fisheye, d] :
         {std::tuple{"plain-fish.yml", true, kFish}, std::tuple{"plain-pin4.yml", false, kFish},
          std::tuple{"plain-pin5.yml", false, kPin5}, std::tuple{"plain-pin8.yml", false, kPin8}}) {
        // Declared inside the loop so that its destructor closes the file before the tool reads
        // it. cv::Mat(d, true) stores the terms as a column, whereas the texts below give them as
        // a row, so both shapes must lead to the same mesh.
        cv::FileStorage fs(Path(name), cv::FileStorage::WRITE);
        fs << "image_width" << 640 << "image_height" << 480 << "fisheye_model" << int(fisheye)
           << "camera_matrix" << cv::Mat(kCamera) << "distortion_coefficients" << cv::Mat(d, true);
    }
    // A flag stored as a four-element column: the first element carries it and the rest are zero.
    // The matrix.yml case, with 1 in the second place too, must therefore be refused.
    const std::string cv2True = YamlMatrix("fisheye_model", 4, 1, "[ 1., 0., 0., 0. ]");
    const std::string cv2False = YamlMatrix("fisheye_model", 4, 1, "[ 0., 0., 0., 0. ]");
    // Cases run from the fisheye_model spellings through the ROS models to the stereo pair. The
    // stereo file appears with different options, so the message shows which missing or wrong
    // option stopped it.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        const char* sameAs;   // accepted: the plain file it equals; refused: nullptr
        const char* message;  // accepted: the model as the tool names it; else the error
    } cases[] = {
        {"int.yml", OpencvYaml("fisheye_model: 1\n", kFish), {}, "plain-fish.yml", "fisheye, 4"},
        {"real.yml", OpencvYaml("fisheye_model: 1.\n", kFish), {}, "plain-fish.yml", "fisheye, 4"},
        {"string.yml",
         OpencvYaml("fisheye_model: \"1\"\n", kFish),
         {},
         "plain-fish.yml",
         "fisheye, 4"},
        {"true.yml",
         OpencvYaml("fisheye_model: \"true\"\n", kFish),
         {},
         "plain-fish.yml",
         "fisheye, 4"},
        {"cv2-true.yml", OpencvYaml(cv2True, kFish), {}, "plain-fish.yml", "fisheye, 4"},
        {"zero.yml", OpencvYaml("fisheye_model: 0\n", kFish), {}, "plain-pin4.yml", "pinhole, 4"},
        {"zero-real.yml",
         OpencvYaml("fisheye_model: 0.\n", kFish),
         {},
         "plain-pin4.yml",
         "pinhole, 4"},
        {"cv2-false.yml", OpencvYaml(cv2False, kFish), {}, "plain-pin4.yml", "pinhole, 4"},
        {"absent.yml", OpencvYaml("", kFish), {}, "plain-pin4.yml", "pinhole, 4"},
        {"two.yml",
         OpencvYaml("fisheye_model: 2\n", kFish),
         {},
         nullptr,
         "fisheye_model must be 1 (cv::fisheye) or 0 (pinhole)"},
        {"half.yml",
         OpencvYaml("fisheye_model: 0.5\n", kFish),
         {},
         nullptr,
         "fisheye_model must be"},
        {"yes.yml",
         OpencvYaml("fisheye_model: yes\n", kFish),
         {},
         nullptr,
         "fisheye_model must be"},
        {"matrix.yml",
         OpencvYaml(YamlMatrix("fisheye_model", 4, 1, "[ 1., 1., 0., 0. ]"), kFish),
         {},
         nullptr,
         "fisheye_model must be"},
        {"ros-plumb.yaml", RosYaml("plumb_bob", kPin5), {}, "plain-pin5.yml", "pinhole, 5"},
        {"ros-rational.yaml",
         RosYaml("rational_polynomial", kPin8),
         {},
         "plain-pin8.yml",
         "pinhole, 8"},
        {"ros-equidistant.yaml", RosYaml("equidistant", kFish), {}, "plain-fish.yml", "fisheye, 4"},
        {"ros-unknown.yaml",
         RosYaml("kannala", kFish),
         {},
         nullptr,
         "distortion_model \"kannala\" is not plumb_bob, rational_polynomial or equidistant"},
        {"ros-short.yaml",
         RosYaml("plumb_bob", kFish),
         {},
         nullptr,
         "has 4 terms; distortion_model plumb_bob takes 5"},
        {"ros-disagree.yaml",
         "fisheye_model: 1\n" + RosYaml("plumb_bob", kPin5),
         {},
         nullptr,
         "fisheye_model and distortion_model \"plumb_bob\" disagree"},
        {"stereo.yml",
         StereoYaml(),
         {},
         nullptr,
         "no camera_matrix (found M1, D1, M2, D2: use --camera 1 or --camera 2"},
        {"stereo-nosize.yml",
         StereoYaml(),
         {"--camera", "2"},
         nullptr,
         "has no image_width and image_height: give --size"},
        {"stereo-2.yml",
         StereoYaml(),
         {"--camera", "2", "--size", "640x480"},
         "plain-pin5.yml",
         "pinhole, 5"},
        {"stereo-3.yml",
         StereoYaml(),
         {"--camera", "3", "--size", "640x480"},
         nullptr,
         "--camera must be 1 or 2"},
        // camera_matrix wins over a stereo pair's M1 beside it when no --camera is given.
        {"both.yml",
         OpencvYaml("", kPin5) + YamlMatrix("M1", 3, 3, "[ 9., 0., 9., 0., 9., 9., 0., 0., 1. ]"),
         {},
         "plain-pin5.yml",
         "pinhole, 5"},
        {"nodist.yml",
         "%YAML:1.0\nimage_width: 640\nimage_height: 480\n" + YamlMatrix("camera_matrix", 3, 3, kK),
         {},
         nullptr,
         "no distortion_coefficients (found image_width, image_height, camera_matrix)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveFile(Path(c.name), c.text);
        // Both runs of an accepted case ask for the same 9x7 nodes; a different grid would make
        // the meshes differ for reasons unrelated to the calibration.
        std::vector<std::string> args = {"mesh", "--calibration", c.name, "--nodes", "9x7",
                                         "-o",   "m.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // An earlier accepted case leaves its mesh behind. Without the removal, the check that a
        // refused file writes nothing would find that one.
        std::remove(Path("m.txt").c_str());
        const RunResult r = RunTool(args);
        // A substring match, made for accepted and refused files alike, so an accepted file must
        // also report the expected model and term count.
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (!c.sameAs) {
            // Exactly 1 is required, so a run that ends with some other status does not pass as a
            // refusal.
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_FALSE(Exists("m.txt"));
            continue;
        }
        // Stops the test here, since without a mesh there is nothing to compare.
        ASSERT_EQ(r.status, 0) << r.output;
        Ok({"mesh", "--calibration", c.sameAs, "--nodes", "9x7", "-o", "plain.txt"});
        // Compares whole files with no tolerance: any difference in how the lens was read that
        // reaches the written mesh fails the case.
        EXPECT_EQ(Bytes("m.txt"), Bytes("plain.txt"));
    }
}

}  // namespace
}  // namespace tool::test
