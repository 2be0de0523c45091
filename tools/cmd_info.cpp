// veruz-warp info: brings up an OpenCL engine as the library does, then prints its device
// catalogue (OpenCLEngine::_device_infos) and the image formats (PrintDeviceInfos).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "GPUEng/OpenCLEngine.h"
#include "tools/cli_util.h"
#include "tools/commands.h"
#include "tools/session.h"

namespace tool {

namespace {
// Bytes the catalogue asks for per value kind (kinds 0, 1, 3, 4; texts and triples excepted).
size_t CatalogueRequest(int kind) {
    switch (kind) {
        case 0:
        case 4:
            return 4;
        case 1:
            return sizeof(size_t);
        case 3:
            return 8;
        default:
            return 0;
    }
}

// The catalogue asks for some size_t values with 4 bytes, which a runtime refuses: beside the
// catalogue's value, print the one the device reports for a request of the value's own size.
void PrintTrueValue(cl_device_id device, const clDeviceInfoItem& row) {
    const size_t requested = CatalogueRequest(row.kind);
    size_t size = 0;
    if (requested == 0 || clGetDeviceInfo(device, row.param, 0, nullptr, &size) != CL_SUCCESS ||
        size == requested || (size != 4 && size != 8)) {
        return;
    }
    uint64_t value = 0;
    unsigned char bytes[8] = {};
    if (clGetDeviceInfo(device, row.param, size, bytes, nullptr) != CL_SUCCESS) return;
    if (size == 4) {
        uint32_t narrow = 0;
        std::memcpy(&narrow, bytes, 4);
        value = narrow;
    } else {
        std::memcpy(&value, bytes, 8);
    }
    std::printf("  (the device reports %" PRIu64 " in %zu bytes; the catalogue asks %zu)", value,
                size, requested);
}

void PrintRow(const clDeviceInfoItem& row, cl_device_id device) {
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
                std::printf("%s", u32 ? "true" : "false");
            else
                std::printf("%" PRIu32, u32);
            PrintTrueValue(device, row);
            std::printf("\n");
            break;
        case 1:
            std::memcpy(sz, v, sizeof(size_t));
            std::printf("%zu", sz[0]);
            PrintTrueValue(device, row);
            std::printf("\n");
            break;
        case 2:
            std::memcpy(sz, v, sizeof sz);
            std::printf("%zu x %zu x %zu\n", sz[0], sz[1], sz[2]);
            break;
        case 3:
            std::memcpy(&u64, v, 8);
            std::printf("%" PRIu64 " (0x%" PRIx64 ")", u64, u64);
            PrintTrueValue(device, row);
            std::printf("\n");
            break;
        case 5:
            std::printf("%.*s\n", int(sizeof row.value), reinterpret_cast<const char*>(v));
            break;
        default:
            std::printf("(kind %d)\n", row.kind);
    }
}

void RunInfo() {
    const bool noted = NoteRuntime();
    OpenCLEngine engine;
    if (!engine.Init(0, nullptr, nullptr)) {
        throw ToolError(NoDeviceError(noted) +
                        (engine.errorText.empty() ? "" : " (" + engine.errorText + ")"));
    }
    std::printf("device catalogue (%d rows):\n", OpenCLEngine::kDeviceInfoCount);
    for (const clDeviceInfoItem& row : OpenCLEngine::_device_infos) PrintRow(row, engine.device);
    std::fflush(stdout);
    engine.PrintDeviceInfos();
    std::fflush(stdout);
    engine.Release();
}
}  // namespace

void AddInfoCommand(CLI::App& app) {
    CLI::App* sub = app.add_subcommand(
        "info",
        "Print the OpenCL device catalogue the library probes at start-up and the "
        "device's image formats");
    sub->callback([] { RunInfo(); });
}

}  // namespace tool
