#include "app/param.h"

#include "fetch/transport.h"

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "package/board.h"

// The project's release (the one version of the build), beside the tool
// version of the usage text.
#ifndef UPDATE_RELEASE
#error "UPDATE_RELEASE: the build defines the project's release"
#endif

namespace {

// Bounds on argc, which counts the program name too: 3 and 3 for -fix accept exactly one argument
// after it, as in "update -fix 1".
struct ArgCountRule {
    const char *option;
    int minArgc;
    int maxArgc;  // 0: no upper bound
};

constexpr ArgCountRule kArgCountRules[] = {
    {"-tftp", 4, 10}, {"-ftp", 4, 14}, {"-local", 3, 0}, {"-mycloud", 4, 10}, {"-fix", 3, 3},
};

// Tests argc against the rule of the first argument only. An option without a rule passes, and so
// does a listed option standing later on the line.
bool ArgCountFits(int argc, const char *first) {
    for (const ArgCountRule &rule : kArgCountRules) {
        if (std::strcmp(first, rule.option) == 0) {
            return argc >= rule.minArgc && (rule.maxArgc == 0 || argc <= rule.maxArgc);
        }
    }
    return true;
}

struct TypeKeyword {
    const char *word;
    uint16_t bits;
};

// Several words may select the same bits. The match is exact, so "uImage" is known but "uimage"
// ends up among the leftovers.
constexpr TypeKeyword kTypeKeywords[] = {
    {"program", UPDATE_TYPE_PROGRAM},
    {"program.img", UPDATE_TYPE_PROGRAM},
    {"u-boot", UPDATE_TYPE_UBOOT},
    {"u-boot.bin", UPDATE_TYPE_UBOOT},
    {"uboot", UPDATE_TYPE_UBOOT},
    {"uImage", UPDATE_TYPE_KERNEL},
    {"config", UPDATE_TYPE_CONFIG},
    {"config.img", UPDATE_TYPE_CONFIG},
    {"activex", UPDATE_TYPE_ACTIVEX},
    {"activex.img", UPDATE_TYPE_ACTIVEX},
    {"tvconfig", UPDATE_TYPE_TVCONFIG},
    {"tvconfig.img", UPDATE_TYPE_TVCONFIG},
    {"slaveuboot", UPDATE_TYPE_SLAVE_UBOOT},
    {"slavekernel", UPDATE_TYPE_SLAVE_KERNEL},
    {"slaveprogram", UPDATE_TYPE_SLAVE_PROGRAM},
    {"all", UPDATE_TYPE_ALL},
};

// The options that take the next argument as their value. The parser, the
// password mask and the start record all walk the line by this one table, so
// that they agree on which argument is whose value.
enum class ValueField { Tftp, Ftp, Local, Mycloud, Path, User, Password };

struct ValueOption {
    const char *name;
    ValueField field;
};

// Only case tells -P, a path, from -p, a password, so the lookup has to stay case-sensitive.
constexpr ValueOption kValueOptions[] = {
    {"-tftp", ValueField::Tftp},   {"-ftp", ValueField::Ftp},
    {"-local", ValueField::Local}, {"-mycloud", ValueField::Mycloud},
    {"-path", ValueField::Path},   {"-P", ValueField::Path},
    {"-u", ValueField::User},      {"-username", ValueField::User},
    {"-p", ValueField::Password},  {"-password", ValueField::Password},
};

const ValueOption *FindValueOption(const char *arg) {
    for (const ValueOption &option : kValueOptions) {
        if (std::strcmp(arg, option.name) == 0) {
            return &option;
        }
    }
    return nullptr;
}

// Stores one value and whatever its option implies. Later options override earlier ones: with both
// -tftp and -ftp on the line, the last sets TransType and szRemote.
void TakeValue(UPDATE_PARAM_S *param, ValueField field, const char *value) {
    switch (field) {
        case ValueField::Tftp:
            UPDATE_CopyText(param->szRemote, sizeof param->szRemote, value);
            param->TransType = UPDATE_TRANS_TFTP;
            break;
        case ValueField::Ftp:
            UPDATE_CopyText(param->szRemote, sizeof param->szRemote, value);
            param->TransType = UPDATE_TRANS_FTP;
            break;
        case ValueField::Local:
            UPDATE_CopyText(param->szPath, sizeof param->szPath, value);
            param->TransType = UPDATE_TRANS_LOCAL;
            // Order matters here: "-w -local /x" ends with RebootFlag 1, while "-local /x -w" ends
            // with 0.
            param->RebootFlag = 1;
            param->PathFlag = 1;
            break;
        case ValueField::Mycloud:
            // A URL cut to the field would fetch another one: one too long stays empty, and is refused.
            UPDATE_CopyText(param->szUrl, sizeof param->szUrl, std::strlen(value) < sizeof param->szUrl ? value : "");
            param->TransType = UPDATE_TRANS_HTTP;
            break;
        case ValueField::Path:
            UPDATE_CopyText(param->szPath, sizeof param->szPath, value);
            param->PathFlag = 1;
            break;
        case ValueField::User:
            UPDATE_CopyText(param->szUser, sizeof param->szUser, value);
            break;
        case ValueField::Password:
            UPDATE_CopyText(param->szPassword, sizeof param->szPassword, value);
            break;
    }
}

// Walks the arguments as the parser does: visit(field, i) for every value
// the parser takes (i its index), visit(field, -1) for an option standing
// last without one.
template <typename Visit>
void WalkValues(int argc, char **argv, Visit visit) {
    for (int i = 1; i < argc; ++i) {
        if (const ValueOption *option = FindValueOption(argv[i])) {
            // The increment steps over the value, so it is not examined as an option itself: in
            // "-u -p x" the user name is "-p", and x is then looked at as an ordinary argument.
            visit(option->field, i + 1 < argc ? ++i : -1);
        }
    }
}

// Calls mark(i) for every argument index the parser takes as a password.
template <typename Mark>
void ForEachPasswordValue(int argc, char **argv, Mark mark) {
    WalkValues(argc, argv, [&mark](ValueField field, int i) {
        // Drops the -1 that stands for a missing value. A real value has index 2 or more, because
        // its option comes before it.
        if (field == ValueField::Password && i > 0) {
            mark(i);
        }
    });
}

bool Is(const char *arg, const char *a, const char *b = nullptr, const char *c = nullptr) {
    return std::strcmp(arg, a) == 0 || (b != nullptr && std::strcmp(arg, b) == 0) ||
           (c != nullptr && std::strcmp(arg, c) == 0);
}

// The options that take no value, each with up to three spellings.
struct FlagOption {
    const char *names[3];
    void (*apply)(UPDATE_PARAM_S *param, bool *noSelfUpdate);
};

void Query(UPDATE_PARAM_S *param, bool *noSelfUpdate, uint16_t query) {
    param->UpdateType = 0;
    param->QueryType = query;
    *noSelfUpdate = true;
}

// clang-format off
constexpr FlagOption kFlagOptions[] = {
    {{"-version", "-ver", "-v"}, [](UPDATE_PARAM_S *p, bool *n) { Query(p, n, UPDATE_QUERY_VERSION); }},
    {{"-i", "-innerversion"},    [](UPDATE_PARAM_S *p, bool *n) { Query(p, n, UPDATE_QUERY_INNER); }},
    {{"-d", "-debug"},           [](UPDATE_PARAM_S *p, bool *) { p->DebugFlag = 1; }},
    {{"-help", "-h"},            [](UPDATE_PARAM_S *p, bool *n) { Query(p, n, UPDATE_QUERY_USAGE); }},
    {{"--help"},                 [](UPDATE_PARAM_S *p, bool *n) { Query(p, n, UPDATE_QUERY_HELP); }},
    {{"--version"},              [](UPDATE_PARAM_S *p, bool *n) { Query(p, n, UPDATE_QUERY_RELEASE); }},
    {{"-check", "-c"},           [](UPDATE_PARAM_S *p, bool *) { p->CheckFlag = 1; }},
    {{"-reboot", "-r"},          [](UPDATE_PARAM_S *p, bool *) { p->RebootFlag = 1; }},
    {{"-wait", "-w"},            [](UPDATE_PARAM_S *p, bool *) { p->RebootFlag = 0; }},
    {{"-force", "-f"},           [](UPDATE_PARAM_S *p, bool *) { p->ForceFlag = 1; }},
    {{"-loop"},                  [](UPDATE_PARAM_S *, bool *n) { *n = true; }},
    {{"-fix"},                   [](UPDATE_PARAM_S *p, bool *) { p->FixFlag = 1; }},
    {{"0"},                      [](UPDATE_PARAM_S *p, bool *) { p->FixValue = 0; }},
    {{"1"},                      [](UPDATE_PARAM_S *p, bool *) { p->FixValue = 1; }},
};
// clang-format on

const FlagOption *FindFlagOption(const char *arg) {
    for (const FlagOption &option : kFlagOptions) {
        if (Is(arg, option.names[0], option.names[1], option.names[2])) {
            return &option;
        }
    }
    return nullptr;
}

// An update type keyword adds its partitions, those the board supports.
bool TakeTypeKeyword(const char *arg, uint16_t supportMask, UPDATE_PARAM_S *param) {
    for (const TypeKeyword &k : kTypeKeywords) {
        if (std::strcmp(arg, k.word) == 0) {
            param->UpdateType |= static_cast<uint16_t>(k.bits & supportMask);
            return true;
        }
    }
    return false;
}

// Collects an unknown argument. Arguments that no longer fit whole are not
// collected at all, so the relaunched tool never sees a cut word.
// The words themselves, each whole, go to words when given.
void CollectLeftover(char *leftover, const char *arg, std::vector<std::string> *words) {
    size_t used = UPDATE_FieldLength(leftover, UPDATE_PARAM_TEXT_SIZE);
    // The extra one is the space written after the word. The strict comparison below then keeps a
    // byte for the NUL: were the size 10, with 4 used, a 4-letter word would need 5 and reach 9,
    // which fits, while a 5-letter word would not.
    size_t need = std::strlen(arg) + 1;
    if (used + need < UPDATE_PARAM_TEXT_SIZE) {
        UPDATE_AppendText(leftover, UPDATE_PARAM_TEXT_SIZE, "%s ", arg);
        if (words != nullptr) {
            words->emplace_back(arg);
        }
    }
}

}  // namespace

