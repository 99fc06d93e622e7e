#pragma once

// The core's start-up: the attack tables, then the hash keys. Every program and extension module
// calls initialise_core() before it makes a position; the first call builds the tables, later
// calls (from any thread) return at once. The tables are read-only afterwards.

void initialise_core();
