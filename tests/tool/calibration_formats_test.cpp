// Calibration files in the spellings people have: every form OpenCV's writers (C++ and cv2) give
// fisheye_model, ROS camera_info YAML, the stereo sample's intrinsics. Each accepted file must
// give the very mesh of the same lens written plainly by OpenCV's FileStorage; each other one is
// refused with a message naming what is wrong, never read as another model.
#include <opencv2/core.hpp>

#include "tests/tool/tool_runner.h"

namespace vw::test {
namespace {

const char* kK = "[ 420., 0., 321., 0., 421., 239., 0., 0., 1. ]";
const cv::Matx33d kCamera(420, 0, 321, 0, 421, 239, 0, 0, 1);
const std::vector<double> kFish = {0.05, -0.01, 0.004, -0.001};
const std::vector<double> kPin5 = {-0.21, 0.04, 0.001, -0.0005, 0.01};
const std::vector<double> kPin8 = {-0.21, 0.04, 0.001, -0.0005, 0.01, 0.02, -0.01, 0.003};

std::string yaml_matrix(const std::string& key, int rows, int cols, const std::string& data) {
    return key + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: " + data + "\n";
}

std::string list(const std::vector<double>& v) {
    std::string s = "[ ";
    for (size_t k = 0; k < v.size(); ++k) s += (k ? ", " : "") + cv::format("%.17g", v[k]);
    return s + " ]";
}

// An OpenCV YAML file with a fisheye_model line as given.
std::string opencv_yaml(const std::string& fisheye_line, const std::vector<double>& d) {
    return "%YAML:1.0\nimage_width: 640\nimage_height: 480\n" + fisheye_line +
           yaml_matrix("camera_matrix", 3, 3, kK) +
           yaml_matrix("distortion_coefficients", 1, int(d.size()), list(d));
}

std::string ros_yaml(const std::string& model, const std::vector<double>& d) {
    return "image_width: 640\nimage_height: 480\ncamera_name: cam\ncamera_matrix:\n  rows: 3\n"
           "  cols: 3\n  data: " +
           std::string(kK) + "\ndistortion_model: " + model +
           "\ndistortion_coefficients:\n  rows: 1\n  cols: " + std::to_string(d.size()) +
           "\n  data: " + list(d) +
           "\nrectification_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n";
}

std::string stereo_yaml() {
    return "%YAML:1.0\n" +
           yaml_matrix("M1", 3, 3, "[ 500., 0., 330., 0., 500., 250., 0., 0., 1. ]") +
           yaml_matrix("D1", 1, 5, "[ 0.1, -0.2, 0., 0., 0. ]") + yaml_matrix("M2", 3, 3, kK) +
           yaml_matrix("D2", 1, 5, list(kPin5));
}

TEST_F(ToolTest, CalibrationFileSpellings) {
    // The plain files the accepted spellings must equal, written by OpenCV itself.
    for (const auto& [name, fisheye, d] :
         {std::tuple{"plain-fish.yml", true, kFish}, std::tuple{"plain-pin4.yml", false, kFish},
          std::tuple{"plain-pin5.yml", false, kPin5}, std::tuple{"plain-pin8.yml", false, kPin8}}) {
        cv::FileStorage fs(path(name), cv::FileStorage::WRITE);
        fs << "image_width" << 640 << "image_height" << 480 << "fisheye_model" << int(fisheye)
           << "camera_matrix" << cv::Mat(kCamera) << "distortion_coefficients" << cv::Mat(d, true);
    }
    const std::string cv2_true = yaml_matrix("fisheye_model", 4, 1, "[ 1., 0., 0., 0. ]");
    const std::string cv2_false = yaml_matrix("fisheye_model", 4, 1, "[ 0., 0., 0., 0. ]");
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        const char* same_as;  // accepted: the plain file it equals; refused: nullptr
        const char* message;  // accepted: the model as the tool names it; else the error
    } cases[] = {
        {"int.yml", opencv_yaml("fisheye_model: 1\n", kFish), {}, "plain-fish.yml", "fisheye, 4"},
        {"real.yml", opencv_yaml("fisheye_model: 1.\n", kFish), {}, "plain-fish.yml", "fisheye, 4"},
        {"string.yml",
         opencv_yaml("fisheye_model: \"1\"\n", kFish),
         {},
         "plain-fish.yml",
         "fisheye, 4"},
        {"true.yml",
         opencv_yaml("fisheye_model: \"true\"\n", kFish),
         {},
         "plain-fish.yml",
         "fisheye, 4"},
        {"cv2-true.yml", opencv_yaml(cv2_true, kFish), {}, "plain-fish.yml", "fisheye, 4"},
        {"zero.yml", opencv_yaml("fisheye_model: 0\n", kFish), {}, "plain-pin4.yml", "pinhole, 4"},
        {"zero-real.yml",
         opencv_yaml("fisheye_model: 0.\n", kFish),
         {},
         "plain-pin4.yml",
         "pinhole, 4"},
        {"cv2-false.yml", opencv_yaml(cv2_false, kFish), {}, "plain-pin4.yml", "pinhole, 4"},
        {"absent.yml", opencv_yaml("", kFish), {}, "plain-pin4.yml", "pinhole, 4"},
        {"two.yml",
         opencv_yaml("fisheye_model: 2\n", kFish),
         {},
         nullptr,
         "fisheye_model must be 1 (cv::fisheye) or 0 (pinhole)"},
        {"half.yml",
         opencv_yaml("fisheye_model: 0.5\n", kFish),
         {},
         nullptr,
         "fisheye_model must be"},
        {"yes.yml",
         opencv_yaml("fisheye_model: yes\n", kFish),
         {},
         nullptr,
         "fisheye_model must be"},
        {"matrix.yml",
         opencv_yaml(yaml_matrix("fisheye_model", 4, 1, "[ 1., 1., 0., 0. ]"), kFish),
         {},
         nullptr,
         "fisheye_model must be"},
        {"ros-plumb.yaml", ros_yaml("plumb_bob", kPin5), {}, "plain-pin5.yml", "pinhole, 5"},
        {"ros-rational.yaml",
         ros_yaml("rational_polynomial", kPin8),
         {},
         "plain-pin8.yml",
         "pinhole, 8"},
        {"ros-equidistant.yaml",
         ros_yaml("equidistant", kFish),
         {},
         "plain-fish.yml",
         "fisheye, 4"},
        {"ros-unknown.yaml",
         ros_yaml("kannala", kFish),
         {},
         nullptr,
         "distortion_model \"kannala\" is not plumb_bob, rational_polynomial or equidistant"},
        {"ros-short.yaml",
         ros_yaml("plumb_bob", kFish),
         {},
         nullptr,
         "has 4 terms; distortion_model plumb_bob takes 5"},
        {"ros-disagree.yaml",
         "fisheye_model: 1\n" + ros_yaml("plumb_bob", kPin5),
         {},
         nullptr,
         "fisheye_model and distortion_model \"plumb_bob\" disagree"},
        {"stereo.yml",
         stereo_yaml(),
         {},
         nullptr,
         "no camera_matrix (found M1, D1, M2, D2: use --camera 1 or --camera 2"},
        {"stereo-nosize.yml",
         stereo_yaml(),
         {"--camera", "2"},
         nullptr,
         "has no image_width and image_height: give --size"},
        {"stereo-2.yml",
         stereo_yaml(),
         {"--camera", "2", "--size", "640x480"},
         "plain-pin5.yml",
         "pinhole, 5"},
        {"stereo-3.yml",
         stereo_yaml(),
         {"--camera", "3", "--size", "640x480"},
         nullptr,
         "--camera must be 1 or 2"},
        // camera_matrix wins over a stereo pair's M1 beside it when no --camera is given.
        {"both.yml",
         opencv_yaml("", kPin5) + yaml_matrix("M1", 3, 3, "[ 9., 0., 9., 0., 9., 9., 0., 0., 1. ]"),
         {},
         "plain-pin5.yml",
         "pinhole, 5"},
        {"nodist.yml",
         "%YAML:1.0\nimage_width: 640\nimage_height: 480\n" +
             yaml_matrix("camera_matrix", 3, 3, kK),
         {},
         nullptr,
         "no distortion_coefficients (found image_width, image_height, camera_matrix)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_file(path(c.name), c.text);
        std::vector<std::string> args = {"mesh", "--calibration", c.name, "--nodes", "9x7",
                                         "-o",   "m.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::remove(path("m.txt").c_str());
        const RunResult r = run(args);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (!c.same_as) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_FALSE(exists("m.txt"));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.output;
        ok({"mesh", "--calibration", c.same_as, "--nodes", "9x7", "-o", "plain.txt"});
        EXPECT_EQ(bytes("m.txt"), bytes("plain.txt"));
    }
}

}  // namespace
}  // namespace vw::test
