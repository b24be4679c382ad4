// "update-progress": a console view of a running update, for a person at the
// recorder. The same executable started under that name (a link); it only
// reads the status files the run publishes and changes nothing.
#pragma once

inline constexpr const char *UPDATE_PROGRESS_NAME = "update-progress";

// Whether the program was started under the view's name.
bool UPDATE_IsProgressView(const char *pszArgv0);

// Waits for a run, follows it to its end and reports how it ended: 0 the
// update succeeded, 1 it failed, 2 it ended otherwise (a check, a stop).
// With --once: one status summary, exit 0.
int UPDATE_ProgressView(int argc, char **argv);
