/*
 * Creates and destroys one library instance for a command and does the console reporting around
 * it. The constructor stamps the cache file, prints the runtime note if needed, times
 * ZMCDeWarpCreate and stamps the file again; comparing the two stamps tells where the kernel
 * program came from. PrintTimings later shows that origin and the creation time beside the frame
 * times. Notes and warnings go to standard error, progress and timings to standard output.
 */
#include "tools/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "VERUZLib/VERUZLib.h"
#include "tools/cli_util.h"

namespace tool {

namespace {
struct FileStamp {
    bool exists = false;
    struct timespec mtime {};
    off_t size = 0;
};
// A failed stat, whatever its cause, counts as a missing file.
FileStamp Stamp(const char* path) {
    FileStamp s;
    struct stat st;
    if (stat(path, &st) == 0) {
        s.exists = true;
        s.mtime = st.st_mtim;
        s.size = st.st_size;
    }
    return s;
}
}  // namespace

std::string NoDeviceHint() {
    return "no OpenCL device: run with LD_LIBRARY_PATH=<build>/devicesim/qualcomm "
           "VERUZ_SIM_PROFILE=qualcomm (or devicesim/mali with VERUZ_SIM_PROFILE=mali for "
           "samsung and mtk)";
}

bool NoteRuntime() {
    // A host runtime without the phone features (PoCL has no on-device queue) may end the process
    // while the engine comes up, before any message of ours; say first what to use.
    if (std::getenv("VERUZ_SIM_PROFILE") != nullptr) return false;
    // The hint's opening words are cut off by their length, so NoDeviceHint must keep starting
    // with exactly that text.
    std::cerr << "veruz-warp: note: VERUZ_SIM_PROFILE is not set; without a phone GPU, "
              << NoDeviceHint().substr(std::string("no OpenCL device: ").size()) << "\n";
    return true;
}

std::string NoDeviceError(bool noted) {
    return noted ? "no OpenCL device (see the note above on the emulated runtime)" : NoDeviceHint();
}

Session::Session() {
    const char* cache = VERUZ_TOOL_CACHE_FILE;
    // Must be taken before ZMCDeWarpCreate, which may rewrite the file.
    const FileStamp before = Stamp(cache);
    const bool noted = NoteRuntime();
    Stopwatch sw;
    handle_ = ZMCDeWarpCreate();
    createMs = sw.Ms();
    // A throw here skips the destructor, but there is no handle to release.
    if (!handle_) throw ToolError(NoDeviceError(noted));
    // The set-up rewrites the cache file exactly when it compiled the program.
    const FileStamp after = Stamp(cache);
    const bool rewritten = after.exists && (!before.exists || after.size != before.size ||
                                            after.mtime.tv_sec != before.mtime.tv_sec ||
                                            after.mtime.tv_nsec != before.mtime.tv_nsec);
    if (rewritten)
        origin_ = std::string("compiled from source, cache written to ") + cache;
    else if (after.exists)
        origin_ = std::string("loaded from the binary cache ") + cache;
    else
        origin_ = std::string("compiled from source (cache ") + cache + " not writable)";
}

Session::~Session() {
    if (handle_) ZMCDeWarpDestroy(handle_);
}

void PrintProgress(int done, int total, double ms) {
    char line[96];
    std::snprintf(line, sizeof line, "frame %d/%d: %.2f ms", done, total, ms);
    // The carriage return needs a flush to show, since no newline follows until the last frame.
    if (isatty(STDOUT_FILENO))
        std::cout << "\r" << line << (done == total ? "\n" : "") << std::flush;
    else
        std::cout << line << "\n";
}

void WarnIfUntouched(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    if (before == after)
        std::cerr << "veruz-warp: warning: the output frame was not written (nothing imported or "
                     "launched: does the platform match the OpenCL runtime?)\n";
}

void PrintTimings(const Session& s, const char* call, const double* frameMs, int frames) {
    // Sorting a copy leaves the caller's array in call order and puts the minimum first and the
    // maximum last; frames must be at least 1.
    std::vector<double> t(frameMs, frameMs + frames);
    std::sort(t.begin(), t.end());
    double sum = 0;
    for (double v : t) sum += v;
    char line[256];
    std::snprintf(line, sizeof line, "timing: ZMCDeWarpCreate %.1f ms", s.CreateMs());
    std::cout << line << " (" << s.ProgramOrigin() << ")\n";
    if (frames == 1) {
        std::snprintf(line, sizeof line, "timing: %s %.2f ms per frame\n", call, t[0]);
    } else {
        // For an even count the median is the upper of the two middle values: with 4 frames it is
        // t[2].
        std::snprintf(line, sizeof line,
                      "timing: %s per frame over %d frames: mean %.2f ms, median %.2f ms, "
                      "min %.2f ms, max %.2f ms\n",
                      call, frames, sum / frames, t[size_t(frames / 2)], t.front(), t.back());
    }
    std::cout << line;
}

}  // namespace tool
