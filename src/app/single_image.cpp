/*
 * Writes one raw image into its partition, without a package around it. UPDATE_PlanSingleImage
 * turns the request into a plan: device, slot offset and size, remote and local path, fetch
 * command. UPDATE_LoadSingleImage carries the plan out: it stops the services, fetches, checks
 * signature and size, and hands the file to the flash writer last, so a refusal before that leaves
 * the partition untouched. Both read g_pstBoardInfo, so the board must be selected first.
 */
#include "app/single_image.h"

#include <sys/stat.h>
#include <string>
#include <vector>

#include "app/worker.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/text.h"
#include "fetch/download_stat.h"
#include "fetch/fetch_paths.h"
#include "fetch/package_auth.h"
#include "fetch/transfer.h"
#include "flash/flash_writer.h"
#include "package/board.h"
#include "package/image_check.h"

namespace {

// Upper limit on attempts, the first one included.
constexpr int kFetchRuns = 3;

// Ties a request bit to the image's name on the server and to the path in /tmp where a fetched
// copy goes.
struct ImageRow {
    uint16_t bit;  // its target and slot: BOARD_KINDS
    const char *fileName;
    const char *localFile;
};

// First matching bit wins; one image per run.
constexpr ImageRow kImageRows[] = {
    {UPDATE_TYPE_KERNEL, "uImage", "/tmp/uImage"},
    {UPDATE_TYPE_PROGRAM, "program.img", "/tmp/program.img"},
    {UPDATE_TYPE_ACTIVEX, "activex.img", "/tmp/activex.img"},
    {UPDATE_TYPE_UBOOT, "u-boot.bin", "/tmp/u-boot.bin"},
    {UPDATE_TYPE_SLAVE_UBOOT, "u-boot_slave.bin", "/tmp/u-boot_slave.bin"},
    {UPDATE_TYPE_SLAVE_KERNEL, "uImage_slave", "/tmp/uImage_slave"},
    {UPDATE_TYPE_SLAVE_PROGRAM, "program_slave.img", "/tmp/program_slave.img"},
    {UPDATE_TYPE_CONFIG, "config.img", "/tmp/config.img"},
};

// The table's order is the priority: a request with both the kernel and the program bit gets the
// kernel row. The result points into the constant table, so the plan may keep its strings; it is
// null when no row's bit is set, as for type 0.
const ImageRow *SelectRow(uint16_t updateType) {
    for (const ImageRow &row : kImageRows) {
        if (updateType & row.bit) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// A failed stat gives a negative value, which a caller must test before casting the size to an
// unsigned type.
off_t UPDATE_GetFileSize(const char *pszPath) {
    struct stat st {};
    if (stat(pszPath, &st) != 0) {
        return UPDATE_FAILED;
    }
    return st.st_size;
}

int UPDATE_PlanSingleImage(const UPDATE_PARAM_S *pstParam, UPDATE_SINGLE_IMAGE_S *pstPlan) {
    const ImageRow *row = SelectRow(pstParam->UpdateType);
    if (row == nullptr) {
        return UPDATE_FAILED;
    }
    const BOARD_INFO_S *board = g_pstBoardInfo;
    const BOARD_KIND_S *kind = BOARD_FindKind(row->bit);
    // The kind holds a pointer to member, so one lookup picks the matching partition entry out of
    // whichever board record is selected.
    pstPlan->pszDev = (board->*kind->target).pszDev;
    pstPlan->ulPartOffset = BOARD_SlotOffset(board, kind->slot);
    pstPlan->ulPartSize = BOARD_SlotSize(board, kind->slot);
    pstPlan->pszFileName = row->fileName;
    const bool server = UPDATE_IsServerTransfer(pstParam->TransType);
    if (pstParam->PathFlag == 1) {
        // With path "fw" and the kernel row, the remote name is "fw/uImage". A server transfer
        // stores it as /tmp/uImage; otherwise nothing is copied and the image is read in place
        // from "fw/uImage".
        UPDATE_FormatText(pstPlan->szRemote, sizeof pstPlan->szRemote, "%s/%s", pstParam->szPath, row->fileName);
        UPDATE_CopyText(pstPlan->szLocal, server ? row->localFile : pstPlan->szRemote);
    } else {
        UPDATE_CopyText(pstPlan->szRemote, row->fileName);
        UPDATE_CopyText(pstPlan->szLocal, row->localFile);
    }
    // The plan may come in uninitialised or used before, and transfer types other than TFTP and
    // FTP set no command, so both forms are emptied first.
    pstPlan->vecFetch.clear();
    pstPlan->szShown[0] = '\0';
    // Every request value is an argument of its own: no shell sees it.
    if (pstParam->TransType == UPDATE_TRANS_TFTP || pstParam->TransType == UPDATE_TRANS_TFTP2) {
        pstPlan->vecFetch = {UPDATE_BUSYBOX_PROGRAM,
                             UPDATE_TFTP_APPLET,
                             "-g",
                             "-r",
                             pstPlan->szRemote,
                             "-l",
                             pstPlan->szLocal,
                             pstParam->szRemote,
                             "-b",
                             UPDATE_TFTP_BLOCK_SIZE};
    } else if (pstParam->TransType == UPDATE_TRANS_FTP) {
        pstPlan->vecFetch = {UPDATE_BUSYBOX_PROGRAM,
                             UPDATE_FTPGET_APPLET,
                             "-u",
                             pstParam->szUser,
                             "-p",
                             pstParam->szPassword,
                             pstParam->szRemote,
                             pstPlan->szLocal,
                             pstPlan->szRemote};
    }
    for (size_t i = 0; i < pstPlan->vecFetch.size(); ++i) {
        // Index 5 is the password's place in the FTP vector above: program, applet, -u, user, -p,
        // password. Adding or moving an argument there means changing this number too, or the
        // password reaches the log.
        const bool password = pstParam->TransType == UPDATE_TRANS_FTP && i == 5;
        const char *shown = password ? UPDATE_PASSWORD_MASK : pstPlan->vecFetch[i].c_str();
        if (i == 0) {
            UPDATE_CopyText(pstPlan->szShown, shown);
        } else {
            UPDATE_AppendShownArg(pstPlan->szShown, sizeof pstPlan->szShown, shown);
        }
    }
    // The configuration bit is tested on the whole request, not on the chosen row; when it is set,
    // the command is still built but does not run.
    pstPlan->bFetch = server && (pstParam->UpdateType & UPDATE_TYPE_CONFIG) == 0;
    return 0;
}

// Returns 0 after a write or a passed check. On any other result update() cleans up and, unless
// this was a check, reboots.
int UPDATE_LoadSingleImage(UPDATE_PARAM_S *pstParam) {
    UPDATE_SINGLE_IMAGE_S plan;
    if (UPDATE_PlanSingleImage(pstParam, &plan) != 0) {
        UPDATE_LOG_PUTS("not support this type, please check you param!\n");
        return UPDATE_FAILED;
    }
    UPDATE_SetRate(UPDATE_RATE_SINGLE_PLANNED);
    // Also reached by a check, since CheckFlag is read only after the image has been examined.
    if (!UPDATE_ServicesStopped()) {
        UPDATE_StopServices();
    }
    UPDATE_SetRate(UPDATE_RATE_SINGLE_FETCHING);
    if (plan.bFetch) {
        UPDATE_LOG("loadinging....\n");
        UPDATE_LOG("loading cmd: %s\n", plan.szShown);
        UPDATE_PrintLine("");
        std::vector<char *> argv;
        for (std::string &arg : plan.vecFetch) {
            // These pointers refer to the strings in plan.vecFetch, so that vector must stay
            // unchanged until the last attempt is over.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const UPDATE_SPAWN_IO_S io = {nullptr, nullptr, false, UPDATE_LOG_FILE};
        bool fetched = false;
        // The pause follows each failed attempt, the last one too: three failures add three
        // seconds before the error is returned.
        for (int run = 0; run < kFetchRuns && !fetched; ++run) {
            if (UPDATE_ExecArgvIo(argv.data(), &io) == 0) {
                UPDATE_LOG("loading done!\n");
                fetched = true;
            } else {
                UPDATE_SleepSeconds(1);
            }
        }
        if (!fetched) {
            UPDATE_LOG_PUTS("load image file failed! please try again!\n");
            return UPDATE_FAILED;
        }
    }
    // A build with package keys writes only an image that its signature vouches for.
    if (UPDATE_CheckImageSignature(pstParam->TransType, pstParam->szRemote, pstParam->szUser, pstParam->szPassword,
                                   plan.szRemote, plan.szLocal, plan.bFetch) != 0) {
        UPDATE_LOG_PUTS("update uImage failed.\n");
        return UPDATE_FAILED;
    }
    // From here on only the verified copy is read (a build with keys).
    if (const char *verified = UPDATE_VerifiedPath()) {
        UPDATE_CopyText(plan.szLocal, verified);
    }
    UPDATE_SetRate(UPDATE_RATE_SINGLE_FETCHED);
    off_t size = UPDATE_GetFileSize(plan.szLocal);
    if (size < 0) {
        // Without the image the writer would erase the partition and then
        // fail to write it: leave the partition as it is.
        UPDATE_LOG("image file %s missing\n", plan.szLocal);
        UPDATE_LOG_PUTS("update uImage failed.\n");
        return UPDATE_FAILED;
    }
    // An image larger than its partition would be erased in and then fail
    // to write: refuse it while the partition still holds its image.
    // (The configuration is only cleared, whatever its image holds.)
    if (plan.ulPartSize != 0 && static_cast<uint64_t>(size) > plan.ulPartSize &&
        !UPDATE_IsTargetDev(plan.pszDev, g_pstBoardInfo->stConfig)) {
        UPDATE_IMAGE_FAULT_S fault{
            plan.pszFileName, UPDATE_FIT_TOO_LARGE, static_cast<uint64_t>(size), 0, static_cast<uint64_t>(size),
            plan.ulPartSize,  plan.pszDev};
        char text[512];
        UPDATE_FormatImageFault(&fault, text, sizeof text);
        UPDATE_LOG_PUTS("%s", text);
        UPDATE_LOG_PUTS("update uImage failed.\n");
        return UPDATE_FAILED;
    }
    // A check fetches and checks the image and leaves the partition as it is.
    if (pstParam->CheckFlag == 1) {
        UPDATE_LOG_PUTS("check only: %s not written to %s\n", plan.pszFileName, plan.pszDev);
        return 0;
    }
    // Where the size check above applied, the size is at most the 32-bit ulPartSize, so the
    // narrowing cast loses nothing.
    int rc =
        UPDATE_WriteFlashSingle(plan.pszDev, plan.szLocal, plan.ulPartSize, static_cast<int>(g_pstBoardInfo->FlashType),
                                0, static_cast<uint32_t>(size), plan.ulPartOffset);
    if (rc != 0) {
        UPDATE_LOG_PUTS("update uImage failed.\n");
        // The writer's code is passed on as it is; update() reduces codes it does not know to
        // UPDATE_FAILED.
        return rc;
    }
    return 0;
}
