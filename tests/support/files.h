// Files of the tests: scratch directories under the test work area, whole-file reads and writes,
// and the capture of standard output.
#pragma once

#include <functional>
#include <string>

namespace veruz::test {

// Directory of the running test program (in the build tree).
std::string ProgramDir();

// A fresh, empty directory under the test work area (VERUZ_TEST_WORK; next to the program when
// run outside CTest), of this test program alone: programs of several profiles run at the same
// time. Fails the test when it cannot be made.
std::string ScratchDir(const std::string& name);

bool Exists(const std::string& path);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's contents by `bytes`; fails the test when that does not succeed.
void WriteFile(const std::string& path, const std::string& bytes);

// Everything `run` writes on standard output (C stdio and iostreams alike).
std::string CaptureStdout(const std::function<void()>& run);

}  // namespace veruz::test
