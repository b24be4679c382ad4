// mkpkg: command line of the package builder.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "common/log.h"
#include "signing.h"

namespace {

constexpr const char *kUsage =
    "Usage: mkpkg create -o FILE --pub VERSION --compat BOARDS [options] SUB-IMAGES...\n"
    "       mkpkg show [--board ID] [--key PUBLIC.pem] FILE\n"
    "       mkpkg sign --key PRIVATE.pem FILE\n"
    "       mkpkg verify --key PUBLIC.pem FILE\n"
    "       mkpkg --help\n"
    "\n"
    "Builds an update package (\"Program.bin\") for the update tool, or shows one.\n"
    "\n"
    "create, the version record and the head:\n"
    "  -o, --output FILE     package to write (replaced only when complete)\n"
    "      --inner TEXT      inner version, token 0 (at most 128 characters)\n"
    "      --second TEXT     token 1, kept but not used by the tool (at most 32)\n"
    "      --pub TEXT        public version, token 2 (at most 128); the device installs\n"
    "                        the package only when this is newer than its own PUB\n"
    "      --compat LIST     compatible board types separated by '$'; may be repeated\n"
    "                        (at most 64 names of at most 19 characters)\n"
    "      --crc-text TEXT   write TEXT as token 3 instead of the payload CRC\n"
    "      --no-crc          write no token 3\n"
    "      --allow-oversize  keep an image larger than its partition (a fixture the\n"
    "                        tool refuses; by default mkpkg refuses it as the tool would)\n"
    "      --count N         SubImageCount (default: the highest entry index + 1)\n"
    "      --board ID        board profile that gives the entry indices (default: the\n"
    "                        tool's own, %u)\n"
    "\n"
    "create, the sub-images (each at the entry index the board profile gives its kind):\n"
    "      --kernel FILE     kernel\n"
    "      --program FILE    application program\n"
    "      --activex FILE    web control and logo\n"
    "      --uboot FILE      boot loader\n"
    "      --config FILE     configuration\n"
    "      --tool FILE       the package's own update tool\n"
    "      --custom FILE     customization archive\n"
    "      --entry N=FILE    any file at entry index N (0 to 13)\n"
    "      --name WHICH=NAME FileName of an entry; WHICH is a kind or an index\n"
    "                        (default: the file's base name)\n"
    "      --flash WHICH=OFFSET\n"
    "                        FlashOffset of an entry (default: the kind's partition\n"
    "                        offset in the board's layout, 0 for the tool and --entry)\n"
    "\n"
    "The payload (everything behind the 4096-byte head) holds the files in entry order;\n"
    "its CRC-32/MPEG-2 is written as token 3 in signed decimal.\n"
    "\n"
    "show prints the head texts, the compatibility list, the sub-image table as the\n"
    "tool reads it (flagging entries that run past the end of the file or are larger\n"
    "than their partition, which the tool refuses), and whether the payload CRC\n"
    "matches token 3. Exit status: 0 when it matches and no entry is flagged, 2 when\n"
    "it does not or one is, 1 when the package cannot be read. With --key it also says\n"
    "whether FILE.sig is present and valid for that public key (exit status 2 if not).\n"
    "\n"
    "sign writes FILE.sig: the signature over the SHA-256 of the whole file by the\n"
    "private key (ECDSA P-256 or RSA of at least 2048 bits), the same bytes as\n"
    "`openssl dgst -sha256 -sign KEY -out FILE.sig FILE`. verify checks FILE.sig\n"
    "against a public key: exit status 0 valid, 2 missing or not valid, 1 unusable key.\n";

enum Option {
    OPT_INNER = 256,
    OPT_SECOND,
    OPT_PUB,
    OPT_COMPAT,
    OPT_CRC_TEXT,
    OPT_NO_CRC,
    OPT_ALLOW_OVERSIZE,
    OPT_COUNT,
    OPT_BOARD,
    OPT_ENTRY,
    OPT_NAME,
    OPT_FLASH,
    OPT_KEY,
    OPT_KIND_FIRST,  // one option per kind follows
};

void PrintUsage(FILE *to) {
    MKPKG_Print(to, kUsage, UPDATE_BOARD_IDENTITY);
}

int Fail(const std::string &why) {
    MKPKG_Print(stderr, "mkpkg: %s\n", why.c_str());
    return 1;
}

bool ParseU32(const char *text, uint32_t *pValue) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) {
        return false;
    }
    *pValue = static_cast<uint32_t>(v);
    return true;
}

bool SplitAssign(const char *arg, std::string *pLeft, std::string *pRight) {
    const char *eq = std::strchr(arg, '=');
    if (eq == nullptr || eq == arg) {
        return false;
    }
    pLeft->assign(arg, eq);
    pRight->assign(eq + 1);
    return true;
}

