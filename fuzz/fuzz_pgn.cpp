// libFuzzer target: any bytes as a PGN collection (pgn_fuzz_entry.h says what is checked). Built by
// -DQUORVIK_FUZZ=ON with clang; run by `scripts/fuzz.sh SECONDS pgn`.

#include <cstdio>
#include <cstdlib>

#include "core/startup.h"

#include "pgn_fuzz_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initialise_core();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        qvk_pgn_fuzz::run_one(data, size);
    } catch (const qvk_pgn_fuzz::CheckFailure& f) {
        std::fprintf(stderr, "quorvik fuzz check failed: %s\n", f.what.c_str());
        std::abort();
    }
    return 0;
}
