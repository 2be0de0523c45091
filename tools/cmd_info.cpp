// veruz-warp info: brings up an OpenCL engine as the library does, then prints its device
// catalogue (OpenCLEngine::_device_infos) and the image formats (PrintDeviceInfos).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "OpenCLEngine.h"
#include "cli_util.h"
#include "commands.h"
#include "session.h"

namespace vw {

namespace {
void print_row(const clDeviceInfoItem& row) {
    std::printf("%-46s ", row.name);
    const unsigned char* v = row.value;
    uint32_t u32;
    uint64_t u64;
    size_t sz[3];
    switch (row.kind) {
        case 0:
        case 4:
            std::memcpy(&u32, v, 4);
            if (row.kind == 4)
                std::printf("%s\n", u32 ? "true" : "false");
            else
                std::printf("%" PRIu32 "\n", u32);
            break;
        case 1:
            std::memcpy(sz, v, sizeof(size_t));
            std::printf("%zu\n", sz[0]);
            break;
        case 2:
            std::memcpy(sz, v, sizeof sz);
            std::printf("%zu x %zu x %zu\n", sz[0], sz[1], sz[2]);
            break;
        case 3:
            std::memcpy(&u64, v, 8);
            std::printf("%" PRIu64 " (0x%" PRIx64 ")\n", u64, u64);
            break;
        case 5:
            std::printf("%.*s\n", int(sizeof row.value), reinterpret_cast<const char*>(v));
            break;
        default:
            std::printf("(kind %d)\n", row.kind);
    }
}

void run_info() {
    const bool noted = note_runtime();
    OpenCLEngine engine;
    if (!engine.Init(0, nullptr, nullptr)) {
        throw ToolError(no_device_error(noted) +
                        (engine.errorText.empty() ? "" : " (" + engine.errorText + ")"));
    }
    std::printf("device catalogue (%d rows):\n", OpenCLEngine::kDeviceInfoCount);
    for (const clDeviceInfoItem& row : OpenCLEngine::_device_infos) print_row(row);
    std::fflush(stdout);
    engine.PrintDeviceInfos();
    std::fflush(stdout);
    engine.Release();
}
}  // namespace

void add_info_command(CLI::App& app) {
    CLI::App* sub = app.add_subcommand(
        "info",
        "Print the OpenCL device catalogue the library probes at start-up and the "
        "device's image formats");
    sub->callback([] { run_info(); });
}

}  // namespace vw
