// The device capability file's language settings, read from a file made of
// the input, and the record formatted from what was read.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "oem/language_cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::WriteInputFile(data, size);
    uint32_t set[UPDATE_LANG_SET_WORDS] = {1, 2, 3, 4};
    uint8_t code = 7;
    int ret = UPDATE_GetXmlLanguageFrom(path, set, &code);
    if (ret == -1) {
        // Untouched on failure.
        if (set[0] != 1 || set[1] != 2 || set[2] != 3 || set[3] != 4 || code != 7) {
            __builtin_trap();
        }
        return 0;
    }
    if (ret != 0) {
        __builtin_trap();
    }
    std::string record = UPDATE_FormatLanguageRecord(code, set);
    fuzz::Keep(record.size() + UPDATE_IsLangSupported(set, code));
    return 0;
}
