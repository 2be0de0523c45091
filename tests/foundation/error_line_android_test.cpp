// The error line of an Android build: the library's error-line unit compiled as for Android
// (against a stand-in <android/log.h>), with the log function recorded here. Logcat must get the
// same text as the stream, at error priority, under the library's tag.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "GPUEng/ErrorLine.h"
#include "android/log.h"

namespace {
struct LogRecord {
    int priority;
    std::string tag;
    std::string text;
};
std::vector<LogRecord> gLog;
}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    gLog.push_back({prio, tag != nullptr ? tag : "", text});
    return length;
}

namespace {

std::string WrittenLine(const char* file, int line, int status) {
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return {};
    veruz::WriteErrorLine(stream, file, line, status);
    std::rewind(stream);
    char text[1024] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, stream);
    std::fclose(stream);
    return std::string(text, length);
}

TEST(ErrorLineAndroid, LogcatGetsTheStreamsLineAtErrorPriority) {
    struct Case {
        const char* file;
        int line;
        int status;
    };
    const Case cases[] = {{"VERUZLib/clDeWarp.cpp", 88, -5}, {"u.cpp", 1, -30}, {"x", 7, -1000}};
    for (const Case& c : cases) {
        gLog.clear();
        const std::string written = WrittenLine(c.file, c.line, c.status);
        ASSERT_EQ(gLog.size(), 1u) << c.file;
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), '\n');
        EXPECT_EQ(gLog[0].text + "\n", written) << "logcat and the stream differ";
        EXPECT_EQ(gLog[0].priority, ANDROID_LOG_ERROR);
        EXPECT_EQ(gLog[0].tag, "VERUZLib");
        EXPECT_NE(written.find(std::string(c.file) + "(" + std::to_string(c.line) + ")"),
                  std::string::npos);
        EXPECT_NE(written.find(cluPrintError(c.status)), std::string::npos);
    }
}

}  // namespace
