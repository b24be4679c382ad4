// mkpkg: command line of the package builder.
#include <getopt.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "builder.h"
#include "check.h"
#include "external_sig.h"
#include "input.h"
#include "inspect.h"
#include "package/version.h"
#include "signing.h"

namespace {

// Printed through "%s", so a percent sign in this text would be harmless, unlike in the help texts
// below, which are themselves format strings.
constexpr const char *kSynopsis =
    "Usage: mkpkg create -o FILE|- --pub VERSION --compat BOARDS [options] SUB-IMAGES...\n"
    "       mkpkg show [--board ID] [--key PUBLIC.pem]... [--json] FILE|-\n"
    "       mkpkg check --device-pub VERSION [--board-type TYPE] [--board ID] [--key PUBLIC.pem]... [--json] FILE\n"
    "       mkpkg sign --key PRIVATE.pem [--passphrase-file F | --passphrase-env VAR] [--board ID] [--raw-image] FILE\n"
    "       mkpkg sign --signer COMMAND --key PUBLIC.pem [--key PUBLIC.pem]... [--board ID] [--raw-image] FILE\n"
    "       mkpkg verify --key PUBLIC.pem [--key PUBLIC.pem]... [--json] FILE\n"
    "       mkpkg digest FILE|-\n"
    "       mkpkg attach-sig --key PUBLIC.pem [--key PUBLIC.pem]... FILE SIGNATURE\n"
    "       mkpkg boards\n"
    "       mkpkg --help | --version | COMMAND --help\n"
    "\n"
    "Builds an update package (\"Program.bin\") for the update tool, signs it, shows it,\n"
    "and checks it as a recorder would. Exit status: 0 success, 1 usage or I/O error\n"
    "(the message names the file), 2 refused (a package, signature or input the\n"
    "recorders would refuse); check returns the status \"update -check\" would (0, 252,\n"
    "253, 254 or 255) for a package it could read.\n";

// Serves as a printf format in PrintHelp: the one %u takes the tool's board profile id. A literal
// percent sign added here has to be written twice.
constexpr const char *kCreateHelp =
    "Usage: mkpkg create -o FILE|- --pub VERSION --compat BOARDS [options] SUB-IMAGES...\n"
    "\n"
    "The version record and the head:\n"
    "  -o, --output FILE     package to write (replaced only when complete; a FILE.sig\n"
    "                        beside it, which signed the old bytes, is removed); -:\n"
    "                        standard output (not a terminal), the summary on\n"
    "                        standard error\n"
    "      --inner TEXT      inner version, token 0 (at most 128 characters)\n"
    "      --second TEXT     token 1, kept but not used by the tool (at most 32)\n"
    "      --pub TEXT        public version, token 2 (at most 128), required; the device\n"
    "                        installs the package only when this is newer than its own PUB,\n"
    "                        so it must be one the tool's version parser reads\n"
    "      --compat LIST     compatible board types separated by '$'; may be repeated\n"
    "                        (at most 64 names of at most 19 characters)\n"
    "      --crc-text TEXT   write TEXT as token 3 instead of the payload CRC\n"
    "      --no-crc          write no token 3\n"
    "      --count N         SubImageCount (default: the highest entry index + 1)\n"
    "      --board ID        board profile that gives the entry indices (default: the\n"
    "                        tool's own, %u)\n"
    "Fixtures the recorders refuse (mkpkg refuses them unless asked):\n"
    "      --allow-oversize  keep an image larger than its partition\n"
    "      --allow-unparsable-version\n"
    "                        keep a public version the tool's parser calls invalid\n"
    "      --allow-foreign-tool\n"
    "                        keep a --tool that is not a 32-bit ARM executable\n"
    "\n"
    "The sub-images (each at the entry index the board profile gives its kind):\n"
    "      --kernel FILE     kernel\n"
    "      --program FILE    application program\n"
    "      --activex FILE    web control and logo\n"
    "      --uboot FILE      boot loader\n"
    "      --config FILE     configuration\n"
    "      --tool FILE       the package's own update tool (a 32-bit ARM executable)\n"
    "      --custom FILE     customization archive\n"
    "      --entry N=FILE    any file at entry index N (0 to 13)\n"
    "      --name WHICH=NAME FileName of an entry; WHICH is a kind or an index\n"
    "                        (default: the file's base name)\n"
    "      --flash WHICH=OFFSET\n"
    "                        FlashOffset of an entry (default: the kind's partition\n"
    "                        offset in the board's layout, 0 for the tool and --entry)\n"
    "\n"
    "Text fields take no control characters. The payload (everything behind the\n"
    "4096-byte head) holds the files in entry order; its CRC-32/MPEG-2 is written as\n"
    "token 3 in signed decimal. On success a summary (size, CRC, entries) is printed.\n"
    "A kind the board has no partition for is a usage error.\n"
    "Exit status: 0 written, 2 refused, 1 usage or I/O error (an unreadable input).\n";

// The schema number in this text is written out by hand and has to follow MKPKG_JSON_SCHEMA when
// that changes.
constexpr const char *kShowHelp =
    "Usage: mkpkg show [--board ID] [--key PUBLIC.pem]... [--json] FILE|-\n"
    "\n"
    "Prints the head texts (printable characters only), the public version as the\n"
    "tool's parser reads it, the compatibility list, the sub-image table as the tool\n"
    "reads it with each entry's SHA-256 (flagging entries that run past the end of\n"
    "the file or are larger than their partition, which the tool refuses), whether\n"
    "the payload CRC matches token 3, and whether FILE.sig lies beside it. With --key\n"
    "(repeatable) it also checks FILE.sig against the keys. --json prints one JSON\n"
    "object (\"schema\": 1) instead. FILE may be a pipe; - reads standard input.\n"
    "A file that is no package gets one line, \"not an update package: ...\" (and\n"
    "with --json an \"error\" object). Exit status: 0 fine, 2 flagged, not a package\n"
    "or the signature not valid, 1 usage or unreadable.\n";

// A format string with one %u for the default board profile, as in the create help.
constexpr const char *kCheckHelp =
    "Usage: mkpkg check --device-pub VERSION [--device-new VERSION] [--device-inner TEXT]\n"
    "                   [--board-type TYPE] [--board ID] [--key PUBLIC.pem]... [--json] FILE\n"
    "\n"
    "Decides on FILE as \"update -local DIR all -check\" decides on a recorder whose\n"
    "version file holds PUB VERSION (and NEW, INN), whose board type (the first line\n"
    "of its board file) is TYPE (default \"Unknown\", as where the file is missing),\n"
    "whose tool is built for board profile ID (default %u) and, with --key, whose\n"
    "build carries those package keys. It runs the tool's own signature, board list,\n"
    "version comparison, fit and CRC code and prints the same verdict lines; a\n"
    "device VERSION the parser cannot read is said first. --json prints the verdict\n"
    "as one JSON object (status, text, each step's outcome, the lines).\n"
    "Exit status as update's: 0 would install, 252 CRC mismatch, 253 board not in the\n"
    "list, 254 not newer (or version unreadable), 255 other refusals; 2 where the\n"
    "recorder would install a kind the board's layout has no partition for; 1 usage\n"
    "or a package that cannot be read.\n";

// Also a format string with one %u. PrintHelp passes a single argument, so a second conversion
// would read one that is not there.
constexpr const char *kSignHelp =
    "Usage: mkpkg sign --key PRIVATE.pem [--passphrase-file FILE | --passphrase-env VAR] [--board ID]\n"
    "                  [--raw-image] FILE\n"
    "       mkpkg sign --signer COMMAND --key PUBLIC.pem [--key PUBLIC.pem]... [--board ID] [--raw-image] FILE\n"
    "\n"
    "Writes FILE.sig: the signature over the SHA-256 of the whole file by the private\n"
    "key (PEM, ECDSA P-256 or RSA of at least 2048 bits; encrypted keys take their\n"
    "passphrase from the first line of FILE or from the environment variable VAR,\n"
    "never from the command line), the same bytes as\n"
    "`openssl dgst -sha256 -sign KEY -out FILE.sig FILE`. A file that show flags (not\n"
    "a package, CRC mismatch, entries that do not fit) is refused (exit status 2).\n"
    "\n"
    "  --board ID    the board profile whose partitions the entries must fit\n"
    "                (default: the tool's own, %u)\n"
    "  --raw-image   FILE is a raw image for update's single-image mode (-debug:\n"
    "                uImage, program.img, ...), which has no package head: sign it\n"
    "                as it is.\n"
    "  --signer COMMAND\n"
    "                sign outside mkpkg: COMMAND runs through /bin/sh with the\n"
    "                32-byte binary SHA-256 digest of FILE on its standard input and\n"
    "                prints the signature (DER or raw r||s ECDSA P-256, RSA PKCS#1\n"
    "                v1.5 with the SHA-256 DigestInfo), which is verified against\n"
    "                the --key public keys before FILE.sig is written; e.g.\n"
    "                'openssl pkeyutl -sign -inkey KEY -pkeyopt digest:sha256'.\n"
    "Exit status: 0 written, 2 refused (the package, or a signature that is\n"
    "malformed or not valid), 1 usage, key, signer or I/O error.\n";

// Has no conversion, as the digest, attach-sig and boards texts have none; printf ignores the
// surplus argument PrintHelp passes.
constexpr const char *kVerifyHelp =
    "Usage: mkpkg verify --key PUBLIC.pem [--key PUBLIC.pem]... [--json] FILE\n"
    "\n"
    "Checks FILE.sig against the public keys as a recorder does (any one valid\n"
    "passes) and prints each key's fingerprint as \"update -v\" does (\"Package key N:\n"
    "SHA-256 of the DER public key\"). --json prints the verdict as one JSON object.\n"
    "Exit status: 0 valid, 2 missing or not valid, 1 usage, unusable key or a FILE\n"
    "that cannot be read.\n";

constexpr const char *kDigestHelp =
    "Usage: mkpkg digest FILE|-\n"
    "\n"
    "Prints the SHA-256 of the whole file (\"HEX  FILE\", as sha256sum does; - reads\n"
    "standard input). An external signer (an HSM, an offline machine) signs these\n"
    "32 bytes, in binary, as they are: ECDSA P-256, or RSA PKCS#1 v1.5 with the\n"
    "SHA-256 DigestInfo. Bring its signature back with attach-sig.\n";

constexpr const char *kAttachHelp =
    "Usage: mkpkg attach-sig --key PUBLIC.pem [--key PUBLIC.pem]... FILE SIGNATURE\n"
    "\n"
    "Verifies SIGNATURE over FILE against the public keys and only then writes it as\n"
    "FILE.sig. SIGNATURE may be DER ECDSA, the raw 64 bytes r||s of a P-256 key (as\n"
    "a PKCS#11 token returns it; written as DER) or RSA PKCS#1 v1.5. Exit status:\n"
    "0 written, 2 malformed or not valid for any key (nothing written), 1 unusable\n"
    "key or I/O error.\n";

constexpr const char *kBoardsHelp =
    "Usage: mkpkg boards\n"
    "\n"
    "Lists the board profiles the tool knows: id, flash type, and for each kind of\n"
    "sub-image its entry index, device, partition name, offset and size.\n";

// The codes start at 256, above the range of a char, so that no long option can be mistaken for
// 'o', 'h' or the '?' that getopt_long returns for an error.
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
    OPT_ALLOW_UNPARSABLE,
    OPT_ALLOW_FOREIGN_TOOL,
    OPT_JSON,
    OPT_DEVICE_PUB,
    OPT_DEVICE_NEW,
    OPT_DEVICE_INNER,
    OPT_BOARD_TYPE,
    OPT_PASS_FILE,
    OPT_PASS_ENV,
    OPT_RAW_IMAGE,
    OPT_SIGNER,
    // Has to stay last: Create uses OPT_KIND_FIRST + k for kind k, so a code added behind it would
    // collide with the second kind.
    OPT_KIND_FIRST,  // one option per kind follows
};

