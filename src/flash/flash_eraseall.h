// The flash_eraseall applet: erases a whole MTD device block by block,
// leaving the blocks the driver marks bad alone.
#pragma once

#include <cstdio>

// Applet entry: argv[0] is the applet's own name, argv[1] the device. Returns
// 0 when done; every error ends the process with status 1.
int flash_eraseall(int argc, char **argv);

// The applet's work with its streams given: 0 when done, 1 after the first
// error (its message already written to err).
[[nodiscard]] int UPDATE_FlashEraseAll(int argc, char **argv, FILE *out, FILE *err);
