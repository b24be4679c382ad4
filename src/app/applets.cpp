#include "app/applets.h"

#include <cstdio>
#include <cstring>

#include "app/update.h"

namespace {

// Stand-ins until the flash applets are built in.
int FlashcpPending(int argc, char **argv) {
    (void)argc;
    std::fprintf(stderr, "%s: not built into this tool yet\n", argv[0]);
    return 1;
}

int FlashEraseallPending(int argc, char **argv) {
    (void)argc;
    std::fprintf(stderr, "%s: not built into this tool yet\n", argv[0]);
    return 1;
}

const APPLET_S kApplets[] = {
    {"update", update},
    {"flashcp", FlashcpPending},
    {"flash_eraseall", FlashEraseallPending},
};

}  // namespace

const APPLET_S *UPDATE_FindApplet(const char *pszName) {
    for (const APPLET_S &row : kApplets) {
        if (std::strcmp(row.pszName, pszName) == 0) {
            return &row;
        }
    }
    return nullptr;
}