void SplitCompat(const char *list, std::vector<std::string> *pNames) {
    std::string text(list);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('$', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        pNames->push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

int SelectBoard(bool haveId, uint32_t id, BOARD_INFO_S **ppBoard) {
    int rc = haveId ? UPDATE_SelectBoardById(id, ppBoard) : UPDATE_SelectBoard(ppBoard);
    return rc == 0 ? 0 : Fail("no board profile " + std::to_string(haveId ? id : UPDATE_BOARD_IDENTITY));
}

struct PendingKind {
    MKPKG_KIND_E kind;
    std::string path;
};
struct PendingAssign {
    std::string which;
    std::string value;
};

// Index an entry option refers to: a kind on the board or a plain number.
bool ResolveWhich(const BOARD_INFO_S *board, const std::string &which, uint32_t *pIndex, std::string *pErr) {
    MKPKG_KIND_E kind = MKPKG_KindByName(which);
    if (kind != MKPKG_KIND_COUNT) {
        uint32_t flash = 0;
        return MKPKG_KindTarget(board, kind, pIndex, &flash, pErr);
    }
    if (!ParseU32(which.c_str(), pIndex)) {
        *pErr = "\"" + which + "\" is neither a sub-image kind nor an entry index";
        return false;
    }
    return true;
}

int Create(int argc, char **argv) {
    std::vector<option> longs = {
        {"output", required_argument, nullptr, 'o'},
        {"inner", required_argument, nullptr, OPT_INNER},
        {"second", required_argument, nullptr, OPT_SECOND},
        {"pub", required_argument, nullptr, OPT_PUB},
        {"compat", required_argument, nullptr, OPT_COMPAT},
        {"crc-text", required_argument, nullptr, OPT_CRC_TEXT},
        {"no-crc", no_argument, nullptr, OPT_NO_CRC},
        {"allow-oversize", no_argument, nullptr, OPT_ALLOW_OVERSIZE},
        {"count", required_argument, nullptr, OPT_COUNT},
        {"board", required_argument, nullptr, OPT_BOARD},
        {"entry", required_argument, nullptr, OPT_ENTRY},
        {"name", required_argument, nullptr, OPT_NAME},
        {"flash", required_argument, nullptr, OPT_FLASH},
        {"help", no_argument, nullptr, 'h'},
    };
    for (int k = 0; k < MKPKG_KIND_COUNT; ++k) {
        longs.push_back({MKPKG_KindName(static_cast<MKPKG_KIND_E>(k)), required_argument, nullptr, OPT_KIND_FIRST + k});
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    MKPKG_PLAN_S plan;
    std::vector<PendingKind> kinds;
    std::vector<std::pair<uint32_t, std::string>> entries;
    std::vector<PendingAssign> names;
    std::vector<PendingAssign> flashes;
    bool haveBoard = false;
    uint32_t boardId = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "o:h", longs.data(), nullptr)) != -1) {
        std::string left;
        std::string right;
        uint32_t number = 0;
        switch (c) {
            case 'o':
                plan.output = optarg;
                break;
            case 'h':
                PrintUsage(stdout);
                return 0;
            case OPT_INNER:
                plan.inner = optarg;
                break;
            case OPT_SECOND:
                plan.second = optarg;
                break;
            case OPT_PUB:
                plan.pub = optarg;
                break;
            case OPT_COMPAT:
                SplitCompat(optarg, &plan.compat);
                break;
            case OPT_CRC_TEXT:
                plan.crcText = optarg;
                break;
            case OPT_ALLOW_OVERSIZE:
                plan.allowOversize = true;
                break;
            case OPT_NO_CRC:
                plan.omitCrc = true;
                break;
            case OPT_COUNT:
                if (!ParseU32(optarg, &number)) {
                    return Fail(std::string("--count: not a number: ") + optarg);
                }
                plan.count = number;
                break;
            case OPT_BOARD:
                if (!ParseU32(optarg, &boardId)) {
                    return Fail(std::string("--board: not a number: ") + optarg);
                }
                haveBoard = true;
                break;
            case OPT_ENTRY:
                if (!SplitAssign(optarg, &left, &right) || !ParseU32(left.c_str(), &number) || right.empty()) {
                    return Fail(std::string("--entry wants N=FILE, not ") + optarg);
                }
                entries.emplace_back(number, right);
                break;
            case OPT_NAME:
            case OPT_FLASH:
                if (!SplitAssign(optarg, &left, &right)) {
                    return Fail(std::string(c == OPT_NAME ? "--name" : "--flash") + " wants WHICH=VALUE, not " +
                                optarg);
                }
                (c == OPT_NAME ? names : flashes).push_back({left, right});
                break;
            default:
                if (c >= OPT_KIND_FIRST && c < OPT_KIND_FIRST + static_cast<int>(MKPKG_KIND_COUNT)) {
                    kinds.push_back({static_cast<MKPKG_KIND_E>(c - OPT_KIND_FIRST), optarg});
                    break;
                }
                MKPKG_Print(stderr, "Try 'mkpkg --help'.\n");
                return 1;
        }
    }
    if (optind < argc) {
        return Fail(std::string("unexpected argument: ") + argv[optind]);
    }

    BOARD_INFO_S *board = nullptr;
    if (SelectBoard(haveBoard, boardId, &board) != 0) {
        return 1;
    }
    plan.board = board;
    for (const PendingKind &k : kinds) {
        MKPKG_IMAGE_S image;
        std::string err;
        if (!MKPKG_KindTarget(board, k.kind, &image.index, &image.defaultFlash, &err)) {
            return Fail("--" + std::string(MKPKG_KindName(k.kind)) + ": " + err);
        }
        image.path = k.path;
        plan.images.push_back(image);
    }
    for (const auto &[index, path] : entries) {
        MKPKG_IMAGE_S image;
        image.index = index;
        image.path = path;
        plan.images.push_back(image);
    }
    auto imageAt = [&](const std::string &which, MKPKG_IMAGE_S **ppImage) {
        uint32_t index = 0;
        std::string err;
        if (!ResolveWhich(board, which, &index, &err)) {
            return err;
        }
        for (MKPKG_IMAGE_S &image : plan.images) {
            if (image.index == index) {
                *ppImage = &image;
                return std::string();
            }
        }
        return "no sub-image at entry " + std::to_string(index) + " (" + which + ")";
    };
    for (const PendingAssign &a : names) {
        MKPKG_IMAGE_S *image = nullptr;
        std::string err = imageAt(a.which, &image);
        if (!err.empty()) {
            return Fail("--name: " + err);
        }
        image->name = a.value;
    }
    for (const PendingAssign &a : flashes) {
        MKPKG_IMAGE_S *image = nullptr;
        std::string err = imageAt(a.which, &image);
        uint32_t offset = 0;
        if (err.empty() && !ParseU32(a.value.c_str(), &offset)) {
            err = "not a 32-bit offset: " + a.value;
        }
        if (!err.empty()) {
            return Fail("--flash: " + err);
        }
        image->flash = offset;
    }

    std::string err;
    if (MKPKG_Create(plan, &err) != 0) {
        return Fail(err);
    }
    return 0;
}

