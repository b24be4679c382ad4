/*
 * Runs the removal commands through the shell and ignores their exit codes.
 */
#include "common/cleanup.h"

#include "common/runner.h"

void UPDATE_CleanPackage() {
    UPDATE_SystemCmd(UPDATE_CMD_CLEAN_PACKAGE);
}

void UPDATE_CleanTmp() {
    UPDATE_CleanPackage();
    UPDATE_SystemCmd(UPDATE_CMD_CLEAN_RATE);
}
