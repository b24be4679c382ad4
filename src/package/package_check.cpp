#include "package/package_check.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/request.h"
#include "common/result.h"
#include "package/image_check.h"

namespace {

bool Refuse(UPDATE_PACKAGE_CHECK_S &check, int code) {
    check.iCode = code;
    return false;
}

bool ReadTable(UPDATE_PACKAGE_CHECK_S &check) {
    check.table = UPDATE_ReadFileStruct(check.pszPackage);
    return check.table ? true : Refuse(check, UPDATE_FAILED);
}

// A boot-loader update that the package's tool does not take over is asked
// for first, where there is somebody to ask.
bool ConfirmBootLoader(UPDATE_PACKAGE_CHECK_S &check) {
    if (check.pfnConfirm != nullptr && (check.ulType & UPDATE_TYPE_UBOOT) && !(check.ulType & UPDATE_TYPE_SELF)) {
        UPDATE_LOG_PRINTF("warning: it will be a risk to update u-boot!");
        if (!check.pfnConfirm()) {
            return Refuse(check, UPDATE_FAILED);
        }
    }
    return true;
}

bool CheckVersions(UPDATE_PACKAGE_CHECK_S &check) {
    const int rc = check.pstDevice != nullptr ? UPDATE_CheckVersionOf(check.pstDevice, check.iForce, *check.pszHead,
                                                                      *check.pszCompat, &check.ulCrc, &check.stVersions)
                                              : UPDATE_CheckVersion(check.iForce, *check.pszHead, *check.pszCompat,
                                                                    &check.table, &check.ulCrc, &check.stVersions);
    return rc == 0 ? true : Refuse(check, rc);
}

// Every image the run writes lies inside the package, fits its partition and
// lies inside it; an installation that would write none of the kinds asked
// for (and report success for them) is refused too.
bool CheckImages(UPDATE_PACKAGE_CHECK_S &check) {
    const BOARD_INFO_S *board = check.pstBoard;
    struct stat st {};
    if (stat(check.pszPackage, &st) != 0) {
        UPDATE_LOG_PUTS("stat %s failed, error: %s\n", check.pszPackage, std::strerror(errno));
        return Refuse(check, UPDATE_FAILED);
    }
    if (!check.bCheckOnly && !UPDATE_CarriesAny(board, &check.table, check.ulType)) {
        UPDATE_LOG_PUTS("the package carries none of the sub images asked for, nothing written\n");
        return Refuse(check, UPDATE_FAILED);
    }
    UPDATE_IMAGE_FAULT_S fault{};
    const bool here = !UPDATE_HandsOver(board, &check.table, check.ulType);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Handed over, the package's tool checks the images it writes against its
    // partitions; the environment, though, is re-sealed here, before the hand-
    // over, and only for a boot loader that fits its partition.
    if (!UPDATE_CheckImages(board, &check.table, size, check.ulType, here, &fault) ||
        (!here && !UPDATE_CheckImages(board, &check.table, size, check.ulType & UPDATE_TYPE_UBOOT, true, &fault))) {
        UPDATE_LogImageFault(&fault);
        return Refuse(check, UPDATE_FAILED);
    }
    return true;
}

bool CheckPayload(UPDATE_PACKAGE_CHECK_S &check) {
    const bool match = check.pfnCheckCrc != nullptr ? check.pfnCheckCrc(check.ulCrc, check.pszPackage)
                                                    : UPDATE_CheckCrc(check.ulCrc, check.pszPackage);
    return match ? true : Refuse(check, UPDATE_CRC_MISMATCH);
}

constexpr UPDATE_PACKAGE_STEP_S kPackageChecks[] = {
    {"read table", "update failed! please try again!\n", UPDATE_CHECK_DECIDE, ReadTable},
    {"confirm boot loader", "\r\nuser quit updating u-boot.bin!\n", UPDATE_CHECK_DECIDE, ConfirmBootLoader},
    {"check versions", "check update valid failed.\n", UPDATE_CHECK_DECIDE, CheckVersions},
    {"check images", "check update valid failed.\n", UPDATE_CHECK_DECIDE, CheckImages},
    {"check payload", "update check crc failed.\n", UPDATE_CHECK_PROVE, CheckPayload},
};

}  // namespace

const UPDATE_PACKAGE_STEP_S *UPDATE_RunPackageChecks(UPDATE_PACKAGE_CHECK_S &check, UPDATE_CHECK_PHASE_E ePhase) {
    for (const UPDATE_PACKAGE_STEP_S &step : kPackageChecks) {
        if (step.ePhase == ePhase && !step.pfnRun(check)) {
            return &step;
        }
    }
    return nullptr;
}

const UPDATE_PACKAGE_STEP_S *UPDATE_PackageSteps(size_t *pulCount) {
    *pulCount = std::size(kPackageChecks);
    return kPackageChecks;
}
