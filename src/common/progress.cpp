#include "common/progress.h"

#include <fcntl.h>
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
    {
        UPDATE_Replacement file(UPDATE_RATE_FILE, O_WRONLY, 0644);
        if (file.Get() < 0) {
            UPDATE_LOG("failed to open %s fd %d \n", UPDATE_RATE_FILE, file.Get());
        } else if (!UPDATE_WriteAll(file.Get(), text, len) || !file.Commit()) {
            UPDATE_LOG("failed to write %s\n", UPDATE_RATE_FILE);
        }
    }
}

void UPDATE_SetRate(uint32_t ulPercent) {
    UPDATE_PublishRate(ulPercent, UPDATE_FAILED);
}
