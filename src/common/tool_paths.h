// Files and the one command that several parts of the tool name: its own
// copies, the running executable, the package's name and its place in RAM.
// Each is defined here once.
#pragma once

// The tool copy in RAM: the flash writer runs its applets from it, and the
// package's own tool is extracted there and started from there.
inline constexpr const char *UPDATE_TOOL_COPY = "/tmp/busybox";
// Its permission bits, whichever way it is made: run by all, written by root only.
inline constexpr unsigned int UPDATE_TOOL_COPY_MODE = 0755;
// The running executable, read to copy the tool.
inline constexpr const char *UPDATE_SELF_EXE = "/proc/self/exe";
// Where a process reaches its own descriptors.
inline constexpr const char *UPDATE_SELF_FD_DIR = "/proc/self/fd";

// Name that every package path contains, and where every transfer puts the package.
inline constexpr const char *UPDATE_PACKAGE_NAME = "Program.bin";
inline constexpr const char *UPDATE_PACKAGE_DIR = "/tmp";
inline constexpr const char *UPDATE_PACKAGE_FILE = "/tmp/Program.bin";
