// veruz-warp chart: writes the synthetic test frame as a raw frame file.
#include <iostream>
#include <memory>

#include "tools/chart.h"
#include "tools/cli_util.h"
#include "tools/commands.h"

namespace vw {

namespace {
struct ChartOptions {
    GeometryOptions geo;
    std::string out;
};

void run_chart(const ChartOptions& o) {
    const FrameGeometry geo = o.geo.resolve("chart");
    Stopwatch sw;
    const Frame f = make_chart(geo);
    save_bytes(o.out, f.bytes);
    std::cout << "chart: " << describe(geo) << ", " << f.bytes.size() << " bytes -> " << o.out
              << " (" << static_cast<int>(sw.ms()) << " ms)\n";
}
}  // namespace

void add_chart_command(CLI::App& app) {
    auto opts = std::make_shared<ChartOptions>();
    CLI::App* sub = app.add_subcommand(
        "chart",
        "Write a synthetic test frame: ramps, hue sweep, grid, colour patches, Siemens "
        "star, resolution bars and fine text-like detail");
    opts->geo.add(*sub, "", "frame", true);
    sub->add_option("-o,--out", opts->out, "raw frame file to write")->required();
    sub->callback([opts] { run_chart(*opts); });
}

}  // namespace vw