void PrintUsage(FILE *to) {
    MKPKG_Print(to, "%s", kSynopsis);
}

// The text itself is the format, and the board id is handed over whether the text uses it or not.
void PrintHelp(const char *text) {
    MKPKG_Print(stdout, text, UPDATE_BOARD_IDENTITY);
}

// Returns the usage status 1, so a command can end with "return TryHelp(...)".
int TryHelp(const char *command) {
    MKPKG_Print(stderr, "Try 'mkpkg %s --help'.\n", command);
    return 1;
}

// Always returns 1. A caller that has to end with another status, such as 2 for a refusal, calls
// it for the message and returns its own number.
int Fail(const std::string &why) {
    MKPKG_Print(stderr, "mkpkg: %s\n", why.c_str());
    return 1;
}

// Base 0 lets the prefix choose: "16" and "0x10" both give 16, and "010" gives 8. An empty text is
// refused up front because strtoull would turn it into 0, and a leading minus because strtoull
// accepts it and negates the number in unsigned arithmetic.
bool ParseU32(const char *text, uint32_t *pValue) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') {
        return false;
    }
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    // The whole text must be used up: "12k" stops at 'k', and "08" stops at '8' because the
    // leading 0 selects octal. The value is parsed in a wider type so that 0x100000000 is seen as
    // too large instead of being cut to 0.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) {
        return false;
    }
    *pValue = static_cast<uint32_t>(v);
    return true;
}

