#include "flash/flash_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/log.h"
#include "flash_sim.h"

namespace {

const BOARD_INFO_S *Profile(uint32_t id) {
    BOARD_INFO_S *board = nullptr;
    return UPDATE_SelectBoardById(id, &board) ? board : nullptr;
}

constexpr FLASH_PROBES_S NONE{false, false, false, false, false};
constexpr FLASH_PROBES_S YAFFS2{true, false, false, false, false};
constexpr FLASH_PROBES_S JFFS2{false, true, false, false, false};
constexpr FLASH_PROBES_S EXT4{false, false, false, true, false};
constexpr FLASH_PROBES_S JFFS2_UBI_RUNTIME{false, true, false, false, true};

enum Entry { PACKAGE, SINGLE };

struct Row {
    const char *name;
    Entry entry;
    uint32_t profile;
    int flashType;
    const char *dev;
    FLASH_PROBES_S probes;
    // Expected plan.
    FLASH_BRANCH_E branch;
    bool clearRuntimeOnly;
    const char *erase;  // null: no erase
    const char *write;  // null: nothing written
    const char *tag;
    bool syncMmap;
};

const char *FILE_PATH = "/tmp/Program.bin";

// The decision summary of the writer, one row per device, flash type and
// probe result; numbers: file offset 256, length 8192, flash offset 4 MiB,
// partition size 128 MiB.
const Row ROWS[] = {
    // NAND, package installation.
    {"config held as files (runtime on UBI)", PACKAGE, 8, 2, "/dev/mtd3", JFFS2_UBI_RUNTIME, FLASH_BRANCH_NAND, true,
     nullptr, nullptr, nullptr, false},
    {"config held as files (no flash file system)", PACKAGE, 8, 2, "/dev/mtd3", EXT4, FLASH_BRANCH_NAND, true, nullptr,
     nullptr, nullptr, false},
    {"config on jffs2 is erased only", PACKAGE, 8, 2, "/dev/mtd3", JFFS2, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd3", nullptr, nullptr, false},
    {"boot loader on a UBI system", PACKAGE, 8, 2, "/dev/mtd1", NONE, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite_mboot -g 256 -l 8192 -m /tmp/Program.bin",
     "MTD_BOOTLOAD", false},
    {"boot loader with ext4 root", PACKAGE, 8, 2, "/dev/mtd1", EXT4, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, false},
    {"TV configuration on a UBI system", PACKAGE, 6, 2, "/dev/mtd9", NONE, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd9", "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 256 -s 8192 /tmp/Program.bin",
     "MTD_BOOTLOAD", true},
    {"TV configuration with ext4 root still sets sync_mmap", PACKAGE, 6, 2, "/dev/mtd9", EXT4, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd9", "/usr/sbin/nandwrite -p /dev/mtd9 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, true},
    {"TV configuration on yaffs2", PACKAGE, 6, 2, "/dev/mtd9", YAFFS2, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd9", "/usr/sbin/nandwrite -p /dev/mtd9 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, false},
    {"program on yaffs2", PACKAGE, 8, 2, "/dev/mtd5", YAFFS2, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -o /dev/mtd5 -g 256 -l 8192 -m /tmp/Program.bin",
     "MTD_PROGRAM", false},
    {"web control on yaffs2", PACKAGE, 8, 2, "/dev/mtd6", YAFFS2, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd6", "/usr/sbin/nandwrite -o /dev/mtd6 -g 256 -l 8192 -m /tmp/Program.bin",
     "MTD_PROGRAM", false},
    {"program without yaffs2", PACKAGE, 8, 2, "/dev/mtd5", JFFS2, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -p /dev/mtd5 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, false},
    {"kernel on a UBI system", PACKAGE, 8, 2, "/dev/mtd4", NONE, FLASH_BRANCH_NAND, false,
     "/tmp/busybox flash_eraseall /dev/mtd4", "/usr/sbin/nandwrite -p /dev/mtd4 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, false},
    // NOR, package installation.
    {"NOR configuration is erased under the retry loop", PACKAGE, 8, 1, "/dev/mtd3", NONE, FLASH_BRANCH_NOR, false,
     nullptr, "/tmp/busybox flash_eraseall /dev/mtd3", nullptr, false},
    {"NOR kernel is copied into the whole chip", PACKAGE, 8, 1, "/dev/mtd4", YAFFS2, FLASH_BRANCH_NOR, false, nullptr,
     "/tmp/busybox flashcp -g 256 -l 8192 -o 4194304 /tmp/Program.bin /dev/mtd0", nullptr, false},
    // eMMC, package installation.
    {"eMMC program", PACKAGE, 11, 3, "/dev/mmcblk0p8", NONE, FLASH_BRANCH_EMMC, false, nullptr,
     "/var/cmdtmp/mmcwrite /tmp/Program.bin ext4 0x100 0x2000 0x400000 0x8000000", nullptr, false},
    {"eMMC kernel", PACKAGE, 11, 3, "/dev/mmcblk0p7", NONE, FLASH_BRANCH_EMMC, false, nullptr,
     "/var/cmdtmp/mmcwrite /tmp/Program.bin 0x100 0x2000 0x400000 0x8000000", nullptr, false},
    {"eMMC configuration", PACKAGE, 11, 3, "/dev/mmcblk0p6", NONE, FLASH_BRANCH_EMMC, false, nullptr,
     "rm -rf /var/runtime/*", nullptr, false},
    // Single image.
    {"single: configuration is always erased", SINGLE, 8, 2, "/dev/mtd3", NONE, FLASH_BRANCH_NAND, false,
     "/bin/busybox flash_eraseall /dev/mtd3", nullptr, nullptr, false},
    {"single: program uses -o without a tag", SINGLE, 8, 2, "/dev/mtd5", NONE, FLASH_BRANCH_NAND, false,
     "/bin/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -o /dev/mtd5 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, false},
    {"single: boot loader uses -p", SINGLE, 8, 2, "/dev/mtd1", NONE, FLASH_BRANCH_NAND, false,
     "/bin/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, false},
    {"single: TV configuration has no UBI form", SINGLE, 6, 2, "/dev/mtd9", NONE, FLASH_BRANCH_NAND, false,
     "/bin/busybox flash_eraseall /dev/mtd9", "/usr/sbin/nandwrite -p /dev/mtd9 -g 256 -l 8192 -m /tmp/Program.bin",
     nullptr, false},
    {"single: NOR configuration", SINGLE, 8, 1, "/dev/mtd3", NONE, FLASH_BRANCH_NOR, false, nullptr,
     "/bin/busybox flash_eraseall /dev/mtd3", nullptr, false},
    {"single: NOR kernel goes to its own partition at 0", SINGLE, 8, 1, "/dev/mtd4", NONE, FLASH_BRANCH_NOR, false,
     nullptr, "/bin/busybox flashcp -g 256 -l 8192 -o 0 /tmp/Program.bin /dev/mtd4", nullptr, false},
    {"single: eMMC web control", SINGLE, 11, 3, "/dev/mmcblk0p9", NONE, FLASH_BRANCH_EMMC, false, nullptr,
     "/var/cmdtmp/mmcwrite /tmp/Program.bin ext4 0x100 0x2000 0x400000 0x8000000", nullptr, false},
};

FLASH_PLAN_S Plan(Entry entry, const BOARD_INFO_S *board, const char *dev, const char *file, int flashType,
                  const FLASH_PROBES_S &probes) {
    FLASH_WRITE_ARGS_S args{dev, file, 0x8000000, flashType, 256, 8192, 0x400000};
    FLASH_PLAN_S plan;
    if (entry == PACKAGE) {
        UPDATE_PlanWriteFlash(board, &args, &probes, &plan);
    } else {
        UPDATE_PlanWriteFlashSingle(board, &args, &plan);
    }
    return plan;
}

std::string Words(const std::vector<std::string> &args) {
    std::string joined;
    for (const auto &a : args) {
        joined += (joined.empty() ? "" : " ") + a;
    }
    return joined;
}

TEST(FlashWriterPlan, DecisionSummary) {
    for (const Row &row : ROWS) {
        SCOPED_TRACE(row.name);
        const BOARD_INFO_S *board = Profile(row.profile);
        ASSERT_NE(board, nullptr);
        FLASH_PLAN_S plan = Plan(row.entry, board, row.dev, FILE_PATH, row.flashType, row.probes);
        EXPECT_EQ(plan.eBranch, row.branch);
        EXPECT_EQ(plan.bClearRuntimeOnly, row.clearRuntimeOnly);
        EXPECT_EQ(plan.bErase, row.erase != nullptr);
        if (row.erase != nullptr) {
            EXPECT_STREQ(plan.stErase.szText, row.erase);
            EXPECT_EQ(Words(plan.stErase.args), row.erase);
        }
        EXPECT_EQ(plan.bWrite, row.write != nullptr);
        if (row.write != nullptr) {
            EXPECT_STREQ(plan.stWrite.szText, row.write);
            if (row.branch != FLASH_BRANCH_EMMC) {
                EXPECT_EQ(Words(plan.stWrite.args), row.write);
            }
        }
        EXPECT_STREQ(plan.pszConsoleTag, row.tag);
        EXPECT_EQ(plan.bSetSyncMmap, row.syncMmap);
        EXPECT_STREQ(plan.pszEmmcLogFmt, row.entry == PACKAGE ? "update CMD :%s\n" : "update CMD is %s\n");
    }
}

// What each row's write is read back as: kind, device, where the image
// starts in it, its length, whether the rest must read erased.
std::string ReadBackOf(const FLASH_READBACK_S &rb) {
    const char *kinds[] = {"none", "nand", "range", "volume", "nand+oob"};
    if (rb.eKind == FLASH_READBACK_NONE) {
        return "none";
    }
    return std::string(kinds[rb.eKind]) + " " + rb.pszDev + " @" + std::to_string(rb.ulDevOffset) + " " +
           (rb.pszFile != nullptr ? rb.pszFile : "-") + "+" + std::to_string(rb.ulFileOffset) + ":" +
           std::to_string(rb.ulLength) + (rb.bRestErased ? " rest erased" : "") +
           (rb.bInSlot ? " in " + std::to_string(rb.ulSlotOffset) + "+" + std::to_string(rb.ulSlotSize) : "");
}

TEST(FlashWriterPlan, ReadBackOfEachWrite) {
    const std::pair<const char *, const char *> want[] = {
        {"config held as files (runtime on UBI)", "none"},
        {"config held as files (no flash file system)", "none"},
        {"config on jffs2 is erased only", "nand /dev/mtd3 @0 -+0:0 rest erased"},
        {"boot loader on a UBI system", "nand /dev/mtd1 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"boot loader with ext4 root", "nand /dev/mtd1 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"TV configuration on a UBI system", "volume /dev/ubi0_0 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"TV configuration with ext4 root still sets sync_mmap",
         "nand /dev/mtd9 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"TV configuration on yaffs2", "nand /dev/mtd9 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"program on yaffs2", "nand+oob /dev/mtd5 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"web control on yaffs2", "nand+oob /dev/mtd6 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"program without yaffs2", "nand /dev/mtd5 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"kernel on a UBI system", "nand /dev/mtd4 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"NOR configuration is erased under the retry loop", "nand /dev/mtd3 @0 -+0:0 rest erased"},
        {"NOR kernel is copied into the whole chip",
         "range /dev/mtd0 @4194304 /tmp/Program.bin+256:8192 in 13893632+8388608"},
        {"eMMC program", "range /dev/mmcblk0 @4194304 /tmp/Program.bin+256:8192 in 21757952+224264192"},
        {"eMMC kernel", "range /dev/mmcblk0 @4194304 /tmp/Program.bin+256:8192 in 13369344+8388608"},
        {"eMMC configuration", "none"},
        {"single: configuration is always erased", "nand /dev/mtd3 @0 -+0:0 rest erased"},
        {"single: program uses -o without a tag", "nand+oob /dev/mtd5 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"single: boot loader uses -p", "nand /dev/mtd1 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"single: TV configuration has no UBI form", "nand /dev/mtd9 @0 /tmp/Program.bin+256:8192 rest erased"},
        {"single: NOR configuration", "nand /dev/mtd3 @0 -+0:0 rest erased"},
        {"single: NOR kernel goes to its own partition at 0", "range /dev/mtd4 @0 /tmp/Program.bin+256:8192"},
        {"single: eMMC web control", "range /dev/mmcblk0 @4194304 /tmp/Program.bin+256:8192"},
    };
    ASSERT_EQ(std::size(want), std::size(ROWS));
    for (size_t i = 0; i < std::size(ROWS); ++i) {
        const Row &row = ROWS[i];
        SCOPED_TRACE(row.name);
        ASSERT_STREQ(row.name, want[i].first);
        FLASH_PLAN_S plan = Plan(row.entry, Profile(row.profile), row.dev, FILE_PATH, row.flashType, row.probes);
        EXPECT_EQ(ReadBackOf(plan.stReadBack), want[i].second);
    }
}

TEST(FlashWriterPlan, AbsentTargetsNeverMatch) {
    const BOARD_INFO_S *board = Profile(8);  // no TV configuration device
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->stTvConfig.pszDev == nullptr || board->stTvConfig.pszDev[0] == '\0');
    EXPECT_FALSE(UPDATE_IsTargetDev("/dev/mtd9", board->stTvConfig));
    EXPECT_FALSE(UPDATE_IsTargetDev("", board->stTvConfig));
    EXPECT_FALSE(UPDATE_IsTargetDev("/dev/mtd9", IMAGE_TARGET_S{0, nullptr}));
    EXPECT_FALSE(UPDATE_IsTargetDev(nullptr, board->stKernel));
    EXPECT_TRUE(UPDATE_IsTargetDev("/dev/mtd4", board->stKernel));
    FLASH_PLAN_S plan = Plan(PACKAGE, board, "/dev/mtd9", FILE_PATH, 2, NONE);
    EXPECT_STREQ(plan.stWrite.szText, "/usr/sbin/nandwrite -p /dev/mtd9 -g 256 -l 8192 -m /tmp/Program.bin");
    EXPECT_FALSE(plan.bSetSyncMmap);
}

TEST(FlashWriterPlan, ImageFileIsAlwaysOneArgument) {
    const BOARD_INFO_S *board = Profile(8);
    const char *file = "/media/usb disk/new\tkernel;rm -rf x.bin";
    FLASH_PLAN_S plan = Plan(PACKAGE, board, "/dev/mtd4", file, 2, NONE);
    EXPECT_TRUE(plan.stWrite.bFileSplits);
    const std::vector<std::string> expect = {
        "/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "256", "-l", "8192", "-m", file};
    EXPECT_EQ(plan.stWrite.args, expect);
    EXPECT_EQ(std::string(plan.stWrite.szText),
              std::string("/usr/sbin/nandwrite -p /dev/mtd4 -g 256 -l 8192 -m ") + file);

    FLASH_PLAN_S nor = Plan(PACKAGE, board, "/dev/mtd4", file, 1, NONE);
    ASSERT_EQ(nor.stWrite.args.size(), 10u);
    EXPECT_EQ(nor.stWrite.args[8], file);
    EXPECT_EQ(nor.stWrite.args[9], "/dev/mtd0");

    FLASH_PLAN_S plain = Plan(PACKAGE, board, "/dev/mtd4", FILE_PATH, 2, NONE);
    EXPECT_FALSE(plain.stWrite.bFileSplits);
}

TEST(FlashWriterPlan, EmmcLineQuotesAnImageFileTheShellWouldInterpret) {
    const BOARD_INFO_S *board = Profile(11);
    FLASH_PLAN_S plan = Plan(PACKAGE, board, "/dev/mmcblk0p7", "/tmp/a b';reboot", 3, NONE);
    EXPECT_STREQ(plan.stWrite.szText, "/var/cmdtmp/mmcwrite '/tmp/a b'\\'';reboot' 0x100 0x2000 0x400000 0x8000000");
    EXPECT_LT(plan.stWrite.fullLength, 512u);
}

TEST(FlashWriterPlan, OverlongLinesAreMeasuredBeforeTheCut) {
    const BOARD_INFO_S *board = Profile(8);
    std::string file = "/tmp/" + std::string(600, 'a');
    FLASH_PLAN_S plan = Plan(PACKAGE, board, "/dev/mtd4", file.c_str(), 2, NONE);
    EXPECT_EQ(std::strlen(plan.stWrite.szText), 511u);
    EXPECT_EQ(plan.stWrite.fullLength,
              std::strlen("/usr/sbin/nandwrite -p /dev/mtd4 -g 256 -l 8192 -m ") + file.size());
    FLASH_PLAN_S emmc = Plan(PACKAGE, Profile(11), "/dev/mmcblk0p7", file.c_str(), 3, NONE);
    EXPECT_GE(emmc.stWrite.fullLength, 512u);
}

// Runs a command of a plan for real: a small script records its arguments.
class RunFlashCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        script = dir / "record.sh";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " << (dir / "args")
                              << "\nexit ${EXIT_CODE:-0}\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    FLASH_CMD_S Cmd(const std::vector<std::string> &args, bool splits) {
        FLASH_CMD_S cmd{};
        cmd.args = args;
        std::string text = Words(args);
        std::snprintf(cmd.szText, sizeof cmd.szText, "%s", text.c_str());
        cmd.fullLength = text.size();
        cmd.bFileSplits = splits;
        return cmd;
    }
    std::string Args() {
        std::ifstream in(dir / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ScratchDir dir;
    std::string script;
};

TEST_F(RunFlashCmdTest, FileWithBlanksReachesTheProgramAsOneArgument) {
    FLASH_CMD_S cmd = Cmd({script, "-m", "/tmp/my image.bin"}, true);
    EXPECT_EQ(UPDATE_RunFlashCmd(&cmd), 0);
    EXPECT_EQ(Args(), "[-m]\n[/tmp/my image.bin]\n");
}

TEST_F(RunFlashCmdTest, PlainLineRunsThroughTheSplitter) {
    FLASH_CMD_S cmd = Cmd({script, "-g", "256", "/tmp/Program.bin"}, false);
    EXPECT_EQ(UPDATE_RunFlashCmd(&cmd), 0);
    EXPECT_EQ(Args(), "[-g]\n[256]\n[/tmp/Program.bin]\n");
    setenv("EXIT_CODE", "3", 1);
    EXPECT_EQ(UPDATE_RunFlashCmd(&cmd), 3);
    unsetenv("EXIT_CODE");
}

TEST_F(RunFlashCmdTest, SplitterLimitsHoldForBuiltVectors) {
    testing::internal::CaptureStdout();
    FLASH_CMD_S longWord = Cmd({script, "/tmp/a b" + std::string(60, 'c')}, true);
    EXPECT_EQ(UPDATE_RunFlashCmd(&longWord), -1);
    FLASH_CMD_S longLine = Cmd({script, "/tmp/a b"}, true);
    longLine.fullLength = 600;
    EXPECT_EQ(UPDATE_RunFlashCmd(&longLine), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid argument: arg num 1 arg len 68"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid argument: cmd len 600"), std::string::npos) << out;
    EXPECT_EQ(Args(), "");  // nothing ran
}

TEST(FlashWriterProbes, CommandLineWords) {
    const char *line = "printf 'console=ttyS0 root=/dev/mtdblock5 rootfstype=yaffs2 ro\\n'";
    EXPECT_TRUE(UPDATE_ProbeCommandLine(line, "yaffs2"));
    EXPECT_FALSE(UPDATE_ProbeCommandLine(line, "jffs2"));
    EXPECT_FALSE(UPDATE_ProbeCommandLine("true", "yaffs2"));  // no line at all
    // Only the first 255 characters are looked at.
    std::string far = "printf '%0300d yaffs2\\n' 0";
    EXPECT_FALSE(UPDATE_ProbeCommandLine(far.c_str(), "yaffs2"));
}

TEST(FlashWriterProbes, MountsAreSearchedPieceByPiece) {
    ScratchDir dir;
    std::ofstream(dir / "hit") << "rootfs / rootfs rw 0 0\nubi1_0 /var/runtime ubifs rw,relatime 0 0\n";
    // The same entry cut by the 49-character pieces is not seen.
    std::ofstream(dir / "cut") << std::string(40, 'x') << " ubi1_0 /var/runtime ubifs rw 0 0\n";
    std::ofstream(dir / "miss") << "ubi0_0 /var/runtime ubifs rw 0 0\n";
    EXPECT_TRUE(UPDATE_ProbeMounts((dir / "hit").c_str()));
    EXPECT_FALSE(UPDATE_ProbeMounts((dir / "cut").c_str()));
    EXPECT_FALSE(UPDATE_ProbeMounts((dir / "miss").c_str()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_ProbeMounts((dir / "none").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen " + dir / "none" + " is error \r\n");
}

// The probes as the writer runs them ("cat /proc/cmdline" through the shell),
// with a `cat` first on PATH that prints the fixture line instead.
class KernelLine {
public:
    explicit KernelLine(const ScratchDir &dir) : dir_(dir), oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        std::ofstream(dir_ / "cat") << "#!/bin/sh\nexec /bin/cat '" << dir_ / "cmdline"
                                    << "'\n";
        chmod((dir_ / "cat").c_str(), 0755);
        setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
    }
    ~KernelLine() { setenv("PATH", oldPath_.c_str(), 1); }
    KernelLine(const KernelLine &) = delete;
    KernelLine &operator=(const KernelLine &) = delete;
    void Set(const std::string &text) const { std::ofstream(dir_ / "cmdline") << text; }

private:
    const ScratchDir &dir_;
    std::string oldPath_;
};

struct ProbeRow {
    const char *name;
    std::string cmdline;  // as /proc/cmdline holds it, line end included
    const char *mounts;   // /proc/mounts text
    FLASH_PROBES_S want;  // Y, J, S, E, U
    // What the writer then does on the NAND board: the program partition's
    // nandwrite mode, the boot loader's program, the configuration.
    const char *programMode;
    const char *ubootProgram;
    bool configFilesOnly;
};

constexpr const char *MOUNTS_YAFFS2 =
    "rootfs / rootfs rw 0 0\n/dev/root / yaffs2 rw,relatime 0 0\n"
    "proc /proc proc rw,relatime 0 0\ntmpfs /tmp tmpfs rw,relatime 0 0\n"
    "/dev/mtdblock3 /var/runtime yaffs2 rw,relatime 0 0\n";
constexpr const char *MOUNTS_JFFS2 =
    "/dev/root / jffs2 rw,relatime 0 0\nproc /proc proc rw,relatime 0 0\n"
    "/dev/mtdblock3 /var/runtime jffs2 rw,relatime 0 0\n";
constexpr const char *MOUNTS_UBI =
    "/dev/root / squashfs ro,relatime 0 0\nproc /proc proc rw,relatime 0 0\n"
    "ubi1_0 /var/runtime ubifs rw,relatime,assert=read-only,ubi=1,vol=0 0 0\n";
constexpr const char *MOUNTS_EMMC =
    "/dev/root / ext4 ro,relatime 0 0\nproc /proc proc rw,relatime 0 0\n"
    "/dev/mmcblk0p6 /var/runtime ext4 rw,relatime 0 0\n";
constexpr const char *HINAND =
    " mtdparts=hinand:1M(boot),512K(env),10M(config),8M(kernel),97M(rootfs),8M(web),"
    "512K(backenv),-(rest)";
constexpr const char *OOB = "-o";
constexpr const char *PAD = "-p";
constexpr const char *NANDWRITE = "/usr/sbin/nandwrite";
constexpr const char *MBOOT = "/usr/sbin/nandwrite_mboot";

const ProbeRow PROBE_ROWS[] = {
    // clang-format off
    {"yaffs2 root", std::string("mem=64M console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=yaffs2") + HINAND + "\n",
     MOUNTS_YAFFS2, {true, false, false, false, false}, OOB, NANDWRITE, false},
    {"jffs2 root", "mem=128M console=ttyAMA0,115200 root=/dev/mtdblock4 rootfstype=jffs2 rw\n", MOUNTS_JFFS2,
     {false, true, false, false, false}, PAD, NANDWRITE, false},
    {"squashfs root, runtime on UBI", "mem=96M console=ttyAMA0,115200 ubi.mtd=3 root=/dev/mtdblock4 rootfstype=squashfs\n",
     MOUNTS_UBI, {false, false, true, false, true}, PAD, NANDWRITE, true},
    {"squashfs root, runtime on jffs2", "mem=96M console=ttyAMA0,115200 root=/dev/mtdblock4 rootfstype=squashfs ro\n",
     MOUNTS_JFFS2, {false, false, true, false, false}, PAD, NANDWRITE, false},
    {"ext4 root on the card", "console=ttyS0,115200 root=/dev/mmcblk0p8 rootfstype=ext4 rootwait ro\n", MOUNTS_EMMC,
     {false, false, false, true, false}, PAD, NANDWRITE, true},
    {"UBI root", "console=ttyS0,115200 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n", MOUNTS_UBI,
     {false, false, false, false, true}, PAD, MBOOT, true},
    // The tests are plain substring searches: a word inside another word counts.
    {"rootfstype list names two", "root=/dev/mtdblock4 rootfstype=squashfs,jffs2\n", MOUNTS_JFFS2,
     {false, true, true, false, false}, PAD, NANDWRITE, false},
    {"partition name holds a word", std::string("mem=64M root=/dev/mtdblock5 rootfstype=yaffs2") + HINAND + ",2M(jffs2log)\n",
     MOUNTS_YAFFS2, {true, true, false, false, false}, OOB, NANDWRITE, false},
    {"mount point that only starts with the name", "root=ubi0:rootfs rootfstype=ubifs\n",
     "ubi1_0 /var/runtime2 ubifs rw,relatime 0 0\n", {false, false, false, false, true}, PAD, MBOOT, true},
    {"device path around the UBI name", "root=/dev/mtdblock4 rootfstype=jffs2\n",
     "/dev/ubi1_0 /var/runtime ubifs rw 0 0\n", {false, true, false, false, true}, PAD, NANDWRITE, true},
    // Near misses that are not the words.
    {"yaffs (no 2) and ext3", "root=/dev/mtdblock5 rootfstype=yaffs init=/ext3/linuxrc\n", MOUNTS_YAFFS2,
     {false, false, false, false, false}, PAD, MBOOT, true},
    {"upper case", "ROOT=/DEV/MTDBLOCK5 ROOTFSTYPE=YAFFS2\n", MOUNTS_YAFFS2, {false, false, false, false, false}, PAD, MBOOT, true},
    {"other UBI volume, shorter mount point", "root=/dev/mtdblock4 rootfstype=jffs2\n",
     "ubi1_01 /var/runtime ubifs rw 0 0\nubi0_0 /var/runtime ubifs rw 0 0\nubi1_0 /var/run ubifs rw 0 0\n",
     {false, true, false, false, false}, PAD, NANDWRITE, false},
    {"word past the first 255 characters",
     "mem=64M console=ttyAMA0,115200 " + std::string(224, 'x') + " rootfstype=yaffs2\n", MOUNTS_YAFFS2,
     {false, false, false, false, false}, PAD, MBOOT, true},
    {"word on a second line", "mem=64M console=ttyAMA0,115200\nrootfstype=yaffs2\n", MOUNTS_YAFFS2,
     {false, false, false, false, false}, PAD, MBOOT, true},
    // clang-format on
};

TEST(FlashWriterProbes, RecorderKernelLinesAndMounts) {
    const BOARD_INFO_S *board = Profile(8);
    ASSERT_NE(board, nullptr);
    ScratchDir dir;
    KernelLine kernel(dir);
    for (const ProbeRow &row : PROBE_ROWS) {
        SCOPED_TRACE(row.name);
        kernel.Set(row.cmdline);
        std::ofstream(dir / "mounts", std::ios::trunc) << row.mounts;
        FLASH_PROBES_S got{UPDATE_IsYaffs2(), UPDATE_IsJffs2(), UPDATE_IsSquashfs(), UPDATE_IsExt4(),
                           UPDATE_ProbeMounts((dir / "mounts").c_str())};
        EXPECT_EQ(got.bYaffs2, row.want.bYaffs2);
        EXPECT_EQ(got.bJffs2, row.want.bJffs2);
        EXPECT_EQ(got.bSquashfs, row.want.bSquashfs);
        EXPECT_EQ(got.bExt4, row.want.bExt4);
        EXPECT_EQ(got.bRuntimeUbi, row.want.bRuntimeUbi);
        FLASH_PLAN_S program = Plan(PACKAGE, board, "/dev/mtd5", FILE_PATH, 2, got);
        ASSERT_GE(program.stWrite.args.size(), 3u);
        EXPECT_EQ(program.stWrite.args[0], NANDWRITE);
        EXPECT_EQ(program.stWrite.args[1], row.programMode);
        EXPECT_EQ(program.stWrite.args[2], "/dev/mtd5");
        FLASH_PLAN_S uboot = Plan(PACKAGE, board, "/dev/mtd1", FILE_PATH, 2, got);
        ASSERT_FALSE(uboot.stWrite.args.empty());
        EXPECT_EQ(uboot.stWrite.args[0], row.ubootProgram);
        EXPECT_EQ(Plan(PACKAGE, board, "/dev/mtd3", FILE_PATH, 2, got).bClearRuntimeOnly, row.configFilesOnly);
    }
}

TEST(FlashWriterProbes, CountMtdCountsPartitionLines) {
    ScratchDir dir;
    std::ofstream(dir / "mtd") << "dev:    size   erasesize  name\n"
                                  "mtd0: 00c0000 00020000 \"uboot\"\nmtd1: 0080000 00020000 \"env\"\n"
                                  "mtd2: 0a00000 00020000 \"config\"\nmtd3: 0800000 00020000 \"kernel\"\n";
    EXPECT_EQ(UPDATE_CountMtdIn((dir / "mtd").c_str()), 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CountMtdIn((dir / "none").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open No such file or directory\n");
}

TEST(FlashWriterNvram, SetEnvGoesThroughTheDriverRequest) {
    if (access("/dev/hal_nvram", F_OK) == 0) {
        GTEST_SKIP() << "a real nvram driver is present";
    }
    NVRAM_ITEM_S item{};
    std::strcpy(item.szEnvName, "sync_mmap");
    std::strcpy(item.szEnvValue, "1");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SetEnvToFlash(&item));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("open /dev/hal_nvram failed in SetEnvToFlash at line ", 0), 0u) << out;
}

}  // namespace
