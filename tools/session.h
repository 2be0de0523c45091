// One processing instance of the library for the length of a command: ZMCDeWarpCreate with its
// timing and whether the kernel program came from the binary cache, and ZMCDeWarpDestroy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vw {

class Session {
  public:
    // Throws ToolError with a hint about the run-time environment when no instance can be made.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void* handle() const { return handle_; }
    double create_ms() const { return create_ms_; }
    // "loaded from the binary cache", "compiled from source, cache written", ...
    const std::string& program_origin() const { return origin_; }

  private:
    void* handle_ = nullptr;
    double create_ms_ = 0;
    std::string origin_;
};

// The hint printed when the library finds no OpenCL device.
std::string no_device_hint();

// Before the engine comes up: a note on standard error when no emulated runtime is selected;
// true when it was printed.
bool note_runtime();
// The error when no device was found: the hint, or a pointer to the note already printed.
std::string no_device_error(bool noted);

// Progress of a multi-frame run: one line rewritten in place on a terminal, else one line per
// frame.
void print_progress(int done, int total, double ms);

// Warns when a processing call left the output frame exactly as it was before the call: the
// library attempted the frame but nothing was imported or launched (wrong platform for the
// runtime, or an OpenCL failure reported above).
void warn_if_untouched(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

// Prints the timing summary of a processing command.
void print_timings(const Session& s, const char* call, const double* frame_ms, int frames);

}  // namespace vw
