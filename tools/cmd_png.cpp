// veruz-warp png: a raw frame as a PNG picture, or two frames side by side (before / after).
#include <iostream>
#include <memory>

#include "tools/cli_util.h"
#include "tools/commands.h"
#include "tools/png_io.h"
#include "tools/yuv_rgb.h"

namespace tool {

namespace {
struct PngOptions {
    GeometryOptions geo, afterGeo;
    std::string in, after, out;
    bool fullRange = false;
    int downscale = 1;
};

void RunPng(const PngOptions& o) {
    // Checked before any file is read, so a bad factor fails at once.
    if (o.downscale < 1 || o.downscale > 64) throw ToolError("--downscale must be 1 to 64");
    const Frame before = LoadFrame(o.in, o.geo.Resolve("input frame"));
    RgbImage img = Downscale(FrameToRgb(before, o.fullRange), o.downscale);
    if (!o.after.empty()) {
        // Works on a copy because the options are const here. The fallback has to wait until now,
        // as the input's size and format are not known when the options are registered.
        GeometryOptions ag = o.afterGeo;
        if (!ag.SizeGiven()) ag.size = o.geo.size;
        if (ag.format.empty()) ag.format = o.geo.format;
        const Frame after = LoadFrame(o.after, ag.Resolve("after frame"));
        const RgbImage right = Downscale(FrameToRgb(after, o.fullRange), o.downscale);
        // The third argument follows the already downscaled width, with a floor of 8: a width of
        // 1920 gives 30, while 320 would give 5 and is raised to 8.
        img = SideBySide(img, right, std::max(8, img.width / 64));
    }
    std::string error;
    if (!WritePng(o.out, img, error)) throw ToolError(error);
    std::cout << "png: " << img.width << "x" << img.height << " -> " << o.out << "\n";
}
}  // namespace

void AddPngCommand(CLI::App& app) {
    auto o = std::make_shared<PngOptions>();
    // RunPng reads an empty format as "not given", so a preset left in place here would override
    // the input's format.
    o->afterGeo.format.clear();  // default: the input's format
    CLI::App* sub = app.add_subcommand(
        "png",
        "Turn a raw frame into a PNG (BT.601, limited range unless --full-range), or two "
        "frames into a side-by-side before/after picture");
    sub->add_option("-i,--in", o->in, "raw frame file")->required();
    o->geo.Add(*sub, "", "input frame", true);
    sub->add_option("--after", o->after, "second raw frame, placed to the right");
    // The prefix keeps this second set of option names apart from the first; CLI11 throws when a
    // name is added twice.
    o->afterGeo.Add(*sub, "after-", "after frame", false, "input frame");
    sub->add_flag("--full-range", o->fullRange, "samples use the full range (Y 0..255)");
    sub->add_option("--downscale", o->downscale, "shrink by this integer factor (box filter)");
    sub->add_option("-o,--out", o->out, "PNG file to write")->required();
    sub->callback([o] { RunPng(*o); });
}

}  // namespace tool