// Splits at the first '=', so "1=a=b" gives "1" and "a=b" and a file name may contain the sign. An
// empty left side is refused; an empty right side passes and is left for the caller to judge.
bool SplitAssign(const char *arg, std::string *pLeft, std::string *pRight) {
    const char *eq = std::strchr(arg, '=');
    if (eq == nullptr || eq == arg) {
        return false;
    }
    pLeft->assign(arg, eq);
    pRight->assign(eq + 1);
    return true;
}

// Appends, so repeated --compat options add up. Empty names are kept: "A$$B" gives "A", "" and
// "B", and an empty text gives one empty name.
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

// Returns 0 or the exit status 1 with the message already printed. Without --board the tool's own
// selection is used, and the message then names its built-in id.
int SelectBoard(bool haveId, uint32_t id, BOARD_INFO_S **ppBoard) {
    bool ok = haveId ? UPDATE_SelectBoardById(id, ppBoard) : UPDATE_SelectBoard(ppBoard);
    return ok ? 0 : Fail("no board profile " + std::to_string(haveId ? id : UPDATE_BOARD_IDENTITY));
}

// Why a kind cannot go to a board whose profile names a device for it but
// whose layout has no partition there.
std::string NoPartition(const BOARD_INFO_S *board, MKPKG_KIND_E kind) {
    return std::string("the board has no ") + MKPKG_KindName(kind) + " partition (its layout holds none for " +
           MKPKG_KindDevice(board, kind) + ")";
}

// Sub-images named by kind wait here until all options are read, because their entry index depends
// on --board, which may come later on the command line.
struct PendingKind {
    MKPKG_KIND_E kind;
    std::string path;
};
// A --name or --flash option as given. It is resolved once the images are known, so it may precede
// the option that adds its sub-image.
struct PendingAssign {
    std::string which;
    std::string value;
};

// Index an entry option refers to: a kind on the board or a plain number.
bool ResolveWhich(const BOARD_INFO_S *board, const std::string &which, uint32_t *pIndex, std::string *pErr) {
    // A kind name is tried first and a number second, so a word that is neither gets the message
    // below. For a known kind, success depends on whether this board has an entry for it.
    MKPKG_KIND_E kind = MKPKG_KindByName(which);
    if (kind != MKPKG_KIND_COUNT) {
        // MKPKG_KindTarget also hands out the default flash offset, which is of no use here.
        uint32_t flash = 0;
        return MKPKG_KindTarget(board, kind, pIndex, &flash, pErr);
    }
    if (!ParseU32(which.c_str(), pIndex)) {
        *pErr = "\"" + which + "\" is neither a sub-image kind nor an entry index";
        return false;
    }
    return true;
}

