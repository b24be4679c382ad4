// The command-line splitter of the runner, without running anything: the
// words must be the blank- and tab-separated pieces of the line, each whole
// and terminated in its 64-byte slot.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/runner.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line = fuzz::Text(data, size);
    std::vector<char> storage(UPDATE_CMD_WORD_SLOTS * UPDATE_CMD_WORD_SIZE, '\x7f');
    char *slots[UPDATE_CMD_WORD_SLOTS];
    for (size_t i = 0; i < UPDATE_CMD_WORD_SLOTS; ++i) {
        slots[i] = &storage[i * UPDATE_CMD_WORD_SIZE];
    }
    std::optional<size_t> split = UPDATE_SplitCmdLine(line.c_str(), slots);
    int count = split ? static_cast<int>(*split) : -1;

    // The same split, done plainly.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t start = line.find_first_not_of(" \t", pos);
        if (start == std::string::npos) {
            break;
        }
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) {
            end = line.size();
        }
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    bool fits = line.size() < UPDATE_CMD_MAX && words.size() < UPDATE_CMD_WORD_SLOTS;
    for (const std::string &word : words) {
        fits = fits && word.size() < UPDATE_CMD_WORD_SIZE;
    }
    if (!fits) {
        if (count != -1) {
            __builtin_trap();
        }
        return 0;
    }
    if (count != static_cast<int>(words.size())) {
        __builtin_trap();
    }
    for (int i = 0; i < count; ++i) {
        if (std::memchr(slots[i], '\0', UPDATE_CMD_WORD_SIZE) == nullptr || words[i] != slots[i]) {
            __builtin_trap();
        }
    }
    return 0;
}
