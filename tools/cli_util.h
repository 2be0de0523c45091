// Shared pieces of the subcommands: the tool's error type, value parsers for "WxH" and
// comma-separated lists, frame geometry options, and loading frames and meshes from files.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/frame.h"
#include "tools/mesh.h"
#include "tools/raw_io.h"

namespace CLI {
class App;
}

namespace tool {

// A failure the user can fix: printed as "veruz-warp: <message>", exit status 1.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A clip's frames (or meshes) written one by one: a regular target is replaced only when all are
// written (commit), a device or FIFO is written through; failures are ToolErrors.
class FrameFileWriter {
  public:
    explicit FrameFileWriter(const std::string& path) {
        std::string error;
        if (!out_.Open(path, error)) throw ToolError(error);
    }
    void Write(const void* data, size_t size) {
        std::string error;
        if (!out_.Write(data, size, error)) throw ToolError(error);
    }
    void Commit() {
        std::string error;
        if (!out_.Commit(error)) throw ToolError(error);
    }

  private:
    StreamOutput out_;
};

// "640x480" -> 640, 480 (both positive).
void ParseSize(const std::string& text, const std::string& what, int& w, int& h);
// "1,2.5,3" -> exactly `count` numbers.
std::vector<double> ParseNumbers(const std::string& text, const std::string& what, size_t count);

// "10,-2,64,32" -> exactly `count` integers, each within int.
std::vector<int> ParseInts(const std::string& text, const std::string& what, size_t count);

// --PREFIXformat, --PREFIXsize, --PREFIXstride, --PREFIXscanline.
struct GeometryOptions {
    std::string format = "17";
    std::string size;
    int stride = 0;
    int scanline = 0;
    // `inherits`: the frame whose format and size are the defaults (empty: none).
    void Add(CLI::App& app, const std::string& prefix, const std::string& what, bool sizeRequired,
             const std::string& inherits = "");
    bool SizeGiven() const { return !size.empty(); }
    // Resolves defaults and validates; throws ToolError naming `what`.
    FrameGeometry Resolve(const std::string& what) const;
};

Frame LoadFrame(const std::string& path, const FrameGeometry& geo);
void SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Text mesh, or raw float32 when `nodes` ("NXxNY") is given.
Mesh LoadMesh(const std::string& path, const std::string& nodes);

// Wall-clock stopwatch in milliseconds.
class Stopwatch {
  public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tool