// Works in three phases: collect the options, resolve them against the chosen board into a plan,
// then validate and write it. Nothing is written before the plan is complete, so the order of
// options does not matter for the result except where one is repeated.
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
        {"allow-unparsable-version", no_argument, nullptr, OPT_ALLOW_UNPARSABLE},
        {"allow-foreign-tool", no_argument, nullptr, OPT_ALLOW_FOREIGN_TOOL},
        {"count", required_argument, nullptr, OPT_COUNT},
        {"board", required_argument, nullptr, OPT_BOARD},
        {"entry", required_argument, nullptr, OPT_ENTRY},
        {"name", required_argument, nullptr, OPT_NAME},
        {"flash", required_argument, nullptr, OPT_FLASH},
        {"help", no_argument, nullptr, 'h'},
    };
    // Adds a long option for each kind under the kind's own name, so --kernel and the like come
    // from the table of kinds and not from a list kept here.
    for (int k = 0; k < MKPKG_KIND_COUNT; ++k) {
        longs.push_back({MKPKG_KindName(static_cast<MKPKG_KIND_E>(k)), required_argument, nullptr, OPT_KIND_FIRST + k});
    }
    // getopt_long finds the end of the table by an all-zero element, so nothing may be added after
    // this one.
    longs.push_back({nullptr, 0, nullptr, 0});

    MKPKG_PLAN_S plan;
    std::vector<PendingKind> kinds;
    std::vector<std::pair<uint32_t, std::string>> entries;
    std::vector<PendingAssign> names;
    std::vector<PendingAssign> flashes;
    bool haveBoard = false;
    uint32_t boardId = 0;
    // main passes argv shifted by one, so argv[0] is the command name and the options start at 1.
    // getopt keeps its position in this global.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "o:h", longs.data(), nullptr)) != -1) {
        std::string left;
        std::string right;
        uint32_t number = 0;
        switch (c) {
            case 'o':
                // A repeated option of this kind overwrites the earlier one, so the last --output
                // counts.
                plan.output = optarg;
                break;
            case 'h':
                PrintHelp(kCreateHelp);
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
            case OPT_ALLOW_UNPARSABLE:
                plan.allowUnparsableVersion = true;
                break;
            case OPT_ALLOW_FOREIGN_TOOL:
                plan.allowForeignTool = true;
                break;
            case OPT_NO_CRC:
                plan.omitCrc = true;
                break;
            case OPT_COUNT:
                // A failed parse ends the command at once; otherwise a typing error would quietly
                // become another count.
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
                // The three tests run left to right: number is read from left only after the split
                // has worked. An empty file name is refused here, while --name lets an empty value
                // through to the plan.
                if (!SplitAssign(optarg, &left, &right) || !ParseU32(left.c_str(), &number) || right.empty()) {
                    return Fail(std::string("--entry wants N=FILE, not ") + optarg);
                }
                entries.emplace_back(number, right);
                break;
            // Both options share one form and differ only in the list they go to. An offset for
            // --flash is not parsed until the images are resolved.
            case OPT_NAME:
            case OPT_FLASH:
                if (!SplitAssign(optarg, &left, &right)) {
                    return Fail(std::string(c == OPT_NAME ? "--name" : "--flash") + " wants WHICH=VALUE, not " +
                                optarg);
                }
                (c == OPT_NAME ? names : flashes).push_back({left, right});
                break;
            // Kind options have no case label of their own, since their codes are computed. What
            // is left after the range test is the '?' of an unknown option or a missing argument,
            // which getopt_long has already reported.
            default:
                if (c >= OPT_KIND_FIRST && c < OPT_KIND_FIRST + static_cast<int>(MKPKG_KIND_COUNT)) {
                    kinds.push_back({static_cast<MKPKG_KIND_E>(c - OPT_KIND_FIRST), optarg});
                    break;
                }
                return TryHelp("create");
        }
    }
    // create takes no positional arguments; a file name without its option is refused here and not
    // silently dropped.
    if (optind < argc) {
        return Fail(std::string("unexpected argument: ") + argv[optind]);
    }

    BOARD_INFO_S *board = nullptr;
    if (SelectBoard(haveBoard, boardId, &board) != 0) {
        return 1;
    }
    plan.board = board;
    // Turns each kind into an entry index and its default flash offset on the chosen board. The
    // loop runs before the one for --entry, so these images come first in the plan.
    for (const PendingKind &k : kinds) {
        MKPKG_IMAGE_S image;
        std::string err;
        if (!MKPKG_KindTarget(board, k.kind, &image.index, &image.defaultFlash, &err)) {
            return Fail("--" + std::string(MKPKG_KindName(k.kind)) + ": " + err);
        }
        // The board may name a device for the kind while its layout has no partition there.
        // MKPKG_KindTarget passes that case, so it needs a test of its own.
        if (!MKPKG_KindHasPartition(board, k.kind)) {
            return Fail("--" + std::string(MKPKG_KindName(k.kind)) + ": " + NoPartition(board, k.kind));
        }
        image.path = k.path;
        plan.images.push_back(image);
    }
    // An image given by plain index skips the kind and partition tests above and has no default
    // flash offset set.
    for (const auto &[index, path] : entries) {
        MKPKG_IMAGE_S image;
        image.index = index;
        image.path = path;
        plan.images.push_back(image);
    }
    // Finds the planned image an option refers to and returns "" on success or the reason
    // otherwise. The pointer leads into plan.images, so it holds only while no image is added.
    // Where two images share an index, the first is found.
    auto imageAt = [&](const std::string &which, MKPKG_IMAGE_S **ppImage) {
        uint32_t index = 0;
        std::string err;
        if (!ResolveWhich(board, which, &index, &err)) {
            return err;
        }
        for (MKPKG_IMAGE_S &image : plan.images) {
            if (image.index == index) {
                *ppImage = &image;
                // Spelled as a std::string because the return statements of a lambda without a
                // declared type must agree.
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
        // Parsed only when the image was found, so the first error is the one reported. Hex such
        // as 0x80000 is accepted, as are decimal and octal.
        if (err.empty() && !ParseU32(a.value.c_str(), &offset)) {
            err = "not a 32-bit offset: " + a.value;
        }
        if (!err.empty()) {
            return Fail("--flash: " + err);
        }
        // Stored beside defaultFlash instead of replacing it, so the plan still tells a given
        // offset from the board's own.
        image->flash = offset;
    }

    // A package every recorder would refuse is refused here (2); a failure
    // to write it is 1.
    bool unreadable = false;
    std::string err = MKPKG_Validate(plan, &unreadable);
    if (!err.empty()) {
        // Used only for its message; the status depends on whether an input could not be read (1)
        // or the plan was refused (2).
        Fail(err);
        return unreadable ? 1 : 2;
    }
    MKPKG_CREATED_S done;
    if (MKPKG_Create(plan, &err, &done) != 0) {
        return Fail(err);
    }
    // With the package on standard output, the summary goes to standard error.
    FILE *summary = plan.output == "-" ? stderr : stdout;
    // Set when MKPKG_Create took away a FILE.sig that belonged to the replaced package; the user
    // has to sign again.
    if (done.removedStaleSignature) {
        MKPKG_Print(summary, "Removed %s.sig: it signed the file this one replaces\n", plan.output.c_str());
    }
    // The CRC appears in hex and in signed decimal, the form token 3 has: 0xFFFFFFFF is shown as
    // -1.
    MKPKG_Print(summary, "Wrote %s: %llu bytes, payload CRC 0x%08X (%d), %zu sub-image%s\n",
                plan.output == "-" ? "standard output" : plan.output.c_str(),
                static_cast<unsigned long long>(done.size), done.crc, static_cast<int32_t>(done.crc),
                plan.images.size(), plan.images.size() == 1 ? "" : "s");
    std::vector<MKPKG_IMAGE_S> images = plan.images;
    // Sorts a copy, so the summary lists the entries by index while the plan keeps the order in
    // which the options built it.
    std::sort(images.begin(), images.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    for (const MKPKG_IMAGE_S &image : images) {
        // An index without a kind on this board gives MKPKG_KIND_COUNT or above, which must not be
        // passed to MKPKG_KindName; it is shown as "-".
        MKPKG_KIND_E kind = MKPKG_KindAtIndex(board, image.index);
        MKPKG_Print(summary, "  entry %2u %-8s %s\n", image.index, kind < MKPKG_KIND_COUNT ? MKPKG_KindName(kind) : "-",
                    image.path.c_str());
    }
    return 0;
}

// Options of the commands that read a package.
struct ReadOptions {
    // Tells a given --board 0 from no option at all, which boardId alone could not.
    bool haveBoard = false;
    uint32_t boardId = 0;
    bool json = false;
    // The --key arguments in the order given. The sign command reads its single element as a
    // private key; the others, and sign with --signer, take them as public keys.
    std::vector<std::string> keys;
    MKPKG_PASSPHRASE_S pass;
    MKPKG_DEVICE_S device;
    // Separate from device.pub, so that an empty --device-pub counts as given and is passed on to
    // the version parser.
    bool haveDevicePub = false;
    bool rawImage = false;
    // Likewise lets sign answer an empty --signer with its own message instead of falling back to
    // signing with a private key.
    bool haveSigner = false;
    std::string signer;
    std::vector<std::string> files;
};

// Parses the options a command takes (allowed: their option codes); false
// (after the message) on a usage error, *pHelp for --help.
bool ParseRead(int argc, char **argv, const std::vector<int> &allowed, ReadOptions *o, bool *pHelp) {
    // One table serves all the reading commands. An option that exists but does not belong to the
    // command is recognized here and then turned away by the allowed list.
    static const option longs[] = {
        {"board", required_argument, nullptr, OPT_BOARD},
        {"key", required_argument, nullptr, OPT_KEY},
        {"json", no_argument, nullptr, OPT_JSON},
        {"device-pub", required_argument, nullptr, OPT_DEVICE_PUB},
        {"device-new", required_argument, nullptr, OPT_DEVICE_NEW},
        {"device-inner", required_argument, nullptr, OPT_DEVICE_INNER},
        {"board-type", required_argument, nullptr, OPT_BOARD_TYPE},
        {"passphrase-file", required_argument, nullptr, OPT_PASS_FILE},
        {"passphrase-env", required_argument, nullptr, OPT_PASS_ENV},
        {"raw-image", no_argument, nullptr, OPT_RAW_IMAGE},
        {"signer", required_argument, nullptr, OPT_SIGNER},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    *pHelp = false;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "h", longs, nullptr)) != -1) {
        // Help ends the parse at once, before files and required options are checked. A wrong
        // option to the left of it is still an error.
        if (c == 'h') {
            *pHelp = true;
            return true;
        }
        // Also catches the '?' of getopt_long: the lists hold codes from 256 up, so it is never
        // among them. In the help hint argv[0] is the command name, since main shifts the
        // arguments.
        if (std::find(allowed.begin(), allowed.end(), c) == allowed.end()) {
            TryHelp(argv[0]);
            return false;
        }
        switch (c) {
            case OPT_BOARD:
                if (!ParseU32(optarg, &o->boardId)) {
                    Fail(std::string("--board: not a number: ") + optarg);
                    return false;
                }
                o->haveBoard = true;
                break;
            case OPT_KEY:
                // The pointers in optarg lead into argv; keys are copied into strings and
                // gathered, so the option can be repeated.
                o->keys.emplace_back(optarg);
                break;
            case OPT_JSON:
                o->json = true;
                break;
            case OPT_DEVICE_PUB:
                o->device.pub = optarg;
                o->haveDevicePub = true;
                break;
            case OPT_DEVICE_NEW:
                o->device.newer = optarg;
                break;
            case OPT_DEVICE_INNER:
                o->device.inner = optarg;
                break;
            case OPT_BOARD_TYPE:
                o->device.boardType = optarg;
                break;
            case OPT_PASS_FILE:
                o->pass.file = optarg;
                break;
            case OPT_PASS_ENV:
                o->pass.env = optarg;
                break;
            case OPT_RAW_IMAGE:
                o->rawImage = true;
                break;
            case OPT_SIGNER:
                o->signer = optarg;
                o->haveSigner = true;
                break;
            default:
                break;
        }
    }
    // What getopt_long leaves behind optind are the file names. A lone "-" counts as one of them
    // and not as an option, which is how standard input is named.
    for (int i = optind; i < argc; ++i) {
        o->files.emplace_back(argv[i]);
    }
    return true;
}

