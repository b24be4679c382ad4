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
// The reboot after a failed single-image write, in one shell line.
inline constexpr const char *UPDATE_CMD_SHELL_REBOOT =
    "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
inline constexpr const char *UPDATE_CMD_RECORD_DATE = "date>>/var/runtime/log/update_record.log";

// The worker's fixed command lines: stopping the recorder's services, and
// the configuration partition's files and the models before a write.
inline constexpr const char *UPDATE_CMD_STOP_AGENT = "mt boardagent set smart stop";
inline constexpr const char *UPDATE_CMD_STOP_SERVICES =
    "killall daemon core;pg_ctl stop -D /var/fs_disk/database -m fast";
inline constexpr const char *UPDATE_CMD_KILL_DATABASE = "killall postgres";
inline constexpr const char *UPDATE_CMD_RM_RUNTIME_MODULES = "rm -rf /var/runtime/*.ko >> /var/log/update.log 2>&1";
inline constexpr const char *UPDATE_CMD_RM_RUNTIME_SCRIPTS = "rm -rf /var/runtime/*.sh >> /var/log/update.log 2>&1";
inline constexpr const char *UPDATE_CMD_MAKE_MODEL_DIR = "mkdir /var/fs_disk/model";
inline constexpr const char *UPDATE_CMD_COPY_MODELS = "cp /usr/bin/Zorvam* /var/fs_disk/model/";
