// The package's compatibility list: board type names separated by '$' in a
// raw 1792-byte field that need not hold a NUL.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "package/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The board type first (up to a NUL), then the list's raw bytes.
    fuzz::Fields fields(data, size);
    std::string board = fields.Next();
    size_t used = std::min(size, board.size() + 1);
    char list[PACKET_COMPAT_LIST_SIZE];
    std::memset(list, 0, sizeof list);
    std::memcpy(list, data + used, std::min(sizeof list, size - used));
    bool listed = UPDATE_CheckBoardCompat(list, board.c_str());
    fuzz::Keep(listed ? 1 : 0);
    return 0;
}
