// The command line: the parser over an argument vector made of the input,
// the start record (log closed: console only), the relaunch parameter text
// and the address check, plus the type and flag parameter builders.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/param.h"
#include "common/log.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "package/board.h"

namespace {

constexpr size_t kMaxArgs = 64;
constexpr size_t kControlBytes = 6;

void CheckText(const char *text) {
    if (std::memchr(text, '\0', UPDATE_PARAM_TEXT_SIZE) == nullptr) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    UPDATE_CloseLog();
    (void)UPDATE_SelectBoard(&g_pstBoardInfo);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) {
        return 0;
    }
    // Control bytes: a type value, the no-fallback switch, the two flags.
    uint32_t type = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                    static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    int noFallback = data[4] & 1;
    uint16_t force = data[5] & 3;
    uint16_t reboot = (data[5] >> 2) & 3;
    data += kControlBytes;
    size -= kControlBytes;

    // The rest: a text the builders append to, then the arguments, each
    // ended by a NUL.
    fuzz::Fields fields(data, size);
    std::string prefix = fields.Next();
    std::vector<std::string> args;
    while (!fields.Done() && args.size() < kMaxArgs) {
        args.push_back(fields.Next());
    }
    if (args.empty()) {
        args.push_back("update");
    }
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    UPDATE_PARAM_S param{};
    char leftover[UPDATE_PARAM_TEXT_SIZE] = {0};
    int ret = UPDATE_ParseParam(argc, argv.data(), &param, leftover);
    if (ret != 0 && ret != -1) {
        __builtin_trap();
    }
    CheckText(leftover);
    fuzz::CheckTerminated(param.szRemote);
    fuzz::CheckTerminated(param.szUser);
    fuzz::CheckTerminated(param.szPassword);
    fuzz::CheckTerminated(param.szPath);
    fuzz::CheckTerminated(param.szUrl);

    UPDATE_LogStartParam(argc, argv.data(), &param);
    fuzz::Keep(static_cast<uint64_t>(UPDATE_CheckIpAddr(param.szRemote) + 1));
    for (const std::string &arg : args) {
        fuzz::Keep(static_cast<uint64_t>(UPDATE_CheckIpAddr(arg.c_str()) + 1));
    }

    char text[UPDATE_PARAM_TEXT_SIZE];
    UPDATE_CopyText(text, sizeof text, prefix.c_str());
    UPDATE_BuildRelaunchParam(&param, leftover, text);
    CheckText(text);

    UPDATE_CopyText(text, sizeof text, prefix.c_str());
    UPDATE_AppendTypeParam(type, noFallback, text);
    CheckText(text);
    UPDATE_AppendFlagParam(force, reboot, text);
    CheckText(text);
    fuzz::Keep(std::strlen(text));
    return 0;
}
