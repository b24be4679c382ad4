// The device capability file's language settings, read from a file made of
// the input, and the record formatted from what was read.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "oem/language_cfg.h"

// Mini-XML itself (Debian's 3.3.1) loses a node it made without a parent when
// it then rejects the document (e.g. "<? x" with no parent node given): the
// library's to free, unreachable for the tool. Its stacks stop inside the
// library (no frame pointers), hence the module. The tool's own tree is an
// RAII owner, checked for leaks by the unit suite under the sanitizers.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libmxml.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::WriteInputFile(data, size);
    uint32_t set[UPDATE_LANG_SET_WORDS] = {1, 2, 3, 4};
    uint8_t code = 7;
    if (!UPDATE_GetXmlLanguageFrom(path, set, &code)) {
        // Untouched on failure.
        if (set[0] != 1 || set[1] != 2 || set[2] != 3 || set[3] != 4 || code != 7) {
            __builtin_trap();
        }
        return 0;
    }
    std::string record = UPDATE_FormatLanguageRecord(code, set);
    fuzz::Keep(record.size() + UPDATE_IsLangSupported(set, code));
    return 0;
}
