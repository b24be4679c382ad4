// Removal of the package copy and the temporary files of a run.
#pragma once

inline constexpr const char *UPDATE_CMD_CLEAN_PACKAGE = "rm -rf /tmp/Program.bin /tmp/psResult";
inline constexpr const char *UPDATE_CMD_CLEAN_RATE = "rm -rf /tmp/update_rate.log";

void UPDATE_CleanPackage();
void UPDATE_CleanTmp();
