// Version identity of the device and of a package.
#pragma once

// Prints the inner version (mode 0) or the full version report (mode 20).
void UPDATE_ShowVersion(int mode);
