// Kernel program set-up (ZMCGPUCVLIBInit) from the embedded source against set-up from the binary
// cache file, on one initialised engine. Run through the `run_setup_bench` target, which puts the
// emulated phone runtime on the library path and turns PoCL's own kernel cache off, so that
// "from source" is a real compilation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/VERUZLibInterface.h"

namespace {

const std::string kCachePath = std::string(VERUZ_BENCH_CACHE_DIR) + "GPUWarpKernel.bin";

struct Timing {
    double seconds = 0;
    long runs = 0;
    double Mean() const { return runs > 0 ? seconds / static_cast<double>(runs) : 0; }
};
Timing gFromSource, gFromCache;

void DropProgram(OpenCLEngine& engine) {
    engine.ReleaseKernels();
    if (engine.program != nullptr) {
        clReleaseProgram(engine.program);
        engine.program = nullptr;
    }
}

void RunSetup(benchmark::State& state, bool fromCache, Timing& timing) {
    // The from-source runs remove the cache file: only ever one in the build tree.
    if (kCachePath.rfind(std::string(VERUZ_BENCH_BUILD_DIR) + "/", 0) != 0) {
        state.SkipWithError("the cache directory is not in the build tree");
        return;
    }
    OpenCLEngine engine;
    if (!engine.Init(0, nullptr, nullptr)) {
        state.SkipWithError(("Init failed: " + engine.errorText).c_str());
        return;
    }
    if (fromCache) {
        ZMCGPUCVLIBInit(&engine);  // makes sure a matching file is there
        DropProgram(engine);
        if (std::FILE* f = std::fopen(kCachePath.c_str(), "rb")) {
            std::fclose(f);
        } else {
            state.SkipWithError("the cache directory is not writable");
            engine.Release();
            return;
        }
    }
    for (auto _ : state) {
        if (!fromCache) {
            state.PauseTiming();
            std::remove(kCachePath.c_str());
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        ZMCGPUCVLIBInit(&engine);
        timing.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++timing.runs;
        state.PauseTiming();
        if (engine.FindKernel("Dummy_Kernel") == nullptr)
            state.SkipWithError("no kernels after set-up");
        DropProgram(engine);
        state.ResumeTiming();
    }
    engine.Release();
}

void BM_SetupFromSource(benchmark::State& state) {
    RunSetup(state, false, gFromSource);
}
void BM_SetupFromCache(benchmark::State& state) {
    RunSetup(state, true, gFromCache);
}

BENCHMARK(BM_SetupFromSource)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SetupFromCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gFromSource.runs > 0 && gFromCache.runs > 0 && gFromCache.Mean() > 0) {
        std::printf("set-up from source %.2f ms, from cache %.2f ms: cache is %.1fx faster\n",
                    gFromSource.Mean() * 1e3, gFromCache.Mean() * 1e3,
                    gFromSource.Mean() / gFromCache.Mean());
    }
    return 0;
}
