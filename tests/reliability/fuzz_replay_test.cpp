// Replays every file of each fuzz target's corpus (seeds and kept crash inputs, under
// tests/reliability/corpus/<target>/) through the same entry points the fuzzers run. A broken
// property traps; the file name printed last is the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/reliability/fuzz_targets.h"

namespace {

TEST(FuzzCorpusReplay, EveryCorpusFileRunsCleanly) {
    const char* source = std::getenv("VERUZ_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path root = std::filesystem::path(source) / "tests/reliability/corpus";
    for (const reliability_fuzz::Target& target : reliability_fuzz::kTargets) {
        SCOPED_TRACE(target.name);
        const std::filesystem::path dir = root / target.name;
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            std::fprintf(stderr, "replay %s\n", entry.path().c_str());
            EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
            ++files;
        }
        EXPECT_GT(files, 0u) << "empty corpus";
        std::printf("%s: %zu corpus files\n", target.name, files);
    }
}

}  // namespace
