// libFuzzer entry for one target of fuzz_targets.h, chosen at build time (VERUZ_FUZZ_TARGET).
#include "tests/reliability/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return reliability_fuzz::VERUZ_FUZZ_TARGET(data, size);
}
