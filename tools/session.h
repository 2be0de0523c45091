// One processing instance of the library for the length of a command: ZMCDeWarpCreate with its
// timing and whether the kernel program came from the binary cache, and ZMCDeWarpDestroy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

class Session {
  public:
    // Throws ToolError with a hint about the run-time environment when no instance can be made.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void* Handle() const { return handle_; }
    double CreateMs() const { return createMs; }
    // "loaded from the binary cache", "compiled from source, cache written", ...
    const std::string& ProgramOrigin() const { return origin_; }

  private:
    void* handle_ = nullptr;
    double createMs = 0;
    std::string origin_;
};

// The hint printed when the library finds no OpenCL device.
std::string NoDeviceHint();

// Before the engine comes up: a note on standard error when no emulated runtime is selected;
// true when it was printed.
bool NoteRuntime();
// The error when no device was found: the hint, or a pointer to the note already printed.
std::string NoDeviceError(bool noted);

// Progress of a multi-frame run: one line rewritten in place on a terminal, else one line per
// frame.
void PrintProgress(int done, int total, double ms);

// Warns when a processing call left the output frame exactly as it was before the call: the
// library attempted the frame but nothing was imported or launched (wrong platform for the
// runtime, or an OpenCL failure reported above).
void WarnIfUntouched(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

// Prints the timing summary of a processing command.
void PrintTimings(const Session& s, const char* call, const double* frameMs, int frames);

}  // namespace tool
