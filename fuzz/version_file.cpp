// The device's version file ("PUB:", "NEW:", "INN:", "BUILD:" lines) read
// from a file made of the input.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "package/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::WriteInputFile(data, size);
    char pub[VERSION_TEXT_SIZE] = "p";
    char next[VERSION_TEXT_SIZE] = "n";
    char inner[VERSION_TEXT_SIZE] = "i";
    char date[BUILD_TEXT_SIZE] = "d";
    char time[BUILD_TEXT_SIZE] = "t";
    if (!UPDATE_ReadVersionFile(path, pub, next, inner, date, time)) {
        __builtin_trap();  // the file exists
    }
    fuzz::CheckTerminated(pub);
    fuzz::CheckTerminated(next);
    fuzz::CheckTerminated(inner);
    fuzz::CheckTerminated(date);
    fuzz::CheckTerminated(time);
    fuzz::Keep(std::strlen(pub) + std::strlen(next) + std::strlen(inner) + std::strlen(date) + std::strlen(time));
    return 0;
}