// Indented by two spaces. Strings must be valid UTF-8 by now, because dump throws on other bytes;
// texts from outside go through MKPKG_JsonText for that.
int PrintJson(const nlohmann::ordered_json &j) {
    MKPKG_Print(stdout, "%s\n", j.dump(2).c_str());
    return 0;
}

// The signature members of a JSON report: the verdict as a word of a fixed
// set, its line, the key that verified it and each key's fingerprint.
int SignatureJson(const std::vector<std::string> &keys, const char *path, const char *sig,
                  nlohmann::ordered_json *pJson) {
    // Counts keys from 1, with 0 for no key that verified the signature; hence the null in the
    // JSON.
    size_t which = 0;
    std::string text;
    std::vector<std::string> prints;
    // Preset so that there is a verdict word to print even if the check returns before it reaches
    // one.
    UPDATE_SIG_RESULT_E result = UPDATE_SIG_NO_KEY;
    int rc = MKPKG_CheckSignature(keys, path, sig, &which, &text, &prints, &result);
    nlohmann::ordered_json k = nlohmann::ordered_json::array();
    // Pairs the fingerprints with the key files by position, and stops at the fingerprints
    // actually returned, which may be fewer when a key could not be used.
    for (size_t i = 0; i < prints.size(); ++i) {
        k.push_back({{"file", keys[i]}, {"fingerprint", prints[i]}});
    }
    (*pJson)["signature"] = {{"valid", rc == 0},
                             {"verdict", MKPKG_SignatureWord(result)},
                             {"text", text},
                             {"key", which == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(which)},
                             {"keys", k}};
    // Callers treat 1 as an unusable key and answer it with an error object, which throws away the
    // members written here; other values become the exit status.
    return rc;
}

// A JSON report's first members: the schema (which changes only when a
// member changes meaning) and the file.
nlohmann::ordered_json JsonStart(const std::string &file) {
    // ordered_json writes members in the order they were added, so these two lead each report and
    // each error object.
    nlohmann::ordered_json j;
    j["schema"] = MKPKG_JSON_SCHEMA;
    j["file"] = MKPKG_JsonText(file);
    return j;
}

// A failure to report on a file, as JSON on standard output (for the
// pipeline) and as a line on standard error; the status given.
int JsonError(const std::string &file, const char *kind, const std::string &message, int status) {
    // Builds a fresh object instead of adding to a half-filled report, so the consumer gets either
    // a report or an error.
    nlohmann::ordered_json j = JsonStart(file);
    j["error"] = {{"kind", kind}, {"message", MKPKG_JsonText(message)}, {"status", status}};
    PrintJson(j);
    MKPKG_Print(stderr, "mkpkg: %s\n", message.c_str());
    return status;
}

// Three outcomes combine into the exit status: 1 for usage or an unreadable file, 2 for something
// that is no package or is flagged, and the signature result when keys are given and it is not 0.
int Show(int argc, char **argv) {
    ReadOptions o;
    bool help = false;
    if (!ParseRead(argc, argv, {OPT_BOARD, OPT_KEY, OPT_JSON}, &o, &help)) {
        return 1;
    }
    if (help) {
        PrintHelp(kShowHelp);
        return 0;
    }
    if (o.files.size() != 1) {
        return Fail("show wants exactly one package file");
    }
    const std::string &name = o.files[0];
    if (name == "-" && !o.keys.empty()) {
        return Fail("show - reads standard input, which has no FILE.sig beside it: --key wants a file name");
    }
    BOARD_INFO_S *board = nullptr;
    if (SelectBoard(o.haveBoard, o.boardId, &board) != 0) {
        return 1;
    }
    // Lives to the end of the function because path points into it, and a copied pipe is gone once
    // the object is destroyed.
    MKPKG_Input input;
    std::string err;
    if (!input.Open(name, &err)) {
        return o.json ? JsonError(name, "unreadable", err, 1) : Fail(err);
    }
    const char *path = input.Path().c_str();
    MKPKG_REPORT_S report;
    bool unreadable = false;
    // The report is taken from the file or from the copy, which can be read again later for the
    // signature check.
    if (!MKPKG_ReadReport(path, board, &report, &err, &unreadable)) {
        // The copy of a pipe has a name of its own; the messages carry the one given.
        if (input.Copied()) {
            for (size_t at; (at = err.find(input.Path())) != std::string::npos;) {
                err.replace(at, input.Path().size(), name);
            }
        }
        if (o.json) {
            // The two kinds of failure stay apart in both output forms: "unreadable" goes with
            // status 1 and "not-a-package" with 2.
            return JsonError(name, unreadable ? "unreadable" : "not-a-package", err, unreadable ? 1 : 2);
        }
        Fail(err);
        return unreadable ? 1 : 2;
    }
    if (input.Copied()) {
        // The report was made from the copy, so its path and the search for a signature beside it
        // refer to the copy's name. These lines put the given name back; standard input has no
        // name to look beside.
        report.path = name;
        struct stat st {};
        report.signaturePresent = !input.Stdin() && ::stat((name + ".sig").c_str(), &st) == 0;
        // A copy is made now, so comparing its time with the signature's would say nothing;
        // setting the flag keeps the "older than the package" note out of the report.
        report.signatureNewer = report.signaturePresent;
    }
    // A pipe's signature lies beside the pipe's name.
    const std::string sigPath = name + UPDATE_SIGNATURE_SUFFIX;
    int rc = MKPKG_Flagged(report) ? 2 : 0;
    if (o.json) {
        nlohmann::ordered_json j = JsonStart(name);
        MKPKG_ReportJson(report, &j);
        if (!o.keys.empty()) {
            // The bytes come from path and the signature from beside the given name; for a pipe
            // these are different places.
            int sig = SignatureJson(o.keys, path, sigPath.c_str(), &j);
            if (sig == 1) {
                return JsonError(name, "unusable-key", j["signature"]["text"].get<std::string>(), 1);
            }
            // A signature that does not verify decides the status; a valid one leaves the 2 of a
            // flagged package standing.
            rc = sig != 0 ? sig : rc;
        }
        PrintJson(j);
        return rc;
    }
    MKPKG_PrintReport(report, stdout);
    // Without --key the report only says whether a signature file is there, and that has no effect
    // on the status.
    if (o.keys.empty()) {
        return rc;
    }
    // For a regular file the signature name follows from the path, while a copy needs it spelled
    // out.
    int signature = input.Copied() ? MKPKG_ReportSignatureOf(o.keys, path, sigPath.c_str(), stdout)
                                   : MKPKG_ReportSignature(o.keys, path, stdout);
    return signature != 0 ? signature : rc;
}

