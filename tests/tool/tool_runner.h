// Runs the veruz-warp program ($VERUZ_TOOL) in a scratch directory and reads what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sim_profile.h"
#include "tools/frame.h"
#include "tools/raw_io.h"

namespace tool::test {

// Starts the program through the shell and hands back its exit status and printed text. SetUp must
// come first: it takes the program and the work directory from the environment and gives the test
// an empty directory of its own. RunTool then works inside that directory, where the other helpers
// write inputs and read results. Failed runs and reads are reported with EXPECT, which marks the
// test failed but lets it continue.
struct RunResult {
    int status = -1;     // exit status
    std::string output;  // standard output and standard error together
};

// Inside single quotes the shell takes everything literally except a quote, which has to close the
// string, appear escaped and open it again: it's becomes 'it'\''s'.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tool = std::getenv("VERUZ_TOOL");
        const char* work = std::getenv("VERUZ_TEST_WORK");
        ASSERT_NE(tool, nullptr) << "VERUZ_TOOL is not set";
        ASSERT_NE(work, nullptr) << "VERUZ_TEST_WORK is not set";
        tool_ = tool;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const char* profile = veruz::test::SimProfileName(veruz::test::CurrentSimProfile());
        // Profile, suite and test name together keep different tests out of each other's
        // directory, even when they run at once.
        dir_ = std::string(work) + "/tool-" + profile + "-" + info->test_suite_name() + "-" +
               info->name();
        std::system(("rm -rf " + Quote(dir_) + " && mkdir -p " + Quote(dir_)).c_str());
        if (const char* build = std::getenv("VERUZ_BUILD_DIR"))
            mkdir((std::string(build) + "/camera-cache").c_str(), 0755);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // timeout_s > 0: the run is killed after that many seconds (status 124).
    RunResult RunTool(const std::vector<std::string>& args, int timeoutS = 0) const {
        std::string cmd =
            "cd " + Quote(dir_) + " && " +
            (timeoutS > 0 ? "timeout -s KILL " + std::to_string(timeoutS) + " " : "") +
            Quote(tool_);
        for (const std::string& a : args) cmd += " " + Quote(a);
        const std::string log = Path("run.log");
        cmd += " > " + Quote(log) + " 2>&1";
        RunResult r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        // With the KILL signal, timeout reports 137 (128 + 9) instead of its usual 124, so the
        // value is mapped here.
        if (r.status == 137 && timeoutS > 0) r.status = 124;
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        r.output = ss.str();
        return r;
    }

    // Runs and expects success; returns the output.
    std::string Ok(const std::vector<std::string>& args) const {
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    // Takes a full path, as Path returns, while Exists and Bytes add the directory themselves. The
    // temporary stream closes at the end of the statement, so the text is written out before a
    // following run.
    void SaveFile(const std::string& file, const std::string& text) const {
        std::ofstream(file, std::ios::binary) << text;
    }

    bool Exists(const std::string& name) const {
        struct stat st;
        return stat(Path(name).c_str(), &st) == 0;
    }

    std::vector<uint8_t> Bytes(const std::string& name) const {
        std::vector<uint8_t> b;
        std::string error;
        EXPECT_TRUE(ReadFile(Path(name), b, error)) << error;
        return b;
    }

    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    Frame frame(const std::string& name, const FrameGeometry& geo) const {
        const std::vector<uint8_t> b = Bytes(name);
        Frame f;
        std::string error;
        EXPECT_TRUE(ParseFrame(b.data(), b.size(), geo, f, error)) << error;
        return f;
    }

    // Lists the files in the scratch directory other than the run log.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        std::string cmd = "ls -A " + Quote(dir_) + " > " + Quote(Path(".ls")) + " 2>/dev/null";
        std::system(cmd.c_str());
        std::ifstream in(Path(".ls"));
        // The shell creates .ls before ls starts, so the listing contains its own file.
        for (std::string line; std::getline(in, line);)
            if (line != "run.log" && line != ".ls") out.push_back(line);
        return out;
    }

    // RunTool changes directory before using either, so a relative path from the environment would
    // no longer lead to the same place.
    std::string tool_, dir_;
};

inline FrameGeometry Geometry(int format, int w, int h, int stride = 0, int scanline = 0) {
    return WithDefaults(FrameGeometry{format, w, h, stride, scanline});
}

}  // namespace tool::test
