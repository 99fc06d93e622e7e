#pragma once

// Helpers shared by the native tests.

#include <gtest/gtest.h>

#include <string>

#include "core/check.h"
#include "core/position.h"

// Passes when the core's consistency check does; a failure carries its reason and the FEN text.
inline ::testing::AssertionResult is_consistent(const Position& p, bool require_kings = false) {
    std::string why;
    if (position_is_consistent(p, require_kings, &why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why << " in " << p.fen();
}
