// Bounded reads and safe writes. Reads stop one byte past what the caller can use, so a huge file,
// a device or a FIFO never grows memory without bound. Writes go to a temporary name beside the
// target and are renamed over it only when every byte is on disk, so a failed run leaves no
// output; a character device or FIFO is written through instead (never replaced), and its write
// errors are reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// An open input file, read in steps up to a limit.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Open(const std::string& path, std::string& error);
    // Size of a regular file; -1 for devices, FIFOs and other streams.
    int64_t KnownSize() const { return size_; }
    // Reads until `bytes` holds `total` bytes or the input ends.
    bool ReadUpTo(size_t total, std::vector<uint8_t>& bytes, std::string& error);

  private:
    int fd_ = -1;
    int64_t size_ = -1;
    std::string path_;
};

// Whole-file read without a limit (the tool's tests read what it wrote).
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Reads at most `max_bytes`; a larger input (known by fstat, or one byte more read) is an error
// naming `what` (e.g. "64x32 format 17 ...").
bool ReadFileAtMost(const std::string& path, size_t maxBytes, const std::string& what,
                    std::vector<uint8_t>& bytes, std::string& error);

bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size, std::string& error);
inline bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes,
                            std::string& error) {
    return WriteFileAtomic(path, bytes.data(), bytes.size(), error);
}

// A file written piece by piece (the frames of a clip). A regular file, or a new one, is written
// to a temporary beside it that replaces it on commit(); a character device or FIFO is written in
// place and never replaced; any other special file is refused. Without commit() the temporary is
// removed and the target stays as it was.
class StreamOutput {
  public:
    StreamOutput() = default;
    ~StreamOutput();
    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;
    bool Open(const std::string& path, std::string& error);
    bool Write(const void* data, size_t size, std::string& error);
    bool Commit(std::string& error);

  private:
    std::string path_, tmp_;
    int fd_ = -1;
    bool through_ = false;  // a device or FIFO, written in place
};

}  // namespace tool
