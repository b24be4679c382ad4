#include "install/install.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "builder.h"
#include "common/request.h"
#include "common/result.h"
#include "common/status.h"
#include "flash_sim.h"
#include "install_sandbox.h"
#include "package/board.h"
#include "package/package_format.h"

namespace {

std::vector<std::pair<uint32_t, std::string>> Plan(uint32_t type, uint32_t mask) {
    UPDATE_PASS_S passes[UPDATE_MAX_PASSES];
    int n = UPDATE_PlanPasses(type, mask, passes);
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(passes[i].ulType, passes[i].pszName);
    }
    return out;
}

TEST(InstallPlan, PassesForRequestAndBoard) {
    using P = std::vector<std::pair<uint32_t, std::string>>;
    const struct {
        uint32_t type;
        uint32_t mask;
        P passes;
    } cases[] = {
        // clang-format off
        {0x00A3, 0x20ff, P{{0xa3, "All.bin"}}},
        {0x00E3, 0x20ff, P{{0xa3, "All.bin"}}},  // the self-update bit plans no pass of its own
        {0x0009, 0x20ff, P{{0x1, "uImage.bin"}, {0x8, "Config.bin"}}},
        {0x00AB, 0x20ff, P{{0xa3, "All.bin"}, {0x8, "Config.bin"}}},
        {0x0042, 0x20ff, P{{0x2, "Program.bin"}}},
        {0x0083, 0x00df, P{{0xa3, "All.bin"}}},  // board without web control: request holds only its bits
        {0x0200, 0x07ff, P{{0x200, "SlaveKernel.bin"}}},
        {0x0004, 0x20ff, P{{0x4, "Uboot.bin"}}},
        {0x0040, 0x20ff, P{}},
        {0x0A25, 0x7ff, P{{0x1, "uImage.bin"}, {0x4, "Uboot.bin"}, {0x20, "Activex.bin"}, {0x200, "SlaveKernel.bin"},
                          {0x800, "TvConfig.bin"}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Plan(c.type, c.mask), c.passes);
    }
}

// ---- The installation itself, in a private root on simulated partitions ----

constexpr const char *kPackage = "/tmp/Program.bin";
// Every device a case may write, each preloaded with contents of its own.
constexpr const char *kDevices[] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2", "/dev/mtd3", "/dev/mtd4",
                                    "/dev/mtd5", "/dev/mtd6", "/dev/mtd7", "/dev/mtd8", "/dev/mmcblk0"};
constexpr uint32_t kNandPart = 0x80000;
constexpr uint32_t kDiskSize = 0x400000;
constexpr const char *kYaffs2Cmdline = "mem=200M console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=yaffs2 rw";
constexpr const char *kUbiCmdline = "mem=200M console=ttyAMA0,115200 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs";
constexpr const char *kJffs2Cmdline = "mem=64M console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=jffs2";
constexpr const char *kExt4Cmdline = "console=ttyS0,115200 root=/dev/mmcblk0p8 rootfstype=ext4 rootwait";

struct ImageKind {
    MKPKG_KIND_E kind;
    const char *name;  // placeholder in the expected calls
    size_t size;       // odd sizes: a page or byte off shows
};
constexpr ImageKind kImages[] = {
    {MKPKG_KIND_KERNEL, "kernel", 0x1a2b3},
    {MKPKG_KIND_PROGRAM, "program", 0x4c001},
    {MKPKG_KIND_ACTIVEX, "web", 0x9d5},
    {MKPKG_KIND_UBOOT, "uboot", 0x11111},
};

// What a partition holds after the run, in the order the steps happen.
enum EffectKind { ERASED, NAND_IMAGE, NOR_IMAGE, DISK_IMAGE };
struct Effect {
    const char *device;
    EffectKind what;
    MKPKG_KIND_E kind;  // the image (not for ERASED)
};