int UPDATE_ParseParam(int argc, char **argv, UPDATE_PARAM_S *pstParam, char *pszLeftover,
                      std::vector<std::string> *pvecLeftover) {
    pstParam->UpdateType = 0;
    pstParam->QueryType = UPDATE_QUERY_USAGE;
    pstParam->TransType = UPDATE_TRANS_TFTP;
    pstParam->PathFlag = 0;
    pstParam->CheckFlag = 0;
    pstParam->RebootFlag = 1;
    pstParam->DebugFlag = 0;
    UPDATE_CopyText(pstParam->szUser, UPDATE_DEFAULT_FTP_CREDENTIAL);
    UPDATE_CopyText(pstParam->szPassword, UPDATE_DEFAULT_FTP_CREDENTIAL);
    pstParam->szRemote[0] = '\0';
    pstParam->szPath[0] = '\0';

    if (argc >= 2 && !ArgCountFits(argc, argv[1])) {
        return -1;
    }

    const uint16_t supportMask = g_pstBoardInfo ? static_cast<uint16_t>(g_pstBoardInfo->SupportMask) : 0;
    bool noSelfUpdate = false;
    bool unknown = false;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (const ValueOption *option = FindValueOption(arg)) {
            // Standing last, the option has no value to take: it is collected
            // as unknown (the entry refuses such a line, UPDATE_IsValueMissing).
            if (i + 1 >= argc) {
                CollectLeftover(pszLeftover, arg, pvecLeftover);
                unknown = true;
            } else {
                TakeValue(pstParam, option->field, argv[++i]);
            }
            continue;
        }
        if (const FlagOption *flag = FindFlagOption(arg)) {
            flag->apply(pstParam, &noSelfUpdate);
        } else if (!TakeTypeKeyword(arg, supportMask, pstParam)) {
            CollectLeftover(pszLeftover, arg, pvecLeftover);
            unknown = true;
        }
    }

    if (!noSelfUpdate) {
        pstParam->UpdateType |= UPDATE_TYPE_SELF;
    }
    return unknown ? -1 : 0;
}

