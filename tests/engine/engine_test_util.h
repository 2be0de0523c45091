// Helpers of the engine tests: scratch directories, whole-file reads and writes, standard output
// capture, and the emulated runtime's trace, fault injection and live-object counts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "devicesim/devsim_control.h"

namespace enginetest {

// Directory of the running test program (in the build tree).
inline std::string ProgramDir() {
    char target[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof(target) - 1);
    std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/'));
}

// A fresh, empty directory under the test work area (next to the program when run outside
// CTest), of this test program alone: the programs of both profiles run at the same time.
inline std::string ScratchDir(const std::string& name) {
    const char* work = std::getenv("VERUZ_TEST_WORK");
    const std::string dir = (work != nullptr ? std::string(work) : ProgramDir() + "/test-work") +
                            "/" + program_invocation_short_name + "_" + name;
    const std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

// Everything `run` writes on standard output (C stdio and iostreams alike).
inline std::string CaptureStdout(const std::function<void()>& run) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    run();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Trace lines of the calls made while `run` ran.
inline std::vector<std::string> Traced(const std::function<void()>& run) {
    devsim_trace_clear();
    devsim_trace_enable(1);
    run();
    devsim_trace_enable(0);
    return devsim_ctl::trace_lines();
}

inline int CountCalls(const std::vector<std::string>& lines, const std::string& name) {
    int count = 0;
    for (const std::string& line : lines) {
        if (line.compare(0, name.size() + 1, name + "(") == 0) ++count;
    }
    return count;
}

}  // namespace enginetest
