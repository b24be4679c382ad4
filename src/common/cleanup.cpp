#include "common/cleanup.h"

#include "common/runner.h"

// Best-effort removals: a file that stays behind changes nothing of the
// run's result.
void UPDATE_CleanPackage() {
    (void)UPDATE_SystemCmd(UPDATE_CMD_CLEAN_PACKAGE);
}

void UPDATE_CleanTmp() {
    UPDATE_CleanPackage();
    (void)UPDATE_SystemCmd(UPDATE_CMD_CLEAN_RATE);
}
