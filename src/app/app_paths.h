// Files and commands of the entry, relocation, worker and reboot.
#pragma once

#include "common/tool_paths.h"

inline constexpr const char *UPDATE_RAM_COPY = "/tmp/memupdate";
// Held (flock, exclusive) by the update that runs, from its start to its end,
// through its re-execution from RAM and by the package's tool it starts.
inline constexpr const char *UPDATE_LOCK_FILE = "/tmp/update.lock";
// Where a process finds the descriptors it was started with.
inline constexpr const char *UPDATE_SELF_FDS = UPDATE_SELF_FD_DIR;
inline constexpr const char *UPDATE_RESET_FILE = "/proc/rmc/test";
inline constexpr const char *UPDATE_RECORD_FILE = "/var/runtime/log/update_record.log";

// Where the processes are counted: each one's directory, its name, its
// command line and its executable.
inline constexpr const char *UPDATE_PROC_DIR = "/proc";
// The reboot after a failed single-image write, in shell lines: the pause,
// the recorder's own reboot program (run only when root alone can have put
// it there), then the system's reboot.
inline constexpr const char *UPDATE_CMD_SHELL_REBOOT_PAUSE = "sleep 3";
inline constexpr const char *UPDATE_SHELL_REBOOT_PROGRAM = "/tmp/reboot";
inline constexpr const char *UPDATE_CMD_SHELL_REBOOT_REST = "sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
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
