// The download status record ("Stat:%u,DownladRate:%u") as another process
// may have left it: any rate it holds reads back as a percent.
#include <cstdint>

#include "fetch/download_stat.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string record = fuzz::Text(data, size);
    uint32_t rate = 7;
    uint32_t stat = 7;
    UPDATE_ParseDownloadStat(record.c_str(), &rate, &stat);
    fuzz::Keep(rate + stat + (UPDATE_IsDownloadHealthy(stat) ? 1u : 0u));
    // Whatever the file holds, the folded progress stays on the scale.
    if (rate > UPDATE_DOWNLOAD_RATE_MAX || UPDATE_FoldDownloadRate(100, rate) > 100) {
        __builtin_trap();
    }
    // A record the tool wrote itself reads back as written.
    char again[UPDATE_DOWNLOAD_STAT_MAX + 1];
    UPDATE_FormatDownloadStat(again, sizeof again, stat, rate);
    uint32_t rate2 = 0;
    uint32_t stat2 = 0;
    UPDATE_ParseDownloadStat(again, &rate2, &stat2);
    if (rate2 != rate || stat2 != stat) {
        __builtin_trap();
    }
    return 0;
}