void UPDATE_PrintUsage() {
    // With no board selected the mask is 0 and the slave lines are left out.
    const uint32_t mask = g_pstBoardInfo ? g_pstBoardInfo->SupportMask : 0;
    std::printf("Update %s\n", UPDATE_TOOL_VERSION);
    std::puts("update software of device.\n");
    std::puts("Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n");
    std::puts("Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n");
    std::puts("PROTOCOL:");
    std::puts("        -tftp           load remote file with tftp protocol");
    std::puts("        -ftp            load remote file with  ftp protocol");
    std::puts("        -local          load file from local path");
    std::puts("        -mycloud        load file from cloud");
    std::puts("FILE:");
    std::puts("        all             update uImage, program and webctrl of device");
    std::puts("        uImage          update uImage  of device");
    std::puts("        program         update program of device");
    std::puts("        config          update config of device");
    std::puts("        u-boot          update u-boot  of device");
    std::puts("        activex         update activex and logo of device");
    if (mask & UPDATE_TYPE_SLAVE_UBOOT) {
        std::puts("        slaveuboot      update slave uboot of device");
    }
    if (mask & UPDATE_TYPE_SLAVE_KERNEL) {
        std::puts("        slavekernel     update slave kernel of device");
    }
    if (mask & UPDATE_TYPE_SLAVE_PROGRAM) {
        std::puts("        slaveprogram    update slave program of device");
    }
    std::puts("OPTION:");
    std::puts("        -username ftp username to be used");
    std::puts("        -password ftp password to be used");
    std::puts("        -reboot   reboot  device after update");
    std::puts("        -wait     not reboot device after update");
    std::puts("        -force    force update and ignore version");
    std::puts("        -path     path of files in tftp or ftp server");
    std::puts("        -help     print help");
    // When stdout is a pipe or a file, stdio holds the text back until a flush.
    std::fflush(stdout);
}

