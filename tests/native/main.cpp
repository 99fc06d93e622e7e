// The native suite's entry point: the core is started once, as every program using it must.

#include <gtest/gtest.h>

#include "core/startup.h"

int main(int argc, char** argv) {
    initialise_core();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
