/*
 * Looks a name up in a fixed table of built-in tools by exact, case-sensitive match; the returned
 * row is static and must not be freed.
 */
#include "app/applets.h"

#include <cstring>

#include "app/update.h"
#include "flash/flash_eraseall.h"
#include "flash/flashcp.h"

namespace {

const APPLET_S kApplets[] = {
    {"update", update},
    {"flashcp", flashcp},
    {"flash_eraseall", flash_eraseall},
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
