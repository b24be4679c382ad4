#include "flash/boot_env.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/log.h"
#include "common/result.h"
#include "common/text.h"
#include "flash/flash_paths.h"
#include "flash/mtd.h"
#include "package/board.h"
#include "package/crc.h"
#include "package/version.h"

namespace {

constexpr const char *EXEMPT_BOARD_TYPES[] = {"HBX-C410-T24x32-A", "HBX-C410-T24x64-A"};

// Positions past the end of a text read as NUL, as in the zero-filled
// 129-byte buffers the texts come from.
struct PaddedText {
    char sz[VERSION_TEXT_SIZE] = {};
    explicit PaddedText(const char *text) { UPDATE_CopyText(sz, text != nullptr ? text : ""); }
};

// Compares the two characters at offset 3 with "22" and, on a tie, those at offset 6 with "15", as
// text. So "xxx22x14" is old, "xxx22x15" is new, and "xxx23x01" is new whatever follows. A null or
// short text reads NUL there and counts as old.
bool NewGeneration(const char *pubVersion) {
    PaddedText pub(pubVersion);
    int major = std::strncmp(pub.sz + 3, "22", 2);
    return major > 0 || (major == 0 && std::strncmp(pub.sz + 6, "15", 2) >= 0);
}

}  // namespace

uint32_t UPDATE_EnvBlockSize(const char *pszImagePubVersion) {
    return NewGeneration(pszImagePubVersion) ? ENV_BLOCK_SMALL : ENV_BLOCK_LARGE;
}

// The order of the tests matters: an inner version that is no version row, or an exempt board,
// ends the matter before any generation is compared. After that an old-generation image asks for
// the update at once, and the boot loader's revision counts only for a new-generation one.
bool UPDATE_DecideEnvUpdate(const char *pszInnerVersion, const char *pszImagePubVersion, const char *pszUbootRev,
                            const char *pszBoardType) {
    PaddedText inner(pszInnerVersion);
    if (!BOARD_IsVersionRow(inner.sz)) {
        return false;
    }
    PaddedText board(pszBoardType);
    for (const char *name : EXEMPT_BOARD_TYPES) {
        // Both names have 17 characters, so a limit of 19 takes in the terminating NUL: the whole
        // name must match, and a longer name with the same beginning is not exempt.
        if (std::strncmp(board.sz, name, 19) == 0) {
            return false;
        }
    }
    if (!NewGeneration(pszImagePubVersion)) {
        UPDATE_LOG_PUTS("Image need to update env\n");
        return true;
    }
    PaddedText rev(pszUbootRev);
    // A revision "1.57" gives "57" here and leads to the update; "1.58" does not. The text
    // "Unknown" gives "kn", which sorts after "58", so it asks for no update either.
    if (std::strncmp(rev.sz + 2, "58", 2) >= 0) {
        return false;
    }
    UPDATE_LOG_PUTS("Local need to update env\n");
    return true;
}

bool UPDATE_NeedUpdateEnv(const UPDATE_VERSIONS_S &stVersions) {
    char rev[BOARD_TEXT_SIZE] = "Unknown";
    char board[BOARD_TEXT_SIZE] = "Unknown";
    // Unreadable, either stays "Unknown", which the decision tells apart.
    (void)UPDATE_GetUbootVersion(rev);
    (void)UPDATE_GetBoardType(board);
    return UPDATE_DecideEnvUpdate(stVersions.szLocalInnerVersion, stVersions.szImagePubVersion, rev, board);
}