int Show(int argc, char **argv) {
    static const option longs[] = {
        {"board", required_argument, nullptr, OPT_BOARD},
        {"key", required_argument, nullptr, OPT_KEY},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool haveBoard = false;
    uint32_t boardId = 0;
    const char *key = nullptr;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "h", longs, nullptr)) != -1) {
        if (c == 'h') {
            PrintUsage(stdout);
            return 0;
        }
        if (c == OPT_KEY) {
            key = optarg;
            continue;
        }
        if (c != OPT_BOARD || !ParseU32(optarg, &boardId)) {
            MKPKG_Print(stderr, "Try 'mkpkg --help'.\n");
            return 1;
        }
        haveBoard = true;
    }
    if (optind + 1 != argc) {
        return Fail("show wants exactly one package file");
    }
    BOARD_INFO_S *board = nullptr;
    if (SelectBoard(haveBoard, boardId, &board) != 0) {
        return 1;
    }
    int rc = MKPKG_Show(argv[optind], board, stdout);
    if (key == nullptr || rc == 1) {
        return rc;
    }
    int signature = MKPKG_ReportSignature(key, argv[optind], stdout);
    return signature != 0 ? signature : rc;
}

// sign and verify: "--key KEY FILE".
int WithKey(int argc, char **argv, bool sign) {
    static const option longs[] = {
        {"key", required_argument, nullptr, OPT_KEY},
        {nullptr, 0, nullptr, 0},
    };
    const char *key = nullptr;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        if (c != OPT_KEY) {
            MKPKG_Print(stderr, "Try 'mkpkg --help'.\n");
            return 1;
        }
        key = optarg;
    }
    if (key == nullptr || optind + 1 != argc) {
        return Fail(std::string(argv[0]) + " wants --key KEY and exactly one package file");
    }
    if (!sign) {
        return MKPKG_ReportSignature(key, argv[optind], stdout);
    }
    std::string err;
    return MKPKG_Sign(key, argv[optind], &err) == 0 ? 0 : Fail(err);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 1;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage(stdout);
        return 0;
    }
    if (command == "create") {
        return Create(argc - 1, argv + 1);
    }
    if (command == "show") {
        return Show(argc - 1, argv + 1);
    }
    if (command == "sign" || command == "verify") {
        return WithKey(argc - 1, argv + 1, command == "sign");
    }
    MKPKG_Print(stderr, "mkpkg: unknown command \"%s\"\n", command.c_str());
    PrintUsage(stderr);
    return 1;
}
