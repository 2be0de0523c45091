// Known answers for the kernel cache's digests from a second implementation (cache_digest_model.h),
// itself anchored on the published FNV-1a test vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"
#include "tests/reliability/cache_digest_model.h"

namespace {

using digest_model::FileDigest;
using digest_model::Fnv;
using digest_model::LittleEndian;
using digest_model::ProgramDigest;

// A reproducible file of `n` bytes.
std::string Bytes(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 0x9e3779b9u;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

const unsigned char* Data(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(CacheDigest, ByteHashGivesThePublishedFnv1aValues) {
    const struct {
        const char* text;
        uint64_t fnv1a;
    } vectors[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.text);
        const std::string text = v.text;
        EXPECT_EQ(Fnv(text), v.fnv1a) << "the test's own hash";
        EXPECT_EQ(veruz::Fnv1a64(text.data(), text.size()), v.fnv1a);
    }
    // Continuing from a state is hashing the concatenation.
    EXPECT_EQ(veruz::Fnv1a64("bar", 3, veruz::Fnv1a64("foo", 3)), 0x85944171f73967e8ull);
}

// Lengths around the lane blocks: empty, tail only, one block exactly, block and tail, several.
TEST(CacheDigest, FileDigestAndRecordOfFixedInputs) {
    for (const size_t n : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 63u, 64u, 65u, 1000u, 4096u}) {
        SCOPED_TRACE(n);
        const std::string file = Bytes(n);
        const uint64_t digest = FileDigest(file);
        EXPECT_EQ(veruz::FileDigest64(Data(file), file.size()), digest);
        const uint64_t program = 0x0123456789abcdefull + n;
        const std::string record = std::string("VZDIGST1") + LittleEndian(n) +
                                   LittleEndian(digest) + LittleEndian(program);
        EXPECT_EQ(veruz::MakeCacheDigestRecord(Data(file), file.size(), program), record);
        const std::vector<unsigned char> bytes(record.begin(), record.end());
        EXPECT_TRUE(veruz::CacheDigestRecordMatches(bytes, Data(file), file.size(), program));
    }
    // One changed word moves its lane: every word position of a block changes the digest.
    const std::string file = Bytes(96);
    for (size_t at = 0; at < file.size(); at += 8) {
        std::string changed = file;
        changed[at] = static_cast<char>(changed[at] ^ 0x40);
        EXPECT_EQ(veruz::FileDigest64(Data(changed), changed.size()), FileDigest(changed)) << at;
        EXPECT_NE(FileDigest(changed), FileDigest(file)) << at;
    }
}

TEST(CacheDigest, ProgramDigestOfFixedTexts) {
    const struct {
        std::vector<std::string> sources;
        std::string options, device;
    } cases[] = {
        {{"__kernel void k(void) {}"}, "-cl-std=CL2.0", "QUALCOMM Adreno|OpenCL 3.0|1.0"},
        {{"a", "b"}, "", ""},
        {{"ab"}, "", ""},  // not the same texts as "a", "b": the NUL after each text counts
        {{}, "-cl-fast-relaxed-math", "dev"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts = c.sources;
        texts.push_back(c.options);
        texts.push_back(c.device);
        EXPECT_EQ(veruz::ProgramDigest(c.sources, c.options, c.device), ProgramDigest(texts))
            << c.options;
    }
    EXPECT_NE(ProgramDigest({"a", "b", "", ""}), ProgramDigest({"ab", "", ""}));
}

}  // namespace
