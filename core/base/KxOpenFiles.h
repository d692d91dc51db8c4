// The open-files budget of a whole program (the console, the headless runner).
#pragma once

#include <cstdint>

// Raises the soft limit on open files to the hard limit and logs the limit now in
// force; returns it (-1 when it cannot be read).
int64_t KxRaiseOpenFileLimit();
