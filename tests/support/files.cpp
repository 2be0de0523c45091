/*
 * Gives tests their scratch directories, whole-file access and output capture. Scratch paths hang
 * off VERUZ_TEST_WORK or else the program's own directory, and failures to make or write something
 * are recorded as non-fatal test failures.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace veruz::test {

std::string ProgramDir() {
    char target[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof(target) - 1);
    // readlink adds no terminator, so its count sets the length; on failure the path, and with it
    // the result, is empty.
    std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/'));
}

std::string ScratchDir(const std::string& name) {
    const char* work = std::getenv("VERUZ_TEST_WORK");
    const std::string dir = (work != nullptr ? std::string(work) : ProgramDir() + "/test-work") +
                            "/" + program_invocation_short_name + "_" + name;
    // Removing first clears what an earlier run left under the same program and name.
    const std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

// True for directories as well as files.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string CaptureStdout(const std::function<void()>& run) {
    // Flushing before the capture keeps earlier buffered text out of it; the flush after `run`
    // gets its text in.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    run();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace veruz::test
