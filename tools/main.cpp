// veruz-warp: make test charts and lens meshes, dewarp and fuse raw frames through libVERUZLib on
// the device's OpenCL runtime, compare with the reference model, and write PNG previews.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>

#include "cli_util.h"
#include "commands.h"

int main(int argc, char** argv) {
    CLI::App app{
        "veruz-warp: GPU dewarp and warp fusion of raw YUV 4:2:0 frames through "
        "libVERUZLib, with test charts, lens meshes and PNG previews"};
    app.require_subcommand(1, 1);
    vw::add_chart_command(app);
    vw::add_mesh_command(app);
    vw::add_dewarp_command(app);
    vw::add_fuse_command(app);
    vw::add_png_command(app);
    vw::add_info_command(app);
    vw::add_calibrate_command(app);
    vw::add_lens_commands(app);
    vw::add_simulate_command(app);
    vw::add_stabilise_command(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const vw::ToolError& e) {
        std::cerr << "veruz-warp: " << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "veruz-warp: out of memory\n";
        return 1;
    }
    return 0;
}