void UPDATE_PrintHelp() {
    UPDATE_PrintUsage();
    // What the usage leaves out, one line each.
    std::puts("MORE:");
    std::puts("        -mycloud URL    download the package from an http:// or https:// URL (255 characters)");
    std::puts("        -path DIR, -P DIR  the directory of the package on the tftp or ftp server");
    std::puts("        -u, -p          short for -username, -password (default: the build's ftp credential)");
    std::puts("        -r, -w, -f, -h  short for -reboot, -wait, -force, -help");
    std::puts("        -check, -c      fetch and verify the package only: no installation, no reboot");
    std::puts("        -debug, -d      write one raw image file (uImage, program.img, ...), not a package");
    std::puts("        -v, -ver, -version  print the installed versions, the package keys and the TLS library");
    std::puts("        -i, -innerversion   print the installed inner version");
    std::puts("        -loop           run as the package's own tool: never hand over again");
    std::puts("        -fix 0|1        accepted and ignored");
    std::puts("        tvconfig, slaveuboot, slavekernel, slaveprogram  further kinds, where the board has them");
    std::puts("        program.img, uboot, u-boot.bin, config.img, activex.img, tvconfig.img  other FILE spellings");
    std::puts("        --help          print this help");
    std::puts("        --version       print the release and the board profile built in");
    std::puts("EXIT STATUS: 0 done, 255 failed, 254 not newer, 253 board not listed, 252 CRC mismatch,");
    std::puts("        251 no progress, 2 download too small, 4 download failed");
    std::fflush(stdout);
}

void UPDATE_PrintRelease() {
    std::printf("update %s (board profile %u)\n", UPDATE_RELEASE, static_cast<unsigned>(UPDATE_BOARD_IDENTITY));
    std::fflush(stdout);
}

bool UPDATE_IsValueMissing(int argc, char **argv) {
    bool missing = false;
    WalkValues(argc, argv, [&missing](ValueField, int i) { missing = missing || i < 0; });
    return missing;
}

// Overwrites the argument strings themselves, keeping their length, so the process list shows
// stars. The strings must be writable.
void UPDATE_HidePassword(int argc, char **argv) {
    ForEachPasswordValue(argc, argv, [argv](int i) { std::memset(argv[i], '*', std::strlen(argv[i])); });
}

// Masks by argument index, not by text, so a word equal to the password elsewhere on the line is
// still logged. argv itself stays unchanged.
void UPDATE_LogStartParam(int argc, char **argv, const UPDATE_PARAM_S *pstParam) {
    // A negative argc would turn into a huge size in the cast, hence the 0.
    std::vector<bool> masked(static_cast<size_t>(argc > 0 ? argc : 0), false);
    ForEachPasswordValue(argc, argv, [&masked](int i) { masked[static_cast<size_t>(i)] = true; });
    char line[UPDATE_PARAM_TEXT_SIZE] = {0};
    for (int i = 0; i < argc; ++i) {
        if (masked[static_cast<size_t>(i)]) {
            size_t stars = std::strlen(argv[i]);
            for (size_t s = 0; s < stars; ++s) {
                UPDATE_AppendText(line, sizeof line, "*");
            }
            UPDATE_AppendText(line, sizeof line, " ");
            continue;
        }
        UPDATE_AppendText(line, sizeof line, "%s ", argv[i]);
    }
    UPDATE_LOG_PRINTF("Start update process: %s\n", line);

    // As large as the password field and zeroed, so a terminated password leaves at least one NUL
    // behind the stars.
    char stars[sizeof pstParam->szPassword] = {0};
    std::memset(stars, '*', std::strlen(pstParam->szPassword));
    UPDATE_LOG("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
               static_cast<unsigned>(pstParam->TransType), static_cast<unsigned>(pstParam->UpdateType),
               static_cast<unsigned>(pstParam->ForceFlag), pstParam->szRemote, pstParam->szUser, stars);
}

