// A second implementation of the kernel cache's digests, written from the format's description
// (GPUEng/BinaryCacheFile.h) rather than from the product's functions, for known-answer checks
// and for test fixtures that must not vouch for a file with the product's own digest: the byte
// hash (FNV-1a), the file digest (four lanes over little-endian 64-bit words, each step xor,
// multiply by the FNV prime and rotate left by 29; then the tail bytes, the four lanes and the
// length folded with FNV-1a), the program digest (every text followed by a NUL) and the 32-byte
// digest record ("VZDIGST1", length, file digest, program digest, little-endian).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace digest_model {

constexpr uint64_t kBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;

// FNV-1a over a byte string, one byte at a time.
inline uint64_t Fnv(const std::string& bytes, uint64_t h = kBasis) {
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= kPrime;
    }
    return h;
}

// The little-endian bytes of a 64-bit value.
inline std::string LittleEndian(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) {
        s += static_cast<char>(v & 0xff);
        v >>= 8;
    }
    return s;
}

// The file digest as its description reads: the input split into 32-byte blocks of four words
// (word i of a block feeds lane i), the bytes after the last whole block as the tail.
inline uint64_t FileDigest(const std::string& file) {
    uint64_t lane[4];
    for (uint64_t i = 0; i < 4; ++i) lane[i] = kBasis ^ i;
    const size_t whole = file.size() / 32 * 32;
    for (size_t block = 0; block < whole; block += 32) {
        for (size_t i = 0; i < 4; ++i) {
            uint64_t word = 0;
            for (size_t b = 0; b < 8; ++b)
                word |= uint64_t{static_cast<unsigned char>(file[block + 8 * i + b])} << (8 * b);
            const uint64_t m = (lane[i] ^ word) * kPrime;
            lane[i] = m << 29 | m >> 35;
        }
    }
    std::string folded = file.substr(whole);
    for (const uint64_t l : lane) folded += LittleEndian(l);
    folded += LittleEndian(file.size());
    return Fnv(folded);
}

inline uint64_t ProgramDigest(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += t + std::string(1, '\0');
    return Fnv(all);
}

// The digest file for `file` and a program digest.
inline std::string Record(const std::string& file, uint64_t program) {
    return std::string("VZDIGST1") + LittleEndian(file.size()) + LittleEndian(FileDigest(file)) +
           LittleEndian(program);
}

}  // namespace digest_model
