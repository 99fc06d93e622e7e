#include "core/startup.h"

#include "core/attacks.h"
#include "core/zobrist.h"

void initialise_core() {
    // A function-local static: built once, and callers on other threads wait for it.
    static const bool built = (initialise_all_databases(), zobrist::initialise_zobrist_keys(), true);
    (void)built;
}
