// The recorder's device programs as the emulator's guest offers them, one
// multi-call binary chosen by the name it is started under:
//
//   nandwrite (-p|-o) DEV -g OFF -l LEN -m FILE   write a file range into a NAND partition
//   nandwrite_mboot -g OFF -l LEN -m FILE        the same into the boot loader partition
//   ubiupdatevol VOL --skip OFF -s LEN FILE      UBI volume update
//   flashcp -g OFF -l LEN -o FLASHOFF FILE DEV   NOR copy without a verify (a scenario
//                                puts it behind /tmp/busybox to give the NOR writer faults)
//   mmcwrite FILE [ext4] OFF LEN FLASHOFF SIZE   eMMC write (hexadecimal numbers); on an
//                                eMMC board into the partition starting at FLASHOFF,
//                                ext4 only where that partition holds ext4
//   loadtools FILE ManuInfo|CfgInfo              store a record
//   flash_tool w FILE                            write a file to its flash area
//   mt ..., pg_ctl ..., reboot                   service control, nothing to do
//
// The NAND and UBI writers take exactly their forms above (decimal numbers,
// each option once) and refuse any other; each records the mode it was
// called in ("pad DEV", "oob DEV", "boot-loader /dev/mtd1", "volume VOL")
// and the NAND writers the bad blocks they skipped, beside its call record.
//
// Every call is recorded (see emu.h) and can be told to fail. The writers
// (nandwrite, nandwrite_mboot, ubiupdatevol, mmcwrite, flashcp) can be told
// to misbehave and still exit 0: /run/emu/fault/PROGRAM holds "flip-byte N"
// (image byte N written inverted), "short N" (only the first N bytes
// written) or, for the NAND writers, "ignore-bad-blocks" and, for nandwrite
// -o, "drop-oob" (the pages written, their spare areas not); "once " before it
// makes the next call misbehave only, and "on DEV " (after any "once ") only
// the NAND writers' calls that write DEV. Helpers for the scenarios, under
// their own names:
//
//   emu-mtd dump DEV DATA META | load DEV FILE | erase DEV | parts DEV NAME:OFFSET:SIZE...
//   emu-reboot-test [DELAY...]   the reboot sequence: SIGTERM to process 1
//                                after each delay (default 6 2 1), then "r"
//                                to the reset file
//   emu-now                      CLOCK_MONOTONIC in nanoseconds
//   emu-nvram-set NAME VALUE     one set-variable request to /dev/hal_nvram
//   emu-ubi attach MTDNUM | mkvol NAME BYTES
//                                attach UBI device 0 to an MTD device; make
//                                its dynamic volume 0 (/dev/ubi0_0)
//   update ...                   records only; bound over the tool to see
//                                what the multi-call program hands it
//   emu-list DEST DIR...         list DIRs ("type|size|path" lines, on this
//                                file system only) into DEST/listing and copy
//                                their small regular files under DEST/files
//   emu-tftpd, emu-httpd, emu-wait-port, emu-cut
//                                the scenarios' servers and the power cut (serve.h)
#include "emu.h"
#include "mtd.h"
#include "serve.h"

#include <fcntl.h>
#include <ftw.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace {

using emu::CallRecord;

int Fail(CallRecord &rec, const std::string &prog, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", prog.c_str(), message.c_str());
    return rec.Finish(1);
}

// The tool passes every number in plain decimal: a sign, a base prefix or a
// leading zero is a form it is not meant to pass (and that a strtoul-based
// program would read differently).
bool ParseDecimal(const std::string &text, std::uint64_t &value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos ||
        (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

// Options of a program, each of which takes one value and may be given once.
// A call with anything else (an unknown option, an option twice, an operand
// where none is taken, a missing value) is refused.
bool ParseOptions(int argc, char **argv, const std::vector<std::string> &known,
                  std::map<std::string, std::string> &values, std::vector<std::string> &operands, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.empty() || word[0] != '-') {
            operands.push_back(word);
            continue;
        }
        if (std::find(known.begin(), known.end(), word) == known.end()) {
            error = "unknown option " + word;
            return false;
        }
        if (i + 1 >= argc) {
            error = "option " + word + " needs a value";
            return false;
        }
        if (!values.emplace(word, argv[++i]).second) {
            error = "option " + word + " given twice";
            return false;
        }
    }
    return true;
}