bool UPDATE_CheckRemoteAddr(const UPDATE_PARAM_S *pstParam) {
    const UPDATE_TRANSPORT_S *transport = UPDATE_FindTransport(pstParam->TransType);
    if (transport != nullptr && transport->bDownload) {
        if (!UPDATE_IsHttpUrl(pstParam->szUrl)) {
            UPDATE_LOG_PRINTF("invalid URL (http:// or https://, at most %zu characters): %s\n",
                              sizeof pstParam->szUrl - 1, pstParam->szUrl);
            return false;
        }
        return true;
    }
    if (transport != nullptr && !transport->bServer) {
        return true;
    }
    if (pstParam->szRemote[0] == '\0') {
        UPDATE_PrintUsage();
        return false;
    }
    if (UPDATE_CheckIpAddr(pstParam->szRemote) != 0) {
        UPDATE_LOG_PRINTF("invalid remote address: %s\n", pstParam->szRemote);
        return false;
    }
    return true;
}

bool UPDATE_IsHttpUrl(const char *pszUrl) {
    size_t scheme = 0;
    if (strncasecmp(pszUrl, "http://", 7) == 0) {
        scheme = 7;
    } else if (strncasecmp(pszUrl, "https://", 8) == 0) {
        scheme = 8;
    } else {
        return false;
    }
    // "http://" alone, or followed straight by a path or query, names no host.
    return std::strcspn(pszUrl + scheme, "/?#") > 0;
}

int UPDATE_CheckIpAddr(const char *pszAddr) {
    int dots = 0;
    int digits = 0;
    for (const char *p = pszAddr; *p != '\0'; ++p) {
        if (*p == '.') {
            if (digits == 0 || digits > 3) {
                UPDATE_LOG_PUTS("ip address  error(j)\n");
                return -1;
            }
            ++dots;
            digits = 0;
        } else if (*p >= '0' && *p <= '9') {
            ++digits;
        } else {
            return -1;
        }
    }
    // The last group has no dot after it, so its length is tested here. Empty text fails as well,
    // with no dots counted.
    if (dots != 3 || digits < 1 || digits > 3) {
        UPDATE_LOG_PUTS("ip address  error(i)\n");
        return -1;
    }
    return 0;
}

// Appends to the text already in pszText, which must be terminated. Each leftover word carries its
// own trailing space.
void UPDATE_BuildRelaunchParam(const UPDATE_PARAM_S *pstParam, const char *pszLeftover, char *pszText) {
    UPDATE_BuildRelaunchFlags(pstParam, pszText);
    UPDATE_AppendText(pszText, UPDATE_PARAM_TEXT_SIZE, "%s", pszLeftover);
}

void UPDATE_BuildRelaunchFlags(const UPDATE_PARAM_S *pstParam, char *pszText) {
    // The self bit comes off first: the parser sets it by default, and no type word stands for it
    // alone.
    UPDATE_AppendTypeParam(pstParam->UpdateType & ~UPDATE_TYPE_SELF, 1, pszText);
    if (pstParam->ForceFlag == 1) {
        UPDATE_AppendText(pszText, UPDATE_PARAM_TEXT_SIZE, "-f ");
    }
    // Only waiting needs a word, since the parser starts with RebootFlag 1.
    if (pstParam->RebootFlag == 0) {
        UPDATE_AppendText(pszText, UPDATE_PARAM_TEXT_SIZE, "-w ");
    }
    // Without it the package's tool would install what was only to be checked.
    if (pstParam->CheckFlag == 1) {
        UPDATE_AppendText(pszText, UPDATE_PARAM_TEXT_SIZE, "-c ");
    }
}
