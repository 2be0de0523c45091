// veruz-warp chart: writes the synthetic test frame as a raw frame file.
#include <iostream>
#include <memory>

#include "tools/chart.h"
#include "tools/cli_util.h"
#include "tools/commands.h"

namespace tool {

namespace {
// Options parsed by CLI11 land in a shared ChartOptions, which the subcommand's callback hands to
// RunChart; that resolves the geometry, renders the frame in memory, saves it and prints one
// summary line.
struct ChartOptions {
    GeometryOptions geo;
    std::string out;
};

void RunChart(const ChartOptions& o) {
    const FrameGeometry geo = o.geo.Resolve("chart");
    Stopwatch sw;
    const Frame f = MakeChart(geo);
    SaveBytes(o.out, f.bytes);
    std::cout << "chart: " << Describe(geo) << ", " << f.bytes.size() << " bytes -> " << o.out
              << " (" << static_cast<int>(sw.Ms()) << " ms)\n";
}
}  // namespace

void AddChartCommand(CLI::App& app) {
    // The callback captures this pointer, so the options outlive this function; parsing fills them
    // only after it has returned.
    auto opts = std::make_shared<ChartOptions>();
    CLI::App* sub = app.add_subcommand(
        "chart",
        "Write a synthetic test frame: ramps, hue sweep, grid, colour patches, Siemens "
        "star, resolution bars and fine text-like detail");
    opts->geo.Add(*sub, "", "frame", true);
    sub->add_option("-o,--out", opts->out, "raw frame file to write")->required();
    sub->callback([opts] { RunChart(*opts); });
}

}  // namespace tool