bool TakeNumber(const std::map<std::string, std::string> &values, const std::string &opt, std::uint64_t &out,
                std::string &error) {
    auto it = values.find(opt);
    if (it == values.end()) {
        return false;
    }
    if (!ParseDecimal(it->second, out)) {
        error = "bad number for " + opt + ": " + it->second;
        return false;
    }
    return true;
}

struct NandArgs {
    std::string mode;  // "pad" (-p), "oob" (-o) or "boot-loader"
    std::string dev;
    std::string file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// nandwrite: exactly one of -p DEV (data only, the last page padded) and
// -o DEV (the form the yaffs2 partitions are written in: the image holds
// each page's spare area after its data, placed automatically beside the
// ECC), then -g OFFSET -l LENGTH -m FILE.
// nandwrite_mboot: -g -l -m only; it always writes the boot loader partition.
bool ParseNandArgs(int argc, char **argv, bool withDevice, NandArgs &out, std::string &error) {
    std::vector<std::string> known = {"-g", "-l", "-m"};
    if (withDevice) {
        known.insert(known.end(), {"-p", "-o"});
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;
    const char *usage = withDevice ? "usage: nandwrite -p|-o DEV -g OFFSET -l LENGTH -m FILE"
                                   : "usage: nandwrite_mboot -g OFFSET -l LENGTH -m FILE";
    if (!ParseOptions(argc, argv, known, values, operands, error)) {
        return false;
    }
    if (!operands.empty()) {
        error = "unexpected operand " + operands.front();
        return false;
    }
    if (values.count("-p") + values.count("-o") > 1) {
        error = "-p and -o exclude each other";
        return false;
    }
    if (withDevice) {
        bool pad = values.count("-p") != 0;
        out.mode = pad ? "pad" : "oob";
        out.dev = values.count(pad ? "-p" : "-o") != 0 ? values[pad ? "-p" : "-o"] : "";
    } else {
        out.mode = "boot-loader";
        out.dev = "/dev/mtd1";  // the boot loader partition
    }
    out.file = values.count("-m") != 0 ? values["-m"] : "";
    bool haveOffset = TakeNumber(values, "-g", out.offset, error);
    bool haveLength = error.empty() && TakeNumber(values, "-l", out.length, error);
    if (!error.empty()) {
        return false;
    }
    if (out.dev.empty() || out.file.empty() || !haveOffset || !haveLength) {
        error = usage;
        return false;
    }
    return true;
}

std::string JoinOffsets(const std::vector<std::uint64_t> &offsets) {
    std::string text;
    for (std::uint64_t off : offsets) {
        text += (text.empty() ? "" : " ") + std::to_string(off);
    }
    return text;
}

int NandWrite(const std::string &prog, int argc, char **argv, bool withDevice) {
    CallRecord rec(prog, argc, argv);
    NandArgs args;
    std::string error;
    if (!ParseNandArgs(argc, argv, withDevice, args, error)) {
        return Fail(rec, prog, error);
    }
    rec.Note("mode", args.mode + " " + args.dev);
    if (emu::ShouldFail(prog)) {
        return Fail(rec, prog, "failing on request");
    }
    std::string image;
    emu::Mtd mtd;
    if (!emu::ReadRange(args.file, args.offset, args.length, image, error) || !mtd.Open(args.dev, error)) {
        return Fail(rec, prog, error);
    }
    if (mtd.info.type != MTD_NANDFLASH && mtd.info.type != MTD_MLCNANDFLASH) {
        return Fail(rec, prog, args.dev + " is not a NAND device");
    }
    // Like the real writers, the stand-in skips bad blocks itself; which ones
    // it skipped is recorded, so that a scenario can tell its skips from the
    // tool's own (the erase).
    std::vector<std::uint64_t> skipped;
    bool written = emu::WriteImage(mtd, image, emu::ParseFaults(emu::FaultRequest(prog, args.dev)), error, &skipped,
                                   args.mode == "oob");
    rec.Note("skipped", JoinOffsets(skipped));
    if (!written) {
        return Fail(rec, prog, error);
    }
    std::printf("%s: wrote %llu bytes to %s\n", prog.c_str(), static_cast<unsigned long long>(args.length),
                args.dev.c_str());
    return rec.Finish(0);
}

// ubiupdatevol VOLUME --skip OFFSET -s LENGTH FILE: the volume node and the
// file as the two operands, each option once.
int UbiUpdateVol(const std::string &prog, int argc, char **argv) {
    CallRecord rec(prog, argc, argv);
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;
    std::string error;
    if (!ParseOptions(argc, argv, {"--skip", "-s"}, values, operands, error)) {
        return Fail(rec, prog, error);
    }
    std::uint64_t skip = 0;
    std::uint64_t size = 0;
    bool haveSkip = TakeNumber(values, "--skip", skip, error);
    bool haveSize = error.empty() && TakeNumber(values, "-s", size, error);
    if (!error.empty()) {
        return Fail(rec, prog, error);
    }
    if (operands.size() != 2 || !haveSize || (values.count("--skip") != 0 && !haveSkip)) {
        return Fail(rec, prog, "usage: ubiupdatevol VOLUME --skip OFFSET -s LENGTH FILE");
    }
    const std::string &vol = operands[0];
    const std::string &file = operands[1];
    rec.Note("mode", "volume " + vol);
    if (emu::ShouldFail(prog)) {
        return Fail(rec, prog, "failing on request");
    }
    std::string image;
    if (!emu::ReadRange(file, skip, size, image, error)) {
        return Fail(rec, prog, error);
    }
    emu::ApplyFaults(emu::ParseFaults(emu::FaultRequest(prog)), image);
    emu::Fd fd(open(vol.c_str(), O_RDWR | O_CLOEXEC));
    long long bytes = static_cast<long long>(image.size());
    if (!fd.ok() || ioctl(fd.get(), UBI_IOCVOLUP, &bytes) != 0 ||
        !emu::WriteAll(fd.get(), image.data(), image.size())) {
        return Fail(rec, prog, vol + ": " + std::strerror(errno));
    }
    return rec.Finish(0);
}

// The eMMC card of an eMMC board (set up by emu_board_emmc): one line per
// partition, "DEVICE OFFSET SIZE FS" (FS "ext4" or "raw"), and the writer's
// own record of each write it made.
constexpr const char *kCardParts = "/run/emu/card.parts";
constexpr const char *kCardLog = "/run/emu/card.log";

struct CardPart {
    std::string dev;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool ext4 = false;
};

bool ReadCardParts(std::vector<CardPart> &parts) {
    std::string text;
    if (!emu::ReadFile(kCardParts, text)) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        char dev[64];
        char off[32];
        char size[32];
        char fs[16];
        CardPart p;
        if (std::sscanf(line.c_str(), "%63s %31s %31s %15s", dev, off, size, fs) == 4 &&
            emu::ParseNumber(off, p.offset) && emu::ParseNumber(size, p.size)) {
            p.dev = dev;
            p.ext4 = std::strcmp(fs, "ext4") == 0;
            parts.push_back(p);
        }
    }
    return true;
}

// An ext4 file system image: the superblock's magic at 1024 + 0x38, and the
// file system (block count times block size) no larger than the image.
bool IsExt4Image(const std::string &image, std::string &why) {
    auto le = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            v = v << 8 | static_cast<unsigned char>(image[at + static_cast<std::size_t>(i)]);
        }
        return v;
    };
    constexpr std::size_t kSuper = 1024;
    if (image.size() < kSuper + 1024 || le(kSuper + 0x38, 2) != 0xef53) {
        why = "not an ext4 image (no superblock magic)";
        return false;
    }
    std::uint64_t blocks = le(kSuper + 0x04, 4);
    if ((le(kSuper + 0x60, 4) & 0x80) != 0) {  // 64-bit block numbers
        blocks |= le(kSuper + 0x150, 4) << 32;
    }
    std::uint64_t logSize = le(kSuper + 0x18, 4);
    if (logSize > 6 || blocks * (1024ull << logSize) > image.size()) {
        why = "ext4 file system larger than the image given";
        return false;
    }
    return true;
}

