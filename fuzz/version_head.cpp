// The package's version record: the token split of the Head field, the
// whole version decision over it (board list, versions, CRC token), with the
// device's versions taken from the input too, and the text the update record
// takes of it afterwards. Nothing here reads the device.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "fuzz_support.h"
#include "package/version.h"

namespace {

template <size_t N>
void FillField(char (&field)[N], const uint8_t *&data, size_t &size) {
    size_t take = std::min(N, size);
    std::memset(field, 0, N);
    std::memcpy(field, data, take);
    data += take;
    size -= take;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int force = data[0] & 1;
    ++data;
    --size;

    // Head and CompatList are raw package bytes: neither need hold a NUL.
    char head[PACKET_HEAD_TEXT_SIZE];
    char compat[PACKET_COMPAT_LIST_SIZE];
    FillField(head, data, size);
    FillField(compat, data, size);

    UPDATE_HEAD_TOKENS_S tokens{};
    UPDATE_ParseHead(head, &tokens);
    if (tokens.count < 0 || tokens.count > HEAD_TOKEN_CRC + 1) {
        __builtin_trap();
    }
    fuzz::CheckTerminated(tokens.szInner);
    fuzz::CheckTerminated(tokens.szUnused);
    fuzz::CheckTerminated(tokens.szPub);
    fuzz::CheckTerminated(tokens.szCrcSum);
    fuzz::Keep(UPDATE_ParseCrcToken(tokens.szCrcSum));

    UPDATE_DEVICE_VERSION_S device{};
    fuzz::Fields rest(data, size);
    UPDATE_CopyText(device.szPub, rest.Next().c_str());
    UPDATE_CopyText(device.szNew, rest.Next().c_str());
    UPDATE_CopyText(device.szInn, rest.Next().c_str());
    UPDATE_CopyText(device.szBoardType, rest.Next().c_str());

    uint32_t crc = 0;
    UPDATE_VERSIONS_S versions{};
    int ret = UPDATE_CheckVersionOf(&device, force, head, compat, &crc, &versions);
    if (ret != 0 && ret != -2 && ret != -3) {
        __builtin_trap();
    }
    fuzz::CheckTerminated(versions.szImagePubVersion);
    fuzz::Keep(crc + std::strlen(versions.szImagePubVersion));
    // What the update record takes of the record after the check split it.
    char text[HEAD_TEXT_SIZE];
    UPDATE_GetHeadText(head, text);
    fuzz::CheckTerminated(text);
    fuzz::Keep(std::strlen(text));
    return 0;
}
