#include "app/reboot.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "app/app_paths.h"
#include "common/clock.h"
#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/runner.h"
#include "flash/flash_paths.h"
#include "flash/mtd.h"

namespace {

constexpr unsigned int kRebootStages[] = {6, 2, 1, 0};

}  // namespace

void UPDATE_Reboot() {
    for (const unsigned int *delay = kRebootStages; *delay != 0; ++delay) {
        UPDATE_SleepSeconds(*delay);
        sync();
        kill(1, SIGTERM);
    }
    UPDATE_UniqueFd reset(open(UPDATE_RESET_FILE, O_WRONLY));
    if (reset.Get() >= 0) {
        ssize_t written = write(reset.Get(), "r", 1);
        (void)written;
    }
}

void UPDATE_RebootByShell() {
    (void)UPDATE_SystemCmd(UPDATE_CMD_SHELL_REBOOT_PAUSE);
    // The recorder's own reboot program runs only when root alone can have
    // put it there, and from the file checked; anything else at its path
    // (another user's file, a link, a FIFO) is passed over, never waited for.
    UPDATE_UniqueFd program(open(UPDATE_SHELL_REBOOT_PROGRAM, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (program.Valid() && UPDATE_IsRootOnlyFile(program.Get())) {
        std::string name = UPDATE_SHELL_REBOOT_PROGRAM;
        char *argv[] = {name.data(), nullptr};
        (void)UPDATE_ExecOpenFile(program.Get(), argv, nullptr);
    }
    (void)UPDATE_SystemCmd(UPDATE_CMD_SHELL_REBOOT_REST);
}

void UPDATE_UnlockFlash(const BOARD_INFO_S *pstBoard) {
    if (pstBoard == nullptr || pstBoard->FlashType != FLASH_TYPE_NOR) {
        return;
    }
    UPDATE_UniqueFd chip(open(FLASH_DEV_CHIP, O_RDWR));
    if (chip.Get() < 0) {
        UPDATE_LOG_PRINTF("failed to open %s, error %s!\n", FLASH_DEV_CHIP, std::strerror(errno));
        return;
    }
    mtd_info_user info{};
    if (MTD_GetInfo(chip.Get(), &info) != 0) {
        UPDATE_LOG_PRINTF("failed to get mtd info, error %s\n", std::strerror(errno));
        return;
    }
    if (MTD_Unlock(chip.Get(), 0, info.size) != 0) {
        UPDATE_LOG_PRINTF("failed to unlock flash, error %s\n", std::strerror(errno));
    } else {
        UPDATE_LOG_PUTS("unlock flash success!\n");
    }
}