int UPDATE_UpdateEnvCrcOn(const char *pszEnvDev, const char *pszBakDev, uint32_t ulBlockSize) {
    // Both buffers are of the larger size whatever the block size.
    std::unique_ptr<unsigned char[]> env(new (std::nothrow) unsigned char[ENV_BLOCK_LARGE]);
    if (!env) {
        UPDATE_LOG_PUTS("malloc environment failed.\n");
        return UPDATE_FAILED;
    }
    std::unique_ptr<unsigned char[]> bak(new (std::nothrow) unsigned char[ENV_BLOCK_LARGE]);
    if (!bak) {
        UPDATE_LOG_PUTS("malloc environment_bak failed.\n");
        return UPDATE_FAILED;
    }
    std::unique_ptr<FLASH_ERASE_INFO_S> erase(new (std::nothrow) FLASH_ERASE_INFO_S{});
    if (!erase) {
        UPDATE_LOG_PUTS("malloc FLASH_ERASE_INFO_S failed.\n");
        return UPDATE_FAILED;
    }
    const uint32_t size = ulBlockSize <= ENV_BLOCK_LARGE ? ulBlockSize : ENV_BLOCK_LARGE;
    std::memset(env.get(), 0, size);
    std::memset(bak.get(), 0, size);
    erase->start = 0;
    erase->length = size;

    UPDATE_UniqueFd envDev(open(pszEnvDev, O_RDWR | O_SYNC));
    if (!envDev.Valid()) {
        UPDATE_LOG_PUTS("Failed to open %s\n", pszEnvDev);
        return UPDATE_FAILED;
    }
    UPDATE_UniqueFd bakDev(open(pszBakDev, O_RDWR | O_SYNC));
    if (!bakDev.Valid()) {
        UPDATE_LOG_PUTS("Failed to open %s\n", pszBakDev);
        return UPDATE_FAILED;
    }
    auto seekStart = [](int fd) -> int {
        off_t pos = lseek(fd, 0, SEEK_SET);
        if (pos != 0) {
            // Spelling kept as the device's log has always shown it.
            UPDATE_LOG_PUTS("Failed to opt file postion\n");
            return pos < 0 ? static_cast<int>(pos) : UPDATE_FAILED;
        }
        return 0;
    };
    int rc = seekStart(envDev.Get());
    if (rc != 0) {
        return rc;
    }
    if (MTD_ReadFull(envDev.Get(), env.get(), size) < 0) {
        UPDATE_LOG_PUTS("Env Failed to read flash\n");
        return UPDATE_FAILED;
    }
    if ((rc = seekStart(bakDev.Get())) != 0) {
        return rc;
    }
    if (MTD_ReadFull(bakDev.Get(), bak.get(), size) < 0) {
        UPDATE_LOG_PUTS("BakEnv Failed to read flash\n");
        return UPDATE_FAILED;
    }
    if ((rc = seekStart(envDev.Get())) != 0 || (rc = seekStart(bakDev.Get())) != 0) {
        return rc;
    }
    uint32_t envCrc = CRC32_Calc(0, env.get() + 4, size - 4);
    uint32_t bakCrc = CRC32_Calc(0, bak.get() + 4, size - 4);
    std::memcpy(env.get(), &envCrc, sizeof envCrc);
    std::memcpy(bak.get(), &bakCrc, sizeof bakCrc);

    // One copy at a time: the backup is erased only once the environment is
    // whole again, so a power cut or a failure at any point leaves at least
    // one copy holding its variables.
    if ((rc = MTD_Erase(envDev.Get(), erase->start, erase->length)) != 0) {
        UPDATE_LOG_PUTS("Env Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n", erase->start, erase->length,
                        rc);
        return rc;
    }
    if ((rc = seekStart(envDev.Get())) != 0) {
        return rc;
    }
    // A short write would leave the copy's tail erased: only the whole block counts.
    long put = MTD_WriteFull(envDev.Get(), env.get(), size);
    if (put != static_cast<long>(size)) {
        return put < 0 ? static_cast<int>(put) : UPDATE_FAILED;
    }
    if ((rc = MTD_Erase(bakDev.Get(), erase->start, erase->length)) != 0) {
        UPDATE_LOG_PUTS("BakEnv Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n", erase->start,
                        erase->length, rc);
        return rc;
    }
    if ((rc = seekStart(bakDev.Get())) != 0) {
        return rc;
    }
    put = MTD_WriteFull(bakDev.Get(), bak.get(), size);
    if (put != static_cast<long>(size)) {
        // Spelling kept as the device's log has always shown it.
        UPDATE_LOG_PRINTF("Failed to wirte bakenv");
        return put < 0 ? static_cast<int>(put) : UPDATE_FAILED;
    }
    return UPDATE_OK;
}

int UPDATE_UpdateEnvCrc(const UPDATE_VERSIONS_S &stVersions) {
    return UPDATE_UpdateEnvCrcOn(FLASH_DEV_ENV, FLASH_DEV_ENV_BAK, UPDATE_EnvBlockSize(stVersions.szImagePubVersion));
}