// The kinds of the package that "all" installs on the board although its
// layout has no partition for them: the recorder's check lets them pass.
std::vector<std::string> Unpartitioned(const char *path, const BOARD_INFO_S *board) {
    MKPKG_REPORT_S report;
    std::string err;
    std::vector<std::string> faults;
    if (!MKPKG_ReadReport(path, board, &report, &err)) {
        return faults;  // the recorder's own check has refused it
    }
    for (const MKPKG_ENTRY_S &e : report.entries) {
        // The report holds the kind as a name, so it is turned back into the enum value.
        // installedByAll is set only for entries with a kind, so the test below does not use the
        // result for the others.
        const MKPKG_KIND_E kind = MKPKG_KindByName(e.kind);
        if (e.installedByAll && !MKPKG_KindHasPartition(board, kind)) {
            faults.push_back("entry " + std::to_string(e.index) + ": " + NoPartition(board, kind));
        }
    }
    return faults;
}

// The recorder's lines of a check, with printable characters only: they
// quote the package's texts.
bool RunCheck(const char *path, const MKPKG_DEVICE_S &device, int *pResult, std::vector<std::string> *pLines) {
    // A temporary file and not a pipe: the lines are read after the check has ended, and a pipe
    // with no reader would block once it is full. The deleter closes the file, which also removes
    // it.
    std::unique_ptr<FILE, int (*)(FILE *)> capture(std::tmpfile(), std::fclose);
    if (!capture) {
        return false;
    }
    {
        // The block ends the redirection before the capture is read; its destructor flushes what
        // the check printed into the file.
        RedirectStdout to(fileno(capture.get()));
        *pResult = MKPKG_CheckPackage(path, device);
    }
    // The redirected descriptor shares its file position with the capture, so it stands behind the
    // last line written.
    std::rewind(capture.get());
    std::string line;
    for (int ch; (ch = std::fgetc(capture.get())) != EOF;) {
        if (ch == '\n') {
            pLines->push_back(line);
            line.clear();
        } else {
            // Tabs and carriage returns become '?' as well; a newline is the one control character
            // with a meaning here.
            line += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
        }
    }
    // Keeps a last line that has no newline at its end.
    if (!line.empty()) {
        pLines->push_back(line);
    }
    return true;
}

// Runs the recorder's check with the device described by the options, then adds one test of its
// own for kinds without a partition. The lines are collected in three groups (before, lines,
// after), so that text and JSON carry the same content in the same order.
int Check(int argc, char **argv) {
    ReadOptions o;
    bool help = false;
    if (!ParseRead(argc, argv,
                   {OPT_BOARD, OPT_KEY, OPT_DEVICE_PUB, OPT_DEVICE_NEW, OPT_DEVICE_INNER, OPT_BOARD_TYPE, OPT_JSON}, &o,
                   &help)) {
        return 1;
    }
    if (help) {
        PrintHelp(kCheckHelp);
        return 0;
    }
    if (!o.haveDevicePub || o.files.size() != 1) {
        return Fail("check wants --device-pub VERSION and exactly one package file");
    }
    BOARD_INFO_S *board = nullptr;
    if (SelectBoard(o.haveBoard, o.boardId, &board) != 0) {
        return 1;
    }
    const std::string &name = o.files[0];
    o.device.board = board;
    o.device.keys = o.keys;
    // Each key is tried by itself against empty input, before the package is opened. Only the
    // result 1, an unusable key, matters; that the empty signature does not verify is expected.
    for (const std::string &key : o.keys) {
        std::vector<std::string> one{key};
        size_t which = 0;
        std::string text;
        std::vector<std::string> prints;
        if (MKPKG_CheckSignature(one, "/dev/null", "/dev/null", &which, &text, &prints) == 1) {
            return o.json ? JsonError(name, "unusable-key", text, 1) : Fail(text);
        }
    }
    // A package that cannot be read is the command's failure, not a
    // recorder's verdict.
    MKPKG_Input input;
    std::string unreadable;
    if (!input.Open(name, &unreadable)) {
        return o.json ? JsonError(name, "unreadable", unreadable, 1) : Fail(unreadable);
    }
    if (input.Copied() && !o.keys.empty()) {
        return Fail("check --key reads FILE.sig beside FILE: it wants a regular file, not a pipe or -");
    }
    const char *path = input.Path().c_str();
    std::vector<std::string> before;
    std::vector<std::string> after;
    char value[VER_VALUE_SIZE];
    char type[VER_TYPE_SIZE];
    int c = 0;
    int form = 0;
    // Only whether the version parses is of interest; the parsed parts are dropped. The check
    // still runs, since the recorder has an answer for this case too.
    if (!VER_ParseVersion(o.device.pub.c_str(), value, type, &c, &form)) {
        before.push_back("mkpkg check: the device version \"" + MKPKG_Printable(o.device.pub) +
                         "\" (--device-pub) cannot be parsed as a version; the recorder answers:");
    }
    // The device holds a pointer to this vector, which the check fills, so it has to outlive the
    // RunCheck call.
    std::vector<MKPKG_CHECK_STEP_S> steps;
    o.device.steps = &steps;
    int result = 0;
    std::vector<std::string> lines;
    if (!RunCheck(path, o.device, &result, &lines)) {
        return Fail(std::string("cannot make a temporary file: ") + std::strerror(errno));
    }
    // The result code as the tool's exit status shows it; a kind the board
    // cannot take is refused here even where the recorder's check passes it.
    int status = result & 0xFF;
    for (const std::string &fault : Unpartitioned(path, board)) {
        after.push_back("mkpkg check: refused: " + fault);
    }
    // A refusal by the recorder's own check keeps its status; 2 replaces a 0 alone.
    if (!after.empty() && status == 0) {
        status = 2;
    }
    if (o.json) {
        nlohmann::ordered_json j = JsonStart(name);
        // "status" is the recorder's answer and "exit_status" the command's. They differ where the
        // recorder would install a kind without a partition: 0 against 2. The mask keeps the low
        // byte, so a result of -4 reads as 252.
        j["status"] = result & 0xFF;
        j["text"] = MKPKG_CheckMeaning(result);
        j["exit_status"] = status;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const MKPKG_CHECK_STEP_S &step : steps) {
            list.push_back({{"name", step.name}, {"outcome", step.outcome}});
        }
        j["steps"] = list;
        j["lines"] = lines;
        // An empty vector becomes an empty array, so the lines pushed below work and "notes" is a
        // list even with nothing to say.
        j["notes"] = before;
        for (const std::string &line : after) {
            j["notes"].push_back(line);
        }
        PrintJson(j);
        return status;
    }
    for (const auto *group : {&before, &lines, &after}) {
        for (const std::string &line : *group) {
            MKPKG_Print(stdout, "%s\n", line.c_str());
        }
    }
    return status;
}