struct InstallCase {
    const char *name;
    uint32_t board;
    const char *cmdline;
    uint16_t request;
    std::vector<MKPKG_KIND_E> carried;
    std::vector<std::pair<MKPKG_KIND_E, uint32_t>> flashOffsets;  // entries' FlashOffset other than the default
    bool corruptPayload;
    int rc;
    bool runtimeCleared;  // the configuration's files under /var/runtime removed
    // Calls of the flash programs, mount and sync, with "{kind}" for "-g
    // offset -l length" of that kind's entry, "{kind@}" for its flash offset
    // and "{kind#}" for offset, length and flash offset in hexadecimal.
    std::vector<std::string> calls;
    std::vector<Effect> effects;
    bool shortWriteOnce = false;  // the first NAND write writes half its image and exits 0
    // Layout slots (slot, offset, size) moved onto the test's small card, so
    // that the entries' flash offsets lie inside their partitions.
    std::vector<std::tuple<int, uint64_t, uint64_t>> slots = {};
    // FlashOffsets written into the head after the package was made (no
    // builder makes them): what a flipped bit of the head gives.
    std::vector<std::pair<MKPKG_KIND_E, uint32_t>> headOffsets = {};
    bool failedBefore = false;  // the run has failed (its watch gave up) before the installation begins
};

const ImageKind &Image(MKPKG_KIND_E kind) {
    for (const ImageKind &k : kImages) {
        if (k.kind == kind) {
            return k;
        }
    }
    return kImages[0];
}

uint32_t PartSize(const InstallCase &c, const std::string &device) {
    if (device == "/dev/mmcblk0") {
        return kDiskSize;
    }
    // The NOR board's writes go to the whole chip, mtd0.
    return c.board == 4 && device == "/dev/mtd0" ? 0x800000 : kNandPart;
}

std::vector<unsigned char> OldContents(const InstallCase &c, const std::string &device) {
    unsigned seed = 100;
    while (seed - 100 < std::size(kDevices) && device != kDevices[seed - 100]) {
        ++seed;
    }
    return PatternBytes(PartSize(c, device), seed);
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string Expand(std::string text, const FILE_TABLE_S &table) {
    for (const ImageKind &k : kImages) {
        uint32_t index = 0, flash = 0;
        std::string err;
        if (!MKPKG_KindTarget(g_pstBoardInfo, k.kind, &index, &flash, &err)) {
            continue;
        }
        const FILE_STRUCT_S *e = UPDATE_GetFileEntry(&table, index);
        for (const auto &[key, value] :
             {std::pair{"{" + std::string(k.name) + "}",
                        "-g " + std::to_string(e->FileOffset) + " -l " + std::to_string(e->FileLength)},
              std::pair{"{" + std::string(k.name) + "@}", std::to_string(e->FlashOffset)},
              std::pair{"{" + std::string(k.name) + "#}",
                        Hex(e->FileOffset) + " " + Hex(e->FileLength) + " " + Hex(e->FlashOffset)}}) {
            for (size_t at; (at = text.find(key)) != std::string::npos;) {
                text.replace(at, key.size(), value);
            }
        }
    }
    return text;
}

std::string Describe(const Effect &e) {
    if (e.what == ERASED) {
        return "erased";
    }
    return std::string(Image(e.kind).name) + (e.what == NAND_IMAGE ? " image" : " image at its flash offset");
}

// One line per partition: what it was to hold, and where it does not.
std::string PartitionLine(const std::string &device, const std::string &want,
                          const std::vector<unsigned char> &expected, const std::vector<unsigned char> &actual) {
    std::string line = device + ": " + want;
    if (actual == expected) {
        return line;
    }
    size_t differ = 0, first = std::string::npos;
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        bool same = i < actual.size() && i < expected.size() && actual[i] == expected[i];
        if (!same) {
            ++differ;
            if (first == std::string::npos) {
                first = i;
            }
        }
    }
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  " -- NOT SO: %zu of %zu bytes differ, first at 0x%zx (0x%02x, expected 0x%02x)", differ,
                  expected.size(), first, first < actual.size() ? actual[first] : 0u,
                  first < expected.size() ? expected[first] : 0u);
    return line + detail;
}

