// veruz-warp png: a raw frame as a PNG picture, or two frames side by side (before / after).
#include <iostream>
#include <memory>

#include "tools/cli_util.h"
#include "tools/commands.h"
#include "tools/png_io.h"
#include "tools/yuv_rgb.h"

namespace vw {

namespace {
struct PngOptions {
    GeometryOptions geo, after_geo;
    std::string in, after, out;
    bool full_range = false;
    int downscale = 1;
};

void run_png(const PngOptions& o) {
    if (o.downscale < 1 || o.downscale > 64) throw ToolError("--downscale must be 1 to 64");
    const Frame before = load_frame(o.in, o.geo.resolve("input frame"));
    RgbImage img = downscale(frame_to_rgb(before, o.full_range), o.downscale);
    if (!o.after.empty()) {
        GeometryOptions ag = o.after_geo;
        if (!ag.size_given()) ag.size = o.geo.size;
        if (ag.format.empty()) ag.format = o.geo.format;
        const Frame after = load_frame(o.after, ag.resolve("after frame"));
        const RgbImage right = downscale(frame_to_rgb(after, o.full_range), o.downscale);
        img = side_by_side(img, right, std::max(8, img.width / 64));
    }
    std::string error;
    if (!write_png(o.out, img, error)) throw ToolError(error);
    std::cout << "png: " << img.width << "x" << img.height << " -> " << o.out << "\n";
}
}  // namespace

void add_png_command(CLI::App& app) {
    auto o = std::make_shared<PngOptions>();
    o->after_geo.format.clear();  // default: the input's format
    CLI::App* sub = app.add_subcommand(
        "png",
        "Turn a raw frame into a PNG (BT.601, limited range unless --full-range), or two "
        "frames into a side-by-side before/after picture");
    sub->add_option("-i,--in", o->in, "raw frame file")->required();
    o->geo.add(*sub, "", "input frame", true);
    sub->add_option("--after", o->after, "second raw frame, placed to the right");
    o->after_geo.add(*sub, "after-", "after frame", false, "input frame");
    sub->add_flag("--full-range", o->full_range, "samples use the full range (Y 0..255)");
    sub->add_option("--downscale", o->downscale, "shrink by this integer factor (box filter)");
    sub->add_option("-o,--out", o->out, "PNG file to write")->required();
    sub->callback([o] { run_png(*o); });
}

}  // namespace vw
