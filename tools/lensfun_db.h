// Lenses from the lensfun database (XML files such as Debian's liblensfun-data-v1 installs under
// /usr/share/lensfun/version_1), read with a small reader of their own: a lens's maker, model,
// crop factor, aspect ratio and distortion entries (ptlens, poly3, poly5 per focal length), and
// the source position of an output pixel under an entry, normalised as lensfun defines it.
#pragma once

#include <string>
#include <vector>

namespace tool {

struct LensfunDistortion {
    std::string model;  // "ptlens", "poly3" or "poly5"
    double focal = 0;   // mm
    double k1 = 0, k2 = 0, a = 0, b = 0, c = 0;
};

struct LensfunLens {
    std::string maker, model, file;
    double cropFactor = 1;
    double aspectRatio = 1.5;  // lensfun's default, 3:2
    bool centreShift = false;  // a <center> entry: not handled
    std::vector<LensfunDistortion> distortion;
};

// Every lens of every .xml file in `dir`; false with a message when the directory holds none.
bool LoadLensfunDir(const std::string& dir, std::vector<LensfunLens>& lenses, std::string& error);
// Lenses of one XML text (the file name for messages).
std::vector<LensfunLens> ParseLensfunXml(const std::string& text, const std::string& file);

// The lens whose maker matches (case-insensitive) and whose model matches exactly or, failing
// that, is the only one containing `model`; false with the candidates named otherwise.
bool FindLensfunLens(const std::vector<LensfunLens>& lenses, const std::string& maker,
                     const std::string& model, LensfunLens& out, std::string& error);

// The lens's entry at exactly `focal` mm; false listing the focal lengths it has.
bool LensfunEntry(const LensfunLens& lens, double focal, LensfunDistortion& out,
                  std::string& error);

// Where lensfun puts the source (distorted) position of output pixel (x, y) of a width x height
// image taken with a camera of crop factor `crop`: radii about the image centre ((w - 1) / 2,
// (h - 1) / 2) in units of half the shorter side of the calibration image (the lens's aspect
// ratio) whose diagonal is the image's, (w - 1, h - 1), times crop / the lens's crop factor.
void LensfunSource(const LensfunLens& lens, const LensfunDistortion& d, double crop, int width,
                   int height, double x, double y, double& sx, double& sy);

}  // namespace tool
