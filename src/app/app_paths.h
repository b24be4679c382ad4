// Files and commands of the entry, relocation, worker and reboot.
#pragma once

#include "common/tool_paths.h"

inline constexpr const char *UPDATE_RAM_COPY = "/tmp/memupdate";
inline constexpr const char *UPDATE_PS_RESULT = "/tmp/psResult";
// Held (flock, exclusive) by the update that runs, from its start to its end,
// through its re-execution from RAM and by the package's tool it starts.
inline constexpr const char *UPDATE_LOCK_FILE = "/tmp/update.lock";
// Where a process finds the descriptors it was started with.
inline constexpr const char *UPDATE_SELF_FDS = "/proc/self/fd";
inline constexpr const char *UPDATE_RESET_FILE = "/proc/rmc/test";
inline constexpr const char *UPDATE_RECORD_FILE = "/var/runtime/log/update_record.log";

inline constexpr const char *UPDATE_CMD_PIDOF = "pidof %s > %s";
inline constexpr const char *UPDATE_CMD_READ_PS_RESULT = "cat /tmp/psResult";
inline constexpr const char *UPDATE_CMD_RM_PS_RESULT = "rm -rf /tmp/psResult";
inline constexpr const char *UPDATE_CMD_RECORD_DATE = "date>>/var/runtime/log/update_record.log";