// Runs in the private root: lays out the partitions and the package, installs,
// and gives back "result, calls, partitions" as found and as expected.
std::string InstallInside(const InstallCase &c) {
    if (!UPDATE_SelectBoardById(c.board, &g_pstBoardInfo)) {
        return "no board profile";
    }
    static BOARD_INFO_S moved;
    static FLASH_LAYOUT_S movedLayout;
    if (!c.slots.empty()) {
        moved = *g_pstBoardInfo;
        movedLayout = *moved.pstLayout;
        for (const auto &[slot, offset, size] : c.slots) {
            movedLayout.astSlot[slot].Offset = offset;
            movedLayout.astSlot[slot].Size = size;
        }
        moved.pstLayout = &movedLayout;
        g_pstBoardInfo = &moved;
    }
    const uint32_t eraseSize = g_pstBoardInfo->pstLayout->astSlot[LAYOUT_SLOT_CHIP].EraseSize;
    setenv("MTD_ERASESIZE", std::to_string(eraseSize).c_str(), 1);
    // The partitions are regular files: the read-back asks the simulated driver for their geometry.
    SimMtd sim;
    sim.Geometry(c.board == 4 ? MTD_NORFLASH : MTD_NANDFLASH, kNandPart, eraseSize);
    for (const char *d : kDevices) {
        if (!WriteBytes(d, OldContents(c, d))) {
            return "cannot place the partitions";
        }
    }
    MKPKG_PLAN_S plan;
    plan.output = kPackage;
    plan.inner = "QRTXK420M001D01";
    plan.second = "x";
    plan.pub = "A1001P02";
    plan.compat = {"NVR"};
    plan.board = g_pstBoardInfo;
    for (MKPKG_KIND_E kind : c.carried) {
        MKPKG_IMAGE_S image;
        std::string err;
        if (!MKPKG_KindTarget(g_pstBoardInfo, kind, &image.index, &image.defaultFlash, &err)) {
            return err;
        }
        for (const auto &[k, at] : c.flashOffsets) {
            if (k == kind) {
                image.flash = at;
            }
        }
        image.path = std::string("/tmp/") + Image(kind).name + ".img";
        if (!WriteBytes(image.path, PatternBytes(Image(kind).size, 7 + kind))) {
            return "cannot write an image";
        }
        plan.images.push_back(image);
    }
    std::string err;
    if (MKPKG_Create(plan, &err) != 0) {
        return "package: " + err;
    }
    for (const auto &[kind, at] : c.headOffsets) {
        uint32_t index = 0, flash = 0;
        UPDATE_UniqueFd fd(open(kPackage, O_RDWR));
        if (!MKPKG_KindTarget(g_pstBoardInfo, kind, &index, &flash, &err) ||
            pwrite(fd.Get(), &at, sizeof at,
                   PACKET_TABLE_OFFSET + index * sizeof(FILE_STRUCT_S) + offsetof(FILE_STRUCT_S, FlashOffset)) !=
                static_cast<ssize_t>(sizeof at)) {
            return "cannot change the head";
        }
    }
    FILE_TABLE_S table = UPDATE_ReadFileStruct(kPackage);
    uint32_t crc = 0;
    {
        UPDATE_UniqueFd fd(open(kPackage, O_RDWR));
        if (!table || !UPDATE_CountCrc(fd.Get(), &crc)) {
            return "cannot read the package back";
        }
        if (c.corruptPayload) {
            unsigned char byte = 0;
            const off_t at = PACKET_PAYLOAD_OFFSET + 100;
            if (pread(fd.Get(), &byte, 1, at) != 1) {
                return "cannot read the payload";
            }
            byte ^= 0x10;
            if (pwrite(fd.Get(), &byte, 1, at) != 1) {
                return "cannot corrupt the payload";
            }
        }
    }
    const std::vector<unsigned char> packageBytes = ReadBytes(kPackage);
    if (c.shortWriteOnce && !WriteBytes("/tmp/standin/short-once", {})) {
        return "cannot ask for the short write";
    }
    if (mkdir("/var/runtime", 0755) != 0 || !WriteBytes("/var/runtime/settings.dat", PatternBytes(100, 3))) {
        return "cannot place the configuration's files";
    }

    UPDATE_PARAM_S param{};
    param.UpdateType = c.request;
    UPDATE_INSTALL_S install{};
    install.pstParam = &param;
    install.pstBoard = g_pstBoardInfo;
    install.pszBinFile = kPackage;
    install.pstFileStruct = &table;
    install.ulCrcNum = crc;
    // The caller's preparation (the configuration files' removal) runs once
    // the package proved whole, before the first change.
    static bool prepared = false;
    prepared = false;
    install.pfnBeforeWrite = [](void *) { prepared = true; };
    if (c.failedBefore) {
        (void)UPDATE_RequestStop();
    }
    const int rc = UPDATE_InstallAll(&install);
    UPDATE_ResetStatus();

    auto runtime = [](bool cleared) { return std::string("/var/runtime: ") + (cleared ? "cleared" : "kept") + "\n"; };
    auto preparation = [](bool run) { return std::string("preparation: ") + (run ? "run" : "not run") + "\n"; };
    std::string got = "result " + std::to_string(rc) + "\n" + runtime(access("/var/runtime/settings.dat", F_OK) != 0) +
                      preparation(prepared) + "calls:\n" + TEST_ReadFile(SANDBOX_CALLS) + "partitions:\n";
    std::string want = "result " + std::to_string(c.rc) + "\n" + runtime(c.runtimeCleared) +
                       preparation(!c.corruptPayload && !c.failedBefore) + "calls:\n";
    for (const std::string &call : c.calls) {
        want += Expand(call, table) + "\n";
    }
    want += "partitions:\n";
    for (const char *d : kDevices) {
        std::vector<unsigned char> expected = OldContents(c, d);
        std::string what;
        for (const Effect &e : c.effects) {
            if (std::string(e.device) != d) {
                continue;
            }
            uint32_t index = 0, flash = 0;
            MKPKG_KindTarget(g_pstBoardInfo, e.kind, &index, &flash, &err);
            const FILE_STRUCT_S *entry = UPDATE_GetFileEntry(&table, index);
            auto image = packageBytes.begin() + entry->FileOffset;
            if (e.what == NOR_IMAGE) {
                // The copy erases the blocks it occupies, then writes.
                size_t from = entry->FlashOffset / eraseSize * eraseSize;
                size_t to = (entry->FlashOffset + entry->FileLength + eraseSize - 1) / eraseSize * eraseSize;
                std::fill(expected.begin() + from, expected.begin() + to, 0xFF);
                std::copy(image, image + entry->FileLength, expected.begin() + entry->FlashOffset);
            } else if (e.what == DISK_IMAGE) {
                std::copy(image, image + entry->FileLength, expected.begin() + entry->FlashOffset);
            } else {
                std::fill(expected.begin(), expected.end(), 0xFF);
                if (e.what == NAND_IMAGE) {
                    std::copy(image, image + entry->FileLength, expected.begin());
                }
            }
            what += (what.empty() ? "" : ", then ") + Describe(e);
        }
        if (what.empty()) {
            what = "as before";
        }
        want += std::string(d) + ": " + what + "\n";
        got += PartitionLine(d, what, expected, ReadBytes(d)) + "\n";
    }
    return got + "\n---\n" + want;
}

