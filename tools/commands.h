// The subcommands of veruz-warp; each adds itself to the application with its options and the
// callback that runs it.
#pragma once

#include <CLI/CLI.hpp>

namespace tool {

void AddChartCommand(CLI::App& app);
void AddMeshCommand(CLI::App& app);
void AddDewarpCommand(CLI::App& app);
void AddFuseCommand(CLI::App& app);
void AddPngCommand(CLI::App& app);
void AddInfoCommand(CLI::App& app);
void AddCalibrateCommand(CLI::App& app);
// import, distort, undistort, measure: OpenCV's side of the lens workflow.
void AddLensCommands(CLI::App& app);
// simulate, stabilise: shaky footage with its gyro log, and its stabilisation.
void AddSimulateCommand(CLI::App& app);
void AddStabiliseCommand(CLI::App& app);

}  // namespace tool
