#pragma once

// The env layer's one way into the board core: through the game layer's, which also builds the
// attack tables and hash keys at load.
#include "game/core.h"
