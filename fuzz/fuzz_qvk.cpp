// libFuzzer target: FEN text or a piece list, then a script of facade operations
// (qvk_fuzz_entry.h describes the input). Built by -DQUORVIK_FUZZ=ON with clang; run by
// scripts/fuzz.sh.

#include <cstdio>
#include <cstdlib>

#include "core/startup.h"

#include "qvk_fuzz_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initialise_core();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        qvk_fuzz::run_one(data, size);
    } catch (const qvk_fuzz::CheckFailure& f) {
        std::fprintf(stderr, "quorvik fuzz check failed: %s\n", f.what.c_str());
        std::abort();
    }
    return 0;
}