const InstallCase kInstallCases[] = {
    // clang-format off
    {"AllOnNandWritesKernelProgramAndWebOnly", 8, kYaffs2Cmdline, UPDATE_TYPE_ALL,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_PROGRAM, MKPKG_KIND_ACTIVEX}, {}, false, 0, false,
     {"busybox flash_eraseall /dev/mtd4", "nandwrite -p /dev/mtd4 {kernel} -m /tmp/Program.bin",
      "busybox flash_eraseall /dev/mtd5", "nandwrite -o /dev/mtd5 {program} -m /tmp/Program.bin",
      "busybox flash_eraseall /dev/mtd6", "nandwrite -o /dev/mtd6 {web} -m /tmp/Program.bin"},
     {{"/dev/mtd4", NAND_IMAGE, MKPKG_KIND_KERNEL},
      {"/dev/mtd5", NAND_IMAGE, MKPKG_KIND_PROGRAM},
      {"/dev/mtd6", NAND_IMAGE, MKPKG_KIND_ACTIVEX}}},
    {"AllWithConfigurationClearsItLast", 8, kYaffs2Cmdline, UPDATE_TYPE_ALL | UPDATE_TYPE_CONFIG,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_PROGRAM, MKPKG_KIND_ACTIVEX}, {}, false, 0, false,
     {"busybox flash_eraseall /dev/mtd4", "nandwrite -p /dev/mtd4 {kernel} -m /tmp/Program.bin",
      "busybox flash_eraseall /dev/mtd5", "nandwrite -o /dev/mtd5 {program} -m /tmp/Program.bin",
      "busybox flash_eraseall /dev/mtd6", "nandwrite -o /dev/mtd6 {web} -m /tmp/Program.bin",
      "mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime", "busybox flash_eraseall /dev/mtd3"},
     {{"/dev/mtd3", ERASED, MKPKG_KIND_CONFIG},
      {"/dev/mtd4", NAND_IMAGE, MKPKG_KIND_KERNEL},
      {"/dev/mtd5", NAND_IMAGE, MKPKG_KIND_PROGRAM},
      {"/dev/mtd6", NAND_IMAGE, MKPKG_KIND_ACTIVEX}}},
    {"BootLoaderOnUbiSystemTakesItsOwnWriter", 8, kUbiCmdline, UPDATE_TYPE_UBOOT,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_UBOOT}, {}, false, 0, false,
     {"busybox flash_eraseall /dev/mtd1", "nandwrite_mboot {uboot} -m /tmp/Program.bin"},
     {{"/dev/mtd1", NAND_IMAGE, MKPKG_KIND_UBOOT}}},
    {"CorruptPayloadWritesNothing", 8, kYaffs2Cmdline, UPDATE_TYPE_ALL | UPDATE_TYPE_CONFIG,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_PROGRAM, MKPKG_KIND_ACTIVEX}, {}, true, UPDATE_CRC_MISMATCH, false, {}, {}},
    {"NorBoardCopiesIntoTheChipAtFlashOffsets", 4, kJffs2Cmdline, UPDATE_TYPE_ALL | UPDATE_TYPE_CONFIG,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_PROGRAM}, {}, false, 0, false,
     {"busybox flashcp {kernel} -o {kernel@} /tmp/Program.bin /dev/mtd0",
      "busybox flashcp {program} -o {program@} /tmp/Program.bin /dev/mtd0",
      "mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime", "busybox flash_eraseall /dev/mtd3"},
     {{"/dev/mtd0", NOR_IMAGE, MKPKG_KIND_KERNEL},
      {"/dev/mtd0", NOR_IMAGE, MKPKG_KIND_PROGRAM},
      {"/dev/mtd3", ERASED, MKPKG_KIND_CONFIG}}},
    {"EmmcWritesTheDiskAtFlashOffsetsAndClearsTheRuntimeFiles", 11, kExt4Cmdline, UPDATE_TYPE_ALL | UPDATE_TYPE_CONFIG,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_PROGRAM, MKPKG_KIND_ACTIVEX},
     {{MKPKG_KIND_KERNEL, 0x40000}, {MKPKG_KIND_PROGRAM, 0x100000}, {MKPKG_KIND_ACTIVEX, 0x300000}}, false, 0, true,
     {"mmcwrite /tmp/Program.bin {kernel#} 0xa0000", "sync", "sync",
      "mmcwrite /tmp/Program.bin ext4 {program#} 0x100000", "sync", "sync",
      "mmcwrite /tmp/Program.bin ext4 {web#} 0x80000", "sync", "sync", "sync", "sync"},
     {{"/dev/mmcblk0", DISK_IMAGE, MKPKG_KIND_KERNEL},
      {"/dev/mmcblk0", DISK_IMAGE, MKPKG_KIND_PROGRAM},
      {"/dev/mmcblk0", DISK_IMAGE, MKPKG_KIND_ACTIVEX}},
     false,
     // The kernel lies inside its slot, past its start; the others fill theirs from the start.
     {{LAYOUT_SLOT_KERNEL, 0x20000, 0xa0000}, {LAYOUT_SLOT_PROGRAM, 0x100000, 0x100000},
      {LAYOUT_SLOT_ACTIVEX, 0x300000, 0x80000}}},
    // An entry outside its slot that reached the writer (the run's image check would have
    // refused it first) is neither copied nor read back.
    {"NorEntryOutsideItsSlotIsNeitherWrittenNorRead", 4, kJffs2Cmdline, UPDATE_TYPE_KERNEL, {MKPKG_KIND_KERNEL}, {},
     false, UPDATE_FAILED, false, {}, {}, false, {}, {{MKPKG_KIND_KERNEL, 0x30000}}},
    // The read-back finds the short write: the partition is erased and written again.
    {"ShortWriteReadBackIsErasedAndWrittenAgain", 8, kYaffs2Cmdline, UPDATE_TYPE_KERNEL, {MKPKG_KIND_KERNEL}, {}, false,
     0, false,
     {"busybox flash_eraseall /dev/mtd4", "nandwrite -p /dev/mtd4 {kernel} -m /tmp/Program.bin",
      "busybox flash_eraseall /dev/mtd4", "nandwrite -p /dev/mtd4 {kernel} -m /tmp/Program.bin"},
     {{"/dev/mtd4", NAND_IMAGE, MKPKG_KIND_KERNEL}},
     true},
    // A run that has failed begins nothing: no tool, no write, the runtime files kept.
    {"FailedRunBeginsNothing", 11, kExt4Cmdline, UPDATE_TYPE_ALL | UPDATE_TYPE_CONFIG,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_PROGRAM, MKPKG_KIND_ACTIVEX},
     {{MKPKG_KIND_KERNEL, 0x40000}, {MKPKG_KIND_PROGRAM, 0x100000}, {MKPKG_KIND_ACTIVEX, 0x300000}}, false,
     UPDATE_FAILED, false, {}, {}, false,
     {{LAYOUT_SLOT_KERNEL, 0x20000, 0xa0000}, {LAYOUT_SLOT_PROGRAM, 0x100000, 0x100000},
      {LAYOUT_SLOT_ACTIVEX, 0x300000, 0x80000}},
     {}, true},
    {"FailedRunOnNandBeginsNothing", 8, kYaffs2Cmdline, UPDATE_TYPE_ALL | UPDATE_TYPE_CONFIG,
     {MKPKG_KIND_KERNEL, MKPKG_KIND_PROGRAM, MKPKG_KIND_ACTIVEX}, {}, false, UPDATE_FAILED, false, {}, {}, false, {},
     {}, true},
    // clang-format on
};

void PrintTo(const InstallCase &c, std::ostream *os) {
    *os << c.name;
}

class Installation : public ::testing::TestWithParam<InstallCase> {};

TEST_P(Installation, WritesWhatWasAskedAndNothingElse) {
    const InstallCase &c = GetParam();
    SANDBOX_RESULT_S run = SANDBOX_Run(
        c.cmdline, [&] { return InstallInside(c); }, std::chrono::seconds(120));
    if (!run.skip.empty()) {
        GTEST_SKIP() << run.skip;
    }
    ASSERT_EQ(run.childStatus, 0) << "the private root ended abnormally (3: killed at its time limit)\n" << run.console;
    size_t split = run.report.find("\n---\n");
    ASSERT_NE(split, std::string::npos) << run.report;
    EXPECT_EQ(run.report.substr(0, split), run.report.substr(split + 5)) << "console:\n" << run.console;
}

INSTANTIATE_TEST_SUITE_P(Cases, Installation, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase> &row) { return row.param.name; });

}  // namespace
