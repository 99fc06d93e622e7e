#pragma once

// The game layer's one way into the board core. The facade header carries the load-time building
// of the attack tables and hash keys, so including it here also builds them for this module.
#include "libqvk.h"
