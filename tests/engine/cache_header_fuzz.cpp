// libFuzzer target: the cache header check on arbitrary files. The first input byte picks the
// device field (a fixed version text, or the next 100 input bytes); the rest is the file, copied to
// an allocation of its exact size so that AddressSanitizer sees any read past its end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    char device[veruz::kCacheVersionFieldSize] = "OpenCL 2.0 fuzz";
    const bool deviceFromInput = (data[0] & 1) != 0;
    ++data;
    --size;
    if (deviceFromInput) {
        if (size < sizeof(device)) return 0;
        std::memcpy(device, data, sizeof(device));
        data += sizeof(device);
        size -= sizeof(device);
    }
    unsigned char* file = new unsigned char[size == 0 ? 1 : size];
    if (size > 0) std::memcpy(file, data, size);
    const bool matches = veruz::CacheHeaderMatches(file, size, device);
    // A match implies the header's invariants.
    if (matches && (size < veruz::kCacheHeaderSize || std::memcmp(file + 100, "3.3.1", 6) != 0))
        __builtin_trap();
    delete[] file;
    return 0;
}
