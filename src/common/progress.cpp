#include "common/progress.h"

#include <atomic>

#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/status.h"
#include "common/text.h"

namespace {

std::atomic<UPDATE_RATE_FOLD_FN> g_pfnRateFold{nullptr};

}  // namespace

void UPDATE_SetRateFold(UPDATE_RATE_FOLD_FN pfnFold) {
    g_pfnRateFold.store(pfnFold);
}

void UPDATE_PublishRate(uint32_t ulPercent, int failCode) {
    if (ulPercent <= 100) {
        if (UPDATE_RATE_FOLD_FN fold = g_pfnRateFold.load()) {
            fold(&ulPercent);
        }
    }
    UPDATE_WriteRateFile(ulPercent);
    if (ulPercent == UPDATE_RATE_FAILED) {
        UPDATE_SetStatus(failCode, 0, 0);
    } else {
        UPDATE_SetStatus(0, static_cast<int>(ulPercent), 0);
    }
}

void UPDATE_WriteRateFile(uint32_t ulPercent) {
    char text[16];
    size_t len = UPDATE_FormatText(text, sizeof text, "%u", ulPercent);
    // As the download status file: in place under the exclusive lock when
    // the file is the tool's own, else made anew.
    switch (UPDATE_WriteStatusFile(UPDATE_RATE_FILE, 0, 0644, text, len)) {
        case UPDATE_STATUS_WRITTEN:
            break;
        case UPDATE_STATUS_NOT_OPENED:
            UPDATE_LOG("failed to open %s fd %d \n", UPDATE_RATE_FILE, -1);
            break;
        case UPDATE_STATUS_LOCK_BUSY:
            UPDATE_LOG("%s is locked by another process: %s not written\n", UPDATE_RATE_FILE, text);
            break;
        case UPDATE_STATUS_NOT_WRITTEN:
            UPDATE_LOG("failed to write %s\n", UPDATE_RATE_FILE);
            break;
    }
}

void UPDATE_SetRate(uint32_t ulPercent) {
    UPDATE_PublishRate(ulPercent, UPDATE_FAILED);
}