// The write on an eMMC board: the flash offset names the partition it starts,
// the size is that partition's, the mode is the one its file system needs.
int MmcWriteCard(CallRecord &rec, const std::string &prog, const std::vector<CardPart> &parts, bool ext4,
                 const std::string &image, std::uint64_t flashOffset, std::uint64_t partSize) {
    const CardPart *part = nullptr;
    for (const CardPart &p : parts) {
        if (p.offset == flashOffset) {
            part = &p;
        }
    }
    char where[64];
    std::snprintf(where, sizeof where, "0x%llx", static_cast<unsigned long long>(flashOffset));
    if (part == nullptr) {
        return Fail(rec, prog, std::string("no partition of the card starts at ") + where);
    }
    if (partSize != part->size) {
        return Fail(rec, prog, "partition size given differs from " + part->dev + "'s");
    }
    if (ext4 != part->ext4) {
        return Fail(rec, prog, part->dev + (part->ext4 ? " holds ext4: written raw" : " is raw: written as ext4"));
    }
    std::string why;
    if (ext4 && !IsExt4Image(image, why)) {
        return Fail(rec, prog, why);
    }
    emu::Fd dev(open(part->dev.c_str(), O_WRONLY | O_CLOEXEC));
    if (!dev.ok() || pwrite(dev.get(), image.data(), image.size(), 0) != static_cast<ssize_t>(image.size()) ||
        fsync(dev.get()) != 0) {
        return Fail(rec, prog, part->dev + ": " + std::strerror(errno));
    }
    std::string line = std::string(ext4 ? "ext4" : "raw") + " " + part->dev + " " + std::to_string(image.size()) + "\n";
    std::string log;
    emu::ReadFile(kCardLog, log);
    emu::WriteFile(kCardLog, log + line);
    return rec.Finish(0);
}

