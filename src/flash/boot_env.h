// Boot environment maintenance: re-seals the CRC of the boot loader's
// environment and its backup over the block size the incoming boot loader uses.
#pragma once

#include <cstdint>

#include "package/version.h"

inline constexpr uint32_t ENV_BLOCK_LARGE = 0x80000;  // 512 KiB
inline constexpr uint32_t ENV_BLOCK_SMALL = 0x20000;  // 128 KiB

// Erase request as the MTD erase call takes it.
struct FLASH_ERASE_INFO_S {
    uint32_t start;
    uint32_t length;
};

// True when the environment must be re-sealed.
[[nodiscard]] bool UPDATE_NeedUpdateEnv(const UPDATE_VERSIONS_S &stVersions);
// Re-seals "/dev/mtd2" and "/dev/mtd7": UPDATE_OK, or the failing step's
// result as its system call gave it (UPDATE_FAILED where it gave none), which
// the failure message shows.
[[nodiscard]] int UPDATE_UpdateEnvCrc(const UPDATE_VERSIONS_S &stVersions);

// ---- Decisions and the re-seal on given devices ----

// Block size for a package public version: 128 KiB from "xxx22x15" on, else 512 KiB.
[[nodiscard]] uint32_t UPDATE_EnvBlockSize(const char *pszImagePubVersion);
// The decision on given texts; logs as UPDATE_NeedUpdateEnv does.
[[nodiscard]] bool UPDATE_DecideEnvUpdate(const char *pszInnerVersion, const char *pszImagePubVersion,
                                          const char *pszUbootRev, const char *pszBoardType);
// The re-seal of two given devices with a given block size.
[[nodiscard]] int UPDATE_UpdateEnvCrcOn(const char *pszEnvDev, const char *pszBakDev, uint32_t ulBlockSize);
