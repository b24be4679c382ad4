// The checks that decide a package's fate before anything on the device
// changes, as one list of steps: the recorder's worker runs it on the package
// it fetched, mkpkg check on a package file with a device state given on the
// host. A refusal added here reaches both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/board.h"
#include "package/package_format.h"
#include "package/version.h"

struct UPDATE_PACKAGE_CHECK_S {
    // Given by the caller.
    const BOARD_INFO_S *pstBoard = nullptr;
    const char *pszPackage = nullptr;  // the package file the run goes on with
    uint32_t ulType = 0;               // the request's UpdateType
    int iForce = 0;                    // the request's ForceFlag
    bool bCheckOnly = false;           // the check ends the run: the payload CRC is proved here
    // The device's versions and board type; null: read from this device's files.
    const UPDATE_DEVICE_VERSION_S *pstDevice = nullptr;
    // Asks before a boot-loader update this tool writes itself; null: nobody
    // to ask (the host), the answer counts as yes.
    bool (*pfnConfirm)() = nullptr;
    // Proves the payload CRC of pszPackage; null: the file is read for it.
    bool (*pfnCheckCrc)(uint32_t ulCrc, const char *pszFile) = nullptr;
    // The package's version record and compatibility list, as read from its
    // head; the version check splits both in place.
    char (*pszHead)[PACKET_HEAD_TEXT_SIZE] = nullptr;
    char (*pszCompat)[PACKET_COMPAT_LIST_SIZE] = nullptr;

    // Found by the steps.
    FILE_TABLE_S table;
    uint32_t ulCrc = 0;
    UPDATE_VERSIONS_S stVersions{};
    int iCode = 0;  // the run's code when a step refused
};

// When a check runs: the decisions come before anything on the device
// changes; what a check-only run proves last (the payload CRC, which an
// installation proves again right before each write) comes once the run's
// own decisions about the device have been made and shown.
enum UPDATE_CHECK_PHASE_E {
    UPDATE_CHECK_DECIDE,
    UPDATE_CHECK_PROVE,
};

// One check: its name, the line its refusal is logged with, its phase and
// the check (false with iCode set when it refuses).
struct UPDATE_PACKAGE_STEP_S {
    const char *pszName;
    const char *pszFailed;
    UPDATE_CHECK_PHASE_E ePhase;
    bool (*pfnRun)(UPDATE_PACKAGE_CHECK_S &check);
};

// Runs the checks of the phase in order: null once every one passed,
// otherwise the step that refused (its line not yet logged: the caller
// reports the refusal).
[[nodiscard]] const UPDATE_PACKAGE_STEP_S *UPDATE_RunPackageChecks(UPDATE_PACKAGE_CHECK_S &check,
                                                                   UPDATE_CHECK_PHASE_E ePhase);

// The list itself, for tests that look at its order.
[[nodiscard]] const UPDATE_PACKAGE_STEP_S *UPDATE_PackageSteps(size_t *pulCount);