int MmcWrite(const std::string &prog, int argc, char **argv) {
    CallRecord rec(prog, argc, argv);
    // Two forms: FILE OFF LEN FLASHOFF SIZE (raw) and FILE ext4 OFF LEN
    // FLASHOFF SIZE (a file system image); no other word takes ext4's place.
    bool ext4 = argc == 7 && std::strcmp(argv[2], "ext4") == 0;
    if (argc != 6 && !ext4) {
        return Fail(rec, prog,
                    argc == 7 ? std::string("unknown mode ") + argv[2]
                              : "usage: mmcwrite FILE [ext4] OFFSET LENGTH FLASHOFFSET PARTSIZE");
    }
    int first = ext4 ? 3 : 2;
    std::uint64_t num[4];
    for (int i = 0; i < 4; ++i) {
        std::string text = argv[first + i];
        if (text.rfind("0x", 0) != 0 || !emu::ParseNumber(text, num[i])) {
            return Fail(rec, prog, "not a hexadecimal number: " + text);
        }
    }
    if (num[1] > num[3]) {
        return Fail(rec, prog, "image larger than the partition");
    }
    if (emu::ShouldFail(prog)) {
        return Fail(rec, prog, "failing on request");
    }
    std::string image;
    std::string error;
    if (!emu::ReadRange(argv[1], num[0], num[1], image, error)) {
        return Fail(rec, prog, error);
    }
    emu::ApplyFaults(emu::ParseFaults(emu::FaultRequest(prog)), image);
    std::vector<CardPart> parts;
    if (ReadCardParts(parts)) {
        return MmcWriteCard(rec, prog, parts, ext4, image, num[2], num[3]);
    }
    // No eMMC board: the bytes go to one sparse file at the flash offset.
    emu::Fd disk(open("/run/emu/mmc.img", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!disk.ok() || pwrite(disk.get(), image.data(), image.size(), static_cast<off_t>(num[2])) !=
                          static_cast<ssize_t>(image.size())) {
        return Fail(rec, prog, std::string("mmc image: ") + std::strerror(errno));
    }
    return rec.Finish(0);
}

// flashcp -g OFFSET -l LENGTH -o FLASHOFFSET FILE DEVICE: the NOR copy as the
// tool's applet takes it, for a scenario that puts a writer with faults in
// its place. Erases the blocks the range covers, then writes; no verify.
int FlashCopy(const std::string &prog, int argc, char **argv) {
    CallRecord rec(prog, argc, argv);
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;
    std::string error;
    std::uint64_t off = 0;
    std::uint64_t len = 0;
    std::uint64_t at = 0;
    if (!ParseOptions(argc, argv, {"-g", "-l", "-o"}, values, operands, error) ||
        !TakeNumber(values, "-g", off, error) || !TakeNumber(values, "-l", len, error) ||
        !TakeNumber(values, "-o", at, error) || operands.size() != 2) {
        return Fail(rec, prog, error.empty() ? "usage: flashcp -g OFFSET -l LENGTH -o FLASHOFFSET FILE DEVICE" : error);
    }
    rec.Note("mode", "copy " + operands[1]);
    std::string image;
    emu::Mtd mtd;
    if (!emu::ReadRange(operands[0], off, len, image, error) || !mtd.Open(operands[1], error)) {
        return Fail(rec, prog, error);
    }
    const std::uint64_t block = mtd.info.erasesize;
    if (at + len > mtd.info.size) {
        return Fail(rec, prog, "range past the end of " + operands[1]);
    }
    for (std::uint64_t b = at / block * block; b < at + len; b += block) {
        if (!mtd.EraseBlock(static_cast<std::uint32_t>(b), error)) {
            return Fail(rec, prog, error);
        }
    }
    emu::ApplyFaults(emu::ParseFaults(emu::FaultRequest(prog)), image);
    if (pwrite(mtd.fd.get(), image.data(), image.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(image.size())) {
        return Fail(rec, prog, operands[1] + ": " + std::strerror(errno));
    }
    return rec.Finish(0);
}

// A loader: checks its command form, keeps a copy of the file it was given.
int Loader(const std::string &prog, int argc, char **argv, bool formOk, const char *file, const char *usage) {
    CallRecord rec(prog, argc, argv);
    if (!formOk) {
        return Fail(rec, prog, usage);
    }
    rec.KeepFile(file);
    if (access(file, R_OK) != 0) {
        return Fail(rec, prog, std::string(file) + ": " + std::strerror(errno));
    }
    return rec.Finish(emu::ShouldFail(prog) ? 1 : 0);
}

int LoadTools(const std::string &prog, int argc, char **argv) {
    bool ok = argc == 3 && (std::strcmp(argv[2], "ManuInfo") == 0 || std::strcmp(argv[2], "CfgInfo") == 0);
    return Loader(prog, argc, argv, ok, ok ? argv[1] : "", "usage: loadtools FILE ManuInfo|CfgInfo");
}

int FlashTool(const std::string &prog, int argc, char **argv) {
    bool ok = argc == 3 && std::strcmp(argv[1], "w") == 0;
    return Loader(prog, argc, argv, ok, ok ? argv[2] : "", "usage: flash_tool w FILE");
}

int RecordOnly(const std::string &prog, int argc, char **argv) {
    CallRecord rec(prog, argc, argv);
    return rec.Finish(emu::ShouldFail(prog) ? 1 : 0);
}

int MtdHelper(int argc, char **argv) {
    std::string error;
    emu::Mtd mtd;
    if (argc < 3 || !mtd.Open(argv[2], error)) {
        std::fprintf(stderr, "emu-mtd: %s\n",
                     argc < 3 ? "usage: emu-mtd dump|load|erase|parts DEV ..." : error.c_str());
        return 2;
    }
    std::string cmd = argv[1];
    bool ok = false;
    if (cmd == "dump" && argc == 5) {
        ok = emu::DumpDevice(mtd, argv[3], argv[4], error);
    } else if (cmd == "erase" && argc == 3) {
        ok = emu::EraseAll(mtd, error);
    } else if (cmd == "load" && argc == 4) {
        std::string image;
        ok = emu::ReadFile(argv[3], image) && emu::EraseAll(mtd, error) && emu::WriteImage(mtd, image, {}, error);
        if (!ok && error.empty()) {
            error = std::string("cannot read ") + argv[3];
        }
    } else if (cmd == "parts" && argc >= 4) {
        ok = true;
        for (int i = 3; ok && i < argc; ++i) {
            ok = emu::AddPartition(mtd, argv[i], error);
        }
    } else {
        error = "usage: emu-mtd dump DEV DATA META | load DEV FILE | erase DEV | parts DEV NAME:OFFSET:SIZE...";
    }
    if (!ok) {
        std::fprintf(stderr, "emu-mtd: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int RebootTest(int argc, char **argv) {
    std::vector<unsigned> delays;
    for (int i = 1; i < argc; ++i) {
        std::uint64_t d = 0;
        if (!emu::ParseNumber(argv[i], d)) {
            std::fprintf(stderr, "emu-reboot-test: bad delay %s\n", argv[i]);
            return 2;
        }
        delays.push_back(static_cast<unsigned>(d));
    }
    if (argc == 1) {
        delays = {6, 2, 1};
    }
    for (unsigned d : delays) {
        sleep(d);
        sync();
        kill(1, SIGTERM);
    }
    emu::Fd fd(open(emu::kResetFile, O_WRONLY | O_CLOEXEC));
    if (fd.ok()) {
        emu::WriteAll(fd.get(), "r", 1);
    }
    return 0;
}

// The nvram driver's record: 64-byte name, value text from byte 64.
struct NvramItem {
    char szEnvName[64];
    char szEnvValue[5120];
};
static_assert(sizeof(NvramItem) == 5184);

int NvramSet(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "emu-nvram-set: usage: emu-nvram-set NAME VALUE\n");
        return 2;
    }
    NvramItem item{};
    std::snprintf(item.szEnvName, sizeof item.szEnvName, "%s", argv[1]);
    std::snprintf(item.szEnvValue, sizeof item.szEnvValue, "%s", argv[2]);
    emu::Fd fd(open("/dev/hal_nvram", O_RDWR | O_CLOEXEC));
    if (!fd.ok() || ioctl(fd.get(), 0x40615, &item) != 0) {
        std::fprintf(stderr, "emu-nvram-set: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int UbiHelper(int argc, char **argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    std::uint64_t num = 0;
    if (cmd == "attach" && argc == 3 && emu::ParseNumber(argv[2], num)) {
        ubi_attach_req req{};
        req.ubi_num = 0;
        req.mtd_num = static_cast<std::int32_t>(num);
        req.max_beb_per1024 = 1;  // the spare partition is small: reserve one block
        emu::Fd ctrl(open("/dev/ubi_ctrl", O_RDONLY | O_CLOEXEC));
        if (ctrl.ok() && ioctl(ctrl.get(), UBI_IOCATT, &req) == 0) {
            return 0;
        }
    } else if (cmd == "mkvol" && argc == 4 && emu::ParseNumber(argv[3], num)) {
        ubi_mkvol_req req{};
        req.vol_id = 0;
        req.alignment = 1;
        req.bytes = static_cast<std::int64_t>(num);
        req.vol_type = UBI_DYNAMIC_VOLUME;
        req.name_len = static_cast<std::int16_t>(std::snprintf(req.name, sizeof req.name, "%s", argv[2]));
        emu::Fd dev(open("/dev/ubi0", O_RDONLY | O_CLOEXEC));
        if (dev.ok() && ioctl(dev.get(), UBI_IOCMKVOL, &req) == 0) {
            return 0;
        }
    } else {
        std::fprintf(stderr, "emu-ubi: usage: emu-ubi attach MTDNUM | mkvol NAME BYTES\n");
        return 2;
    }
    std::fprintf(stderr, "emu-ubi %s: %s\n", cmd.c_str(), std::strerror(errno));
    return 1;
}

constexpr off_t kSmallFile = 256 * 1024;
std::string g_listing;
std::string g_listDest;

void MakeParents(const std::string &path) {
    for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
        mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

int ListEntry(const char *path, const struct stat *st, int type, FTW *) {
    char kind = type == FTW_D ? 'd' : type == FTW_SL ? 'l' : S_ISREG(st->st_mode) ? 'f' : 'o';
    g_listing += std::string(1, kind) + "|" + std::to_string(st->st_size) + "|" + path + "\n";
    if (kind == 'f' && st->st_size <= kSmallFile) {
        std::string to = g_listDest + "/files" + path;
        MakeParents(to);
        emu::CopyFile(path, to);
    }
    return 0;
}

int ListHelper(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "emu-list: usage: emu-list DEST DIR...\n");
        return 2;
    }
    g_listDest = argv[1];
    for (int i = 2; i < argc; ++i) {
        nftw(argv[i], ListEntry, 16, FTW_PHYS | FTW_MOUNT);
    }
    return emu::WriteFile(g_listDest + "/listing", g_listing) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string prog = argc > 0 ? argv[0] : "";
    prog = prog.substr(prog.find_last_of('/') + 1);
    if (prog == "emu-standin" && argc > 1) {
        --argc;
        ++argv;
        prog = argv[0];
        prog = prog.substr(prog.find_last_of('/') + 1);
    }
    static const std::map<std::string, std::function<int(const std::string &, int, char **)>> programs = {
        {"nandwrite", [](const std::string &p, int c, char **v) { return NandWrite(p, c, v, true); }},
        {"nandwrite_mboot", [](const std::string &p, int c, char **v) { return NandWrite(p, c, v, false); }},
        {"ubiupdatevol", UbiUpdateVol},
        {"mmcwrite", MmcWrite},
        {"flashcp", FlashCopy},
        {"loadtools", LoadTools},
        {"flash_tool", FlashTool},
        {"mt", RecordOnly},
        {"pg_ctl", RecordOnly},
        {"reboot", RecordOnly},
        {"update", RecordOnly},
        {"emu-ubi", [](const std::string &, int c, char **v) { return UbiHelper(c, v); }},
        {"emu-nvram-set", [](const std::string &, int c, char **v) { return NvramSet(c, v); }},
        {"emu-mtd", [](const std::string &, int c, char **v) { return MtdHelper(c, v); }},
        {"emu-reboot-test", [](const std::string &, int c, char **v) { return RebootTest(c, v); }},
        {"emu-list", [](const std::string &, int c, char **v) { return ListHelper(c, v); }},
        {"emu-tftpd", [](const std::string &, int c, char **v) { return emu::TftpServer(c, v); }},
        {"emu-httpd", [](const std::string &, int c, char **v) { return emu::HttpServer(c, v); }},
        {"emu-wait-port", [](const std::string &, int c, char **v) { return emu::WaitPort(c, v); }},
        {"emu-cut", [](const std::string &, int c, char **v) { return emu::PowerCut(c, v); }},
        {"emu-now",
         [](const std::string &, int, char **) {
             std::printf("%llu\n", static_cast<unsigned long long>(emu::MonotonicNs()));
             return 0;
         }},
    };
    auto it = programs.find(prog);
    if (it == programs.end()) {
        std::fprintf(stderr, "emu-standin: unknown program '%s'\n", prog.c_str());
        return 127;
    }
    return it->second(prog, argc, argv);
}
