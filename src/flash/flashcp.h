// The flashcp applet: copies a byte range of a file into an MTD device
// (erase the blocks it occupies, write, read back and compare).
#pragma once

#include <cstdio>

// Applet entry: argv[0] is the applet's own name. Returns 0 when done; every
// error ends the process with status 1.
int flashcp(int argc, char **argv);

// The applet's work with its streams given: 0 when done, 1 after the first
// error (its message already written to err).
[[nodiscard]] int UPDATE_FlashCopy(int argc, char **argv, FILE *out, FILE *err);
