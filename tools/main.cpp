// veruz-warp: make test charts and lens meshes, dewarp and fuse raw frames through libVERUZLib on
// the device's OpenCL runtime, compare with the reference model, and write PNG previews.
#include <CLI/CLI.hpp>
#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "VERUZLib/VERUZVersion.h"
#include "tools/cli_util.h"
#include "tools/commands.h"

namespace {

// A library exception's text as one line (OpenCV's end in a newline and may hold several).
std::string OneLine(const char* text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // A FIFO given as -o whose reader went away: a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{
        "veruz-warp: GPU dewarp and warp fusion of raw YUV 4:2:0 frames through "
        "libVERUZLib, with test charts, lens meshes and PNG previews"};
    app.footer(
        "Without a phone GPU, dewarp, fuse and info run on the emulated phone runtime: "
        "LD_LIBRARY_PATH=<build>/devicesim/qualcomm VERUZ_SIM_PROFILE=qualcomm (or "
        "devicesim/mali with VERUZ_SIM_PROFILE=mali for --platform samsung and mtk).");
    app.set_version_flag("--version", std::string("veruz-warp, libVERUZLib ") + VERUZVersion(),
                         "print the library's version and exit");
    app.require_subcommand(1, 1);
    tool::AddChartCommand(app);
    tool::AddMeshCommand(app);
    tool::AddDewarpCommand(app);
    tool::AddFuseCommand(app);
    tool::AddPngCommand(app);
    tool::AddInfoCommand(app);
    tool::AddCalibrateCommand(app);
    tool::AddLensCommands(app);
    tool::AddSimulateCommand(app);
    tool::AddStabiliseCommand(app);
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (const CLI::App* sub : app.get_subcommands({})) {
            known |= sub->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            std::cerr << "veruz-warp: unknown command '" << argv[1] << "'; the commands are "
                      << names << " (veruz-warp --help)\n";
            return 1;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const tool::ToolError& e) {
        std::cerr << "veruz-warp: " << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "veruz-warp: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        // Anything a library (OpenCV, the standard library) throws past the checks.
        std::cerr << "veruz-warp: " << OneLine(e.what()) << "\n";
        return 1;
    }
    return 0;
}
