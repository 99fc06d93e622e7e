#pragma once

// The deep-perft engine's one door to the board core. The facade's header brings the core and,
// with it, the load-time initialisation of the attack tables and hash keys, which every shared
// object linking the core must run once.
#include "libqvk.h"
