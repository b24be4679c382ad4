// The `update` applet: one firmware update from start to finish.
#pragma once

#include <cstdint>

int update(int argc, char **argv);

// Handler of the -fix option: takes the value and does nothing else.
int UPDATE_Fix(uint8_t ucValue);
