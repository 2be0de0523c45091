// Kernel host interface: program set-up and kernel launchers. Launch failures are reported with
// this unit's error line on standard error.
#include "VERUZLibInterface.h"

#include <cstdio>

// ---- program set-up ----

#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "BinaryCacheFile.h"

extern "C" VERUZ_API const char gkernelSource[];

namespace {

// VERUZ_CACHE_DIR is a build setting: the phone's directory in product builds, a directory in the
// build tree for tests.
const std::string kKernelCachePath = std::string(VERUZ_CACHE_DIR) + "GPUWarpKernel.bin";

// Loads the program from the cache file when the file was written for this device version and
// cache format; false when the file is absent, unreadable, does not match or does not load.
bool LoadFromCache(OpenCLEngine& engine, const std::string& path,
                   const char (&deviceVersion)[veruz::kCacheVersionFieldSize]) {
    if (is_file_exist(path.c_str()) != 0) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<unsigned char> bytes;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file) : -1;
    ok = ok && length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.assign(static_cast<size_t>(length) + 1, 0);  // one zero byte after the data
        ok = std::fread(bytes.data(), 1, static_cast<size_t>(length), file) ==
             static_cast<size_t>(length);
    }
    std::fclose(file);
    if (!ok) return false;
    const size_t size = static_cast<size_t>(length);
    if (!veruz::CacheHeaderMatches(bytes.data(), size, deviceVersion)) return false;
    const size_t binarySize = size - veruz::kCacheHeaderSize;
    if (binarySize > static_cast<size_t>(std::numeric_limits<int>::max())) return false;  // LoadBin takes an int length
    return engine.LoadBin(reinterpret_cast<const char*>(bytes.data() + veruz::kCacheHeaderSize),
                          static_cast<int>(binarySize));
}

}  // namespace

int ZMCGPUCVLIBInit(OpenCLEngine* engine) {
    if (engine == nullptr) return CL_INVALID_VALUE;
    char deviceVersion[veruz::kCacheVersionFieldSize] = {};
    clGetDeviceInfo(engine->device, CL_DEVICE_VERSION, sizeof(deviceVersion), deviceVersion, nullptr);
    if (LoadFromCache(*engine, kKernelCachePath, deviceVersion)) return 0;

    const std::vector<std::string> sources{std::string(gkernelSource)};
    if (!engine->CompileSourceFromCode(sources, kKernelCachePath)) {
        std::fwrite(engine->errorText.data(), 1, engine->errorText.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return 0;
}

int ZMCGPUCVUnInit(OpenCLEngine* engine) {
    if (engine == nullptr) return CL_INVALID_VALUE;
    engine->Release();
    return 0;
}

int is_file_exist(const char* path) {
    if (path == nullptr) return -1;
    return ::access(path, F_OK) == 0 ? 0 : -1;
}

// ---- dewarp launchers ----

// ---- warp-fusion and packed-10 launchers ----