// Checks usage, then the package, and only then touches a key or runs the signer, so a refused
// package costs no passphrase and leaves no signature.
int Sign(int argc, char **argv) {
    ReadOptions o;
    bool help = false;
    if (!ParseRead(argc, argv, {OPT_KEY, OPT_PASS_FILE, OPT_PASS_ENV, OPT_BOARD, OPT_RAW_IMAGE, OPT_SIGNER}, &o,
                   &help)) {
        return 1;
    }
    if (help) {
        PrintHelp(kSignHelp);
        return 0;
    }
    // The two ways of signing read --key differently: with a signer it names one or more public
    // keys to verify the result, without one it is the single private key.
    if (o.haveSigner) {
        if (o.keys.empty() || o.files.size() != 1) {
            return Fail("sign --signer wants --key PUBLIC.pem (one or more) and exactly one package file");
        }
        if (o.signer.empty()) {
            return Fail("--signer wants a command");
        }
        if (!o.pass.file.empty() || !o.pass.env.empty()) {
            return Fail("sign --signer takes no passphrase: the signer holds the key");
        }
    } else if (o.keys.size() != 1 || o.files.size() != 1) {
        return Fail("sign wants one --key PRIVATE.pem and exactly one package file");
    }
    // Matters for the private key only, as the signer branch above has already turned down either
    // option.
    if (!o.pass.file.empty() && !o.pass.env.empty()) {
        return Fail("sign takes --passphrase-file or --passphrase-env, not both");
    }
    if (o.files[0] == "-") {
        return Fail("sign writes FILE.sig beside the file: it wants a file name, not -");
    }
    BOARD_INFO_S *board = nullptr;
    if (SelectBoard(o.haveBoard, o.boardId, &board) != 0) {
        return 1;
    }
    // A signature vouches for a package: never for one the recorders refuse.
    // A raw image of the single-image mode has no head to check.
    const char *path = o.files[0].c_str();
    MKPKG_REPORT_S report;
    std::string err;
    bool unreadable = false;
    // With --raw-image the read is skipped through the short circuit and report keeps its
    // defaults, so it must not be consulted for such a file.
    if (!o.rawImage && !MKPKG_ReadReport(path, board, &report, &err, &unreadable)) {
        Fail(err + "; not signed");
        return unreadable ? 1 : 2;
    }
    if (!o.rawImage && MKPKG_Flagged(report)) {
        // A CRC mismatch is named first. If the CRC matches, an entry must be at fault, and the
        // loop replaces the general text by the first one that does not fit.
        std::string why = !report.crcMatches ? "its payload CRC does not match its record" : "an entry does not fit";
        for (const MKPKG_ENTRY_S &e : report.entries) {
            if (report.crcMatches && !e.fits) {
                why = "entry " + std::to_string(e.index) + ": " + e.fault;
                break;
            }
        }
        Fail(std::string(path) + ": " + why + " (see mkpkg show); not signed");
        return 2;
    }
    // MKPKG_ReadReport has already opened a package by this point; a raw image has not been
    // touched yet and is tested here.
    if (o.rawImage) {
        std::string why = MKPKG_OpenError(path);
        if (!why.empty()) {
            return Fail(why + "; not signed");
        }
    }
    if (o.haveSigner) {
        // The status is passed on as it comes, since a signer can fail (1) or give a signature
        // that is refused (2).
        int rc = MKPKG_SignWith(o.signer, o.keys, path, &err);
        if (rc != 0) {
            Fail(err);
            return rc;
        }
        // On success err holds the line to print and not an error.
        MKPKG_Print(stdout, "%s\n", err.c_str());
        return 0;
    }
    if (MKPKG_Sign(o.keys[0].c_str(), o.pass, path, &err) != 0) {
        return Fail(err);
    }
    MKPKG_Print(stdout, "Wrote %s.sig\n", path);
    return 0;
}

// Looks at the file and its signature only; the package head and CRC are not checked, so a raw
// image can be verified too.
int Verify(int argc, char **argv) {
    ReadOptions o;
    bool help = false;
    if (!ParseRead(argc, argv, {OPT_KEY, OPT_JSON}, &o, &help)) {
        return 1;
    }
    if (help) {
        PrintHelp(kVerifyHelp);
        return 0;
    }
    if (o.keys.empty() || o.files.size() != 1) {
        return Fail("verify wants --key KEY (one or more) and exactly one package file");
    }
    if (o.files[0] == "-") {
        return Fail("verify reads FILE.sig beside FILE: it wants a file name, not -");
    }
    // Tested ahead of the keys, so an unreadable FILE is reported as such and not as a missing or
    // bad signature.
    const std::string unreadable = MKPKG_OpenError(o.files[0]);
    if (!unreadable.empty()) {
        return o.json ? JsonError(o.files[0], "unreadable", unreadable, 1) : Fail(unreadable);
    }
    // The text form prints its lines itself and its result is the exit status; what follows is for
    // JSON.
    if (!o.json) {
        return MKPKG_ReportSignature(o.keys, o.files[0].c_str(), stdout);
    }
    nlohmann::ordered_json j = JsonStart(o.files[0]);
    const std::string sig = o.files[0] + UPDATE_SIGNATURE_SUFFIX;
    int rc = SignatureJson(o.keys, o.files[0].c_str(), sig.c_str(), &j);
    // An unusable key is not a verdict on the file, so the object built so far is dropped for an
    // error object.
    if (rc == 1) {
        return JsonError(o.files[0], "unusable-key", j["signature"]["text"].get<std::string>(), 1);
    }
    PrintJson(j);
    return rc;
}

