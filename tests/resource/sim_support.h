// Test support for the resource suites: the emulated runtime's control functions, an engine
// brought up through the library, shared-memory frames, and error-line matching.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "GPUEng/OpenCLEngine.h"
#include "devicesim/devsim_control.h"

namespace resource_test {

// Trace lines recorded since the last clear, and those of one entry point.
inline std::vector<std::string> Trace() {
    return devicesim_control::trace_lines();
}
inline std::vector<std::string> TraceOf(const std::string& name) {
    return devicesim_control::trace_calls(name);
}

inline std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every test runs on an engine brought up through the library, with tracing on and no faults;
// at the end the engine is released and nothing the test created may remain.
class EngineTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
        ASSERT_TRUE(devsim_available()) << "emulated runtime not loaded";
        devsim_fault_clear();
        devsim_trace_enable(1);
        devsim_trace_clear();
        liveBefore = devsim_live_count("all");
    }
    void TearDown() override {
        devsim_fault_clear();
        EXPECT_EQ(devsim_live_count("mem") + devsim_live_count("image"), 0)
            << "left behind: " << devicesim_control::live_summary();
        EXPECT_EQ(devsim_live_count("all"), liveBefore);
        EXPECT_EQ(devicesim_control::settled_import_mappings(), 0);
        engine.Release();
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }
    OpenCLEngine engine;
    int liveBefore = 0;
};

// Source path and line of every reporting statement of a unit, read from its source.
inline std::vector<int> ReportLines(const std::string& unit) {
    std::ifstream in(std::string(std::getenv("VERUZ_SOURCE_DIR")) + "/" + unit);
    std::vector<int> lines;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
        if (Contains(text, "VERUZ_REPORT_CL_ERROR(stderr, status)")) lines.push_back(n);
    return lines;
}

// True when `out` is exactly one error line of the resource manager for `status`, written from
// one of its reporting statements.
inline ::testing::AssertionResult IsResourceErrorLine(const std::string& out, int status,
                                                      const char* name) {
    static const std::regex re(
        R"(^VERUZLib/VERUZResourceManager\.cpp\((\d+)\) OpenCL returned error: (-?\d+) \((.*)\)\n$)");
    std::smatch m;
    if (!std::regex_match(out, m, re))
        return ::testing::AssertionFailure() << "not an error line: [" << out << "]";
    if (std::stoi(m[2]) != status || m[3] != name)
        return ::testing::AssertionFailure() << "wrong status in [" << out << "]";
    const std::vector<int> sites = ReportLines("VERUZLib/VERUZResourceManager.cpp");
    const int line = std::stoi(m[1]);
    for (int s : sites)
        if (s == line) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "line " << line << " is not a reporting statement";
}

}  // namespace resource_test
