// The subcommands of veruz-warp; each adds itself to the application with its options and the
// callback that runs it.
#pragma once

#include <CLI/CLI.hpp>

namespace vw {

void add_chart_command(CLI::App& app);
void add_mesh_command(CLI::App& app);
void add_dewarp_command(CLI::App& app);
void add_fuse_command(CLI::App& app);
void add_png_command(CLI::App& app);
void add_info_command(CLI::App& app);
void add_calibrate_command(CLI::App& app);
// import, distort, undistort, measure: OpenCV's side of the lens workflow.
void add_lens_commands(CLI::App& app);
// simulate, stabilise: shaky footage with its gyro log, and its stabilisation.
void add_simulate_command(CLI::App& app);
void add_stabilise_command(CLI::App& app);

}  // namespace vw