int Digest(int argc, char **argv) {
    ReadOptions o;
    bool help = false;
    // The allowed list is empty, so any option but help ends in the usage hint.
    if (!ParseRead(argc, argv, {}, &o, &help)) {
        return 1;
    }
    if (help) {
        PrintHelp(kDigestHelp);
        return 0;
    }
    if (o.files.size() != 1) {
        return Fail("digest wants exactly one file");
    }
    uint8_t digest[UPDATE_SHA256_SIZE];
    std::string err;
    if (!MKPKG_DigestOf(o.files[0], digest, &err)) {
        return Fail(err);
    }
    // Each snprintf writes two digits and a NUL, which the next one overwrites: 0x0A gives "0a",
    // and the last NUL ends the string.
    char hex[UPDATE_FINGERPRINT_SIZE];
    for (size_t i = 0; i < UPDATE_SHA256_SIZE; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    // Two spaces stand between the digest and the name, as in the output of sha256sum.
    MKPKG_Print(stdout, "%s  %s\n", hex, o.files[0].c_str());
    return 0;
}

int AttachSig(int argc, char **argv) {
    ReadOptions o;
    bool help = false;
    if (!ParseRead(argc, argv, {OPT_KEY}, &o, &help)) {
        return 1;
    }
    if (help) {
        PrintHelp(kAttachHelp);
        return 0;
    }
    // Position decides the roles: the first file is the package and the second the signature.
    if (o.keys.empty() || o.files.size() != 2) {
        return Fail("attach-sig wants --key KEY (one or more), the package file and the signature file");
    }
    if (o.files[0] == "-") {
        return Fail("attach-sig writes FILE.sig beside FILE: it wants a file name, not -");
    }
    // The same string carries the reason here and the result line of the attachment below, whether
    // it succeeds or not.
    std::string text = MKPKG_OpenError(o.files[0]);
    if (!text.empty()) {
        return Fail(text);
    }
    // The result is passed on as the exit status, so a refused signature (2) stays apart from a
    // key or I/O error (1).
    int rc = MKPKG_AttachSignature(o.keys, o.files[0].c_str(), o.files[1].c_str(), &text);
    if (rc != 0) {
        Fail(text);
        return rc;
    }
    MKPKG_Print(stdout, "%s\n", text.c_str());
    return 0;
}

int Boards(int argc, char **argv) {
    ReadOptions o;
    bool help = false;
    if (!ParseRead(argc, argv, {}, &o, &help)) {
        return 1;
    }
    if (help) {
        PrintHelp(kBoardsHelp);
        return 0;
    }
    if (!o.files.empty()) {
        return Fail("boards takes no arguments");
    }
    // Indexed by the profile's FlashType; a value above FLASH_TYPE_EMMC falls back to the first
    // name so that the lookup stays inside the table.
    static const char *const kFlash[] = {"NAND", "NOR", "NAND", "eMMC"};
    // Tries the ids 0 to 63 one by one and skips the gaps, so a profile with a higher id would not
    // be listed.
    for (uint32_t id = 0; id < 64; ++id) {
        BOARD_INFO_S *board = nullptr;
        if (BOARD_FindProfile(id) == nullptr || !UPDATE_SelectBoardById(id, &board)) {
            continue;
        }
        MKPKG_Print(stdout, "Board %u%s: %s flash\n", id, id == UPDATE_BOARD_IDENTITY ? " (this tool's)" : "",
                    kFlash[board->FlashType <= FLASH_TYPE_EMMC ? board->FlashType : 0]);
        for (int k = 0; k < MKPKG_KIND_COUNT; ++k) {
            auto kind = static_cast<MKPKG_KIND_E>(k);
            uint32_t index = 0;
            uint32_t flash = 0;
            std::string err;
            // A kind that has no entry on this board is left out of its list, and the reason in
            // err is dropped.
            if (!MKPKG_KindTarget(board, kind, &index, &flash, &err)) {
                continue;
            }
            std::string part;
            const int slot = MKPKG_KindSlot(kind);
            // A negative slot means the kind has no place in the layout; together with the null
            // test it guards the array access below.
            if (slot >= 0 && board->pstLayout != nullptr) {
                const PARTITION_INFO_S &p = board->pstLayout->astSlot[slot];
                char text[160];
                // "%-10.16s" pads the name to 10 characters and reads at most 16, so a name
                // filling 16 bytes needs no NUL. The longest line, with 16 hex digits twice and a
                // size of 20 digits, is 107 characters and fits.
                std::snprintf(text, sizeof text, "  partition %-10.16s offset 0x%08llX size 0x%08llX (%llu bytes)",
                              p.szName, static_cast<unsigned long long>(p.Offset),
                              static_cast<unsigned long long>(p.Size), static_cast<unsigned long long>(p.Size));
                part = text;
            }
            // Runs after the text above has been built and replaces it, so an empty slot is not
            // printed as a partition.
            if (!MKPKG_KindHasPartition(board, kind)) {
                part = "  no partition in the layout (refused)";
            }
            MKPKG_Print(stdout, "  %-8s entry %2u  %-16s%s\n", MKPKG_KindName(kind), index,
                        MKPKG_KindDevice(board, kind), part.c_str());
        }
    }
    return 0;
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
    if (command == "--version") {
        MKPKG_Print(stdout, "mkpkg %s (board profile %u)\n", MKPKG_VERSION, UPDATE_BOARD_IDENTITY);
        return 0;
    }
    // Each command gets the arguments from its own name on, so its argv[0] is that name; the
    // getopt loops and the usage hint depend on it.
    static const struct {
        const char *name;
        int (*run)(int, char **);
    } kCommands[] = {
        {"create", Create}, {"show", Show},     {"check", Check},          {"sign", Sign},
        {"verify", Verify}, {"digest", Digest}, {"attach-sig", AttachSig}, {"boards", Boards},
    };
    // The value a command returns is the exit status of the program.
    for (const auto &c : kCommands) {
        if (command == c.name) {
            return c.run(argc - 1, argv + 1);
        }
    }
    MKPKG_Print(stderr, "mkpkg: unknown command \"%s\"\n", command.c_str());
    PrintUsage(stderr);
    return 1;
}
