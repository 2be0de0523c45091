// Helpers of the engine tests: the emulated runtime's trace, fault injection and live-object
// counts (scratch directories, files and output capture are in support/files.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "devicesim/devsim_control.h"

namespace engine_test {

// Trace lines of the calls made while `run` ran.
inline std::vector<std::string> Traced(const std::function<void()>& run) {
    devsim_trace_clear();
    devsim_trace_enable(1);
    run();
    devsim_trace_enable(0);
    return devicesim_control::trace_lines();
}

inline int CountCalls(const std::vector<std::string>& lines, const std::string& name) {
    int count = 0;
    for (const std::string& line : lines) {
        if (line.compare(0, name.size() + 1, name + "(") == 0) ++count;
    }
    return count;
}

}  // namespace engine_test
