// Version texts: the parser and the comparison of two texts (image, board).
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "package/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Fields fields(data, size);
    std::string image = fields.Next();
    std::string board = fields.Next();

    int cFlag[2] = {-1, -1};
    int forms[2] = {-1, -1};
    int valids[2] = {0, 0};
    int n = 0;
    for (const std::string *text : {&image, &board}) {
        char value[VER_VALUE_SIZE];
        char type[VER_TYPE_SIZE];
        std::memset(value, 'x', sizeof value);
        std::memset(type, 'x', sizeof type);
        int c = -1;
        int form = -1;
        int valid = VER_ParseVersion(text->c_str(), value, type, &c, &form);
        if (valid != 0 && valid != 1) {
            __builtin_trap();
        }
        if (valid == 1 &&
            (std::memchr(value, '\0', sizeof value) == nullptr || std::memchr(type, '\0', sizeof type) == nullptr ||
             (form != VER_FORM_SHORT && form != VER_FORM_LONG))) {
            __builtin_trap();
        }
        valids[n] = valid;
        cFlag[n] = c;
        forms[n] = form;
        ++n;
    }

    int forward = VER_Compare(image.c_str(), board.c_str());
    int backward = VER_Compare(board.c_str(), image.c_str());
    if (forward < -1 || forward > 1 || backward < -1 || backward > 1) {
        __builtin_trap();
    }
    // Between two valid texts of the same shape (no test build, which is
    // always installed), newer one way cannot be newer the other way too.
    auto testBuild = [](const std::string &text) { return !text.empty() && text.back() == 'T'; };
    bool comparable = valids[0] == 1 && valids[1] == 1 && cFlag[0] == cFlag[1] && forms[0] == forms[1] &&
                      !testBuild(image) && !testBuild(board);
    if (comparable && forward == 1 && backward == 1) {
        __builtin_trap();
    }
    fuzz::Keep(static_cast<uint64_t>(forward + 2));
    return 0;
}
