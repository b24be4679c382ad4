#include "package/version.h"

// Placeholder until the version readers land.
void UPDATE_ShowVersion(int mode) {
    (void)mode;
}
