// The manufacturing-file merge: the archive's text with its identity lines
// replaced by what the boot environment search printed (both from the input).
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "oem/oem_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The file's text, then one search result per identity key, NUL-separated.
    fuzz::Fields fields(data, size);
    std::string source = fields.Next();
    std::string found[UPDATE_IDENTITY_KEY_COUNT];
    for (std::string &line : found) {
        line = fields.Next().substr(0, UPDATE_MANU_LINE_SIZE - 1);  // as read into the 512-byte buffer
    }
    std::string merged = UPDATE_MergeManuText(source, [&](size_t keyIndex) {
        if (keyIndex >= UPDATE_IDENTITY_KEY_COUNT) {
            __builtin_trap();
        }
        return found[keyIndex];
    });
    // Each line stays one line: a replacement always ends with a line end,
    // so only a last line without one can gain it.
    size_t before = static_cast<size_t>(std::count(source.begin(), source.end(), '\n'));
    size_t after = static_cast<size_t>(std::count(merged.begin(), merged.end(), '\n'));
    if (after < before || after > before + 1) {
        __builtin_trap();
    }
    // Without identity lines nothing changes.
    bool anyKey = false;
    size_t pos = 0;
    while (pos < source.size()) {
        size_t end = source.find('\n', pos);
        size_t next = end == std::string::npos ? source.size() : end + 1;
        anyKey = anyKey || UPDATE_MatchIdentityKey(std::string_view(source).substr(pos, next - pos)).has_value();
        pos = next;
    }
    if (!anyKey && merged != source) {
        __builtin_trap();
    }
    return 0;
}
