// Installing a package: one pass per requested kind of sub-image, each either
// handed to the package's own tool or written here through the flash writer.
#pragma once

#include <cstdint>

#include "common/request.h"
#include "package/board.h"
#include "package/package_format.h"

struct UPDATE_INSTALL_S {
    UPDATE_PARAM_S *pstParam;
    const BOARD_INFO_S *pstBoard;  // the board the run installs on
    uint32_t ulType;
    const char *pszName;
    const char *pszBinFile;
    const FILE_TABLE_S *pstFileStruct;
    uint32_t ulCrcNum;
    // Run once, after the first pass's CRC check and before anything is
    // changed (the caller's clean-up of the configuration files); nullptr:
    // nothing to run.
    void (*pfnBeforeWrite)(void *pCtx);
    void *pBeforeWriteCtx;
};

inline constexpr size_t UPDATE_LINK_PATH_SIZE = 513;

struct LINK_INFO_S {
    char szLinkPath[UPDATE_LINK_PATH_SIZE];
    char szBinPath[UPDATE_LINK_PATH_SIZE];
    int bLinked;
};

int UPDATE_InstallAll(UPDATE_INSTALL_S *pstInstall);
int UPDATE_InstallType(UPDATE_INSTALL_S *pstInstall);
int UPDATE_InstallPackage(UPDATE_INSTALL_S *pstInstall, LINK_INFO_S *pstLink);
int UPDATE_CreateHardLink(LINK_INFO_S *pstLink);
// True when the package must be moved into RAM first (it lies neither at
// /tmp/Program.bin nor on tmpfs or ramfs).
bool UPDATE_NeedRelocate(const char *pszBinFile);
bool UPDATE_IsFileInRam(const char *pszPath);

// One planned pass of UPDATE_InstallAll.
struct UPDATE_PASS_S {
    uint32_t ulType;
    const char *pszName;
};
inline constexpr int UPDATE_MAX_PASSES = 13;

// The passes UPDATE_InstallAll runs for a request type on a board mask, in
// order; returns their number.
int UPDATE_PlanPasses(uint32_t ulUpdateType, uint32_t ulSupportMask, UPDATE_PASS_S *pastPasses);
