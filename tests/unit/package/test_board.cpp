/*
 * Pins the compiled-in board data by looking up profiles and flash layouts by id and comparing
 * their fields with literal values. A profile leads to a board record, which names a device and
 * index for each image target and points at a shared layout whose slots give offset, size, erase
 * size and flag. Lookup limits come first, then the board chosen without an id in full, then
 * layout rows, then the remaining profiles. The tests only read the tables, so they can run in any
 * order.
 */
#include "package/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Board, LookupsStayInsideTheirTables) {
    // Profiles run from 0 to 11, so 12 is the first id past the end and must give null instead of
    // a neighbouring row. Layouts have their own range, 0 to 13, which is why 13 is found below
    // and 14 is not.
    EXPECT_EQ(BOARD_FindProfile(12), nullptr);
    EXPECT_EQ(BOARD_FindProfile(24), nullptr);
    ASSERT_NE(BOARD_FindProfile(11), nullptr);
    EXPECT_EQ(BOARD_FindProfile(11)->id, 11u);
    EXPECT_EQ(BOARD_FindProfile(11)->pstBoard->FlashType, 3u);
    ASSERT_NE(BOARD_FindLayout(13), nullptr);
    // 0x340000000 is 13 GiB and needs more than 32 bits, so this also fails if the slot size is
    // ever narrowed to a 32-bit field.
    EXPECT_EQ(BOARD_FindLayout(13)->pstLayout->astSlot[LAYOUT_SLOT_DATABASE].Size, 0x340000000ull);
    EXPECT_EQ(BOARD_FindLayout(14), nullptr);
    // Each id must return the row that carries that same id, so a misplaced row is caught. The
    // result is dereferenced without a null check, so a gap in the range ends the test program
    // instead of reporting a failed expectation.
    for (uint32_t id = 0; id < 12; ++id) {
        EXPECT_EQ(BOARD_FindProfile(id)->id, id);
    }
    for (uint32_t id = 0; id < 14; ++id) {
        EXPECT_EQ(BOARD_FindLayout(id)->id, id);
    }
}

TEST(Board, SelectedProfileEight) {
    BOARD_INFO_S *board = nullptr;
    ASSERT_TRUE(UPDATE_SelectBoard(&board));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->Reserved, 1u);
    EXPECT_EQ(board->FlashType, 2u);
    EXPECT_EQ(board->SupportMask, 0x20ffu);
    // Compares pointers, not contents: the board has to refer to the very layout that the lookup
    // returns, and an equal copy would fail.
    EXPECT_EQ(board->pstLayout, BOARD_FindLayout(8)->pstLayout);
    EXPECT_EQ(BOARD_SlotSize(board, LAYOUT_SLOT_KERNEL), 0x800000u);
    const struct {
        // A reference, so each row reads the target inside the selected board itself and nothing
        // is copied.
        const IMAGE_TARGET_S &target;
        uint32_t index;
        const char *dev;
    } targets[] = {
        // clang-format off
        {board->stPartTable, 0, ""},          {board->stUboot, 0, "/dev/mtd1"},
        {board->stExtra1, 1, "/dev/mtd2"},    {board->stConfig, 2, "/dev/mtd3"},
        {board->stKernel, 3, "/dev/mtd4"},    {board->stProgram, 4, "/dev/mtd5"},
        {board->stExtra2, 0, ""},             {board->stActiveX, 5, "/dev/mtd6"},
        {board->stExtra3, 9, "/dev/mtd7"},    {board->stExtra4, 0, ""},
        {board->stExtra5, 0, ""},             {board->stSlaveUboot, 0, ""},
        {board->stSlaveKernel, 0, ""},        {board->stSlaveProgram, 0, ""},
        {board->stTvConfig, 0, ""},
        // clang-format on
    };
    // Targets without a device expect index 0, which the boot loader on /dev/mtd1 uses as well.
    // The index alone therefore cannot tell an absent target; the empty device name does. That
    // name must be an empty string, since EXPECT_STREQ treats a null pointer as different from "".
    for (const auto &t : targets) {
        SCOPED_TRACE(t.dev);
        EXPECT_EQ(t.target.Index, t.index);
        EXPECT_STREQ(t.target.pszDev, t.dev);
    }
}

// One expected slot: layout is the id to look up and slot the position in its astSlot array.
// Offset and size are 64 bits wide because some rows, such as the database slot of layout 13,
// exceed 4 GiB.
struct SlotRow {
    uint32_t layout;
    int slot;
    const char *name;
    uint64_t offset;
    uint64_t size;
    uint32_t erase;
    uint32_t flag;
};

TEST(Board, LayoutRows) {
    // Slot numbers do not follow flash order. In layout 8, fenv (slot 15) ends at 0xc0000 +
    // 0x80000 = 0x140000, where env (slot 2) begins, and program (slot 5) ends at 0x1ec0000 +
    // 0x6140000 = 0x8000000, exactly the size of the chip slot.
    const SlotRow rows[] = {
        // layout 8, whole
        {8, 0, "chip", 0x0, 0x8000000, 0x20000, 1},
        {8, 1, "uboot", 0x0, 0xc0000, 0x20000, 1},
        {8, 2, "env", 0x140000, 0x80000, 0x20000, 1},
        {8, 3, "config", 0x340000, 0xa00000, 0x20000, 1},
        {8, 4, "kernel", 0xd40000, 0x800000, 0x20000, 1},
        {8, 5, "program", 0x1ec0000, 0x6140000, 0x20000, 1},
        {8, 6, "ActiveX", 0x1540000, 0x7e0000, 0x20000, 1},
        {8, 7, "backenv", 0x1d40000, 0x80000, 0x20000, 1},
        {8, 8, "custom", 0x1dc0000, 0x100000, 0x20000, 1},
        {8, 9, "", 0, 0, 0, 0},
        {8, 12, "bootlogo_zh.gz", 0x1c0000, 0x80000, 0x20000, 0},
        {8, 13, "bootlogo_en.gz", 0x240000, 0x80000, 0x20000, 0},
        {8, 14, "bootlogo_non.gz", 0x2c0000, 0x80000, 0x20000, 0},
        {8, 15, "fenv", 0xc0000, 0x80000, 0x20000, 1},
        {8, 16, "", 0, 0, 0, 0},
        {8, 17, "erasecnt", 0x1d20000, 0x20000, 0x20000, 1},
        {8, 20, "", 0, 0, 0, 0},
        // rows of the other layouts that carry their peculiarities
        {0, 14, "bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0},
        {2, 12, "bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0},
        {3, 11, "program_slave", 0x1a00000, 0x600000, 0x10000, 1},
        {3, 12, "bootlogo_zh.gz", 0x70000, 0x10000, 0x10000, 1},
        {4, 6, "", 0, 0, 0, 0},
        {5, 0, "ssd_or_emmc", 0x0, 0x0, 0x20000, 1},
        {5, 5, "program", 0x80000000, 0x40000000, 0x20000, 1},
        {5, 8, "custom", 0x5c600000, 0x100000, 0x20000, 0},
        {6, 16, "tvconfig", 0x6980000, 0xa00000, 0x20000, 1},
        {9, 19, "ubootbak", 0x380000, 0xc0000, 0x20000, 1},
        {9, 18, "panic", 0x1f40000, 0x100000, 0x20000, 1},
        {10, 20, "database", 0xc0000000, 0x0, 0x20000, 1},
        {10, 1, "boot", 0x100000, 0x4000000, 0x20000, 1},
        {12, 18, "panic", 0xff00000, 0x100000, 0x20000, 1},
        {13, 0, "chip", 0x0, 0x200000000, 0x80000, 1},
        {13, 20, "database", 0x38c00000, 0x340000000, 0x80000, 1},
        {13, 14, "bootlogo_non.gz", 0x2600000, 0x200000, 0x80000, 1},
    };
    for (const SlotRow &r : rows) {
        SCOPED_TRACE(std::to_string(r.layout) + "/" + std::to_string(r.slot));
        // Neither the lookup result nor the slot number is checked here, so a new row must name a
        // layout from 0 to 13 and a slot within the array.
        const PARTITION_INFO_S &p = BOARD_FindLayout(r.layout)->pstLayout->astSlot[r.slot];
        // An unused slot is still read like the others and must show an empty name and zeros in
        // the four numbers.
        EXPECT_STREQ(p.szName, r.name);
        EXPECT_EQ(p.Offset, r.offset);
        EXPECT_EQ(p.Size, r.size);
        EXPECT_EQ(p.EraseSize, r.erase);
        EXPECT_EQ(p.Flag, r.flag);
    }
}

TEST(Board, OtherProfiles) {
    // Holds the profiles from 0 to 11 except 8, which SelectedProfileEight covers in full. An
    // empty string means the board has no device for that target.
    const struct {
        uint32_t id;
        uint32_t reserved;
        uint32_t flashType;
        uint32_t mask;
        const char *kernel;
        const char *activex;
        const char *extra3;
        const char *slaveProgram;
        const char *tvconfig;
    } rows[] = {
        {0, 1, 2, 0xff, "/dev/mtd4", "/dev/mtd6", "/dev/mtd7", "", ""},
        {1, 1, 2, 0x1f, "/dev/mtd4", "", "/dev/mtd6", "", ""},
        {2, 1, 2, 0x1f, "/dev/mtd4", "/dev/mtd6", "/dev/mtd7", "", ""},
        {3, 0, 1, 0x7ff, "/dev/mtd4", "/dev/mtd6", "/dev/mtd8", "/dev/mtd11", ""},
        {4, 1, 1, 0xff, "/dev/mtd4", "/dev/mtd7", "/dev/mtd8", "", ""},
        {5, 1, 1, 0x107f, "/dev/sda3", "/dev/sda6", "", "", ""},
        {6, 1, 2, 0x8ff, "/dev/mtd4", "/dev/mtd6", "/dev/mtd7", "", "/dev/mtd9"},
        {7, 1, 2, 0x27ff, "/dev/mtd4", "/dev/mtd6", "/dev/mtd8", "/dev/mtd11", ""},
        {9, 1, 2, 0xdf, "/dev/mtd4", "", "/dev/mtd7", "", ""},
        {10, 1, 1, 0x107f, "/dev/sda3", "/dev/sda6", "", "", ""},
        {11, 1, 3, 0xff, "/dev/mmcblk0p7", "/dev/mmcblk0p9", "/dev/mmcblk0p12", "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.id);
        const BOARD_INFO_S *b = BOARD_FindProfile(r.id)->pstBoard;
        EXPECT_EQ(b->Reserved, r.reserved);
        EXPECT_EQ(b->FlashType, r.flashType);
        EXPECT_EQ(b->SupportMask, r.mask);
        EXPECT_STREQ(b->stKernel.pszDev, r.kernel);
        EXPECT_STREQ(b->stActiveX.pszDev, r.activex);
        EXPECT_STREQ(b->stExtra3.pszDev, r.extra3);
        EXPECT_STREQ(b->stSlaveProgram.pszDev, r.slaveProgram);
        EXPECT_STREQ(b->stTvConfig.pszDev, r.tvconfig);
    }
    // Profiles 5 and 10 have identical rows above, down to the mask 0x107f. The second extra image
    // separates them: profile 10 has /dev/sda9 for it, profile 5 has no device.
    const BOARD_INFO_S *disk = BOARD_FindProfile(10)->pstBoard;
    EXPECT_STREQ(disk->stExtra2.pszDev, "/dev/sda9");
    EXPECT_EQ(disk->stExtra2.Index, 16u);
    EXPECT_STREQ(disk->stPartTable.pszDev, "/dev/parttable");
    EXPECT_EQ(disk->stSlaveKernel.Index, 15u);
    EXPECT_STREQ(BOARD_FindProfile(5)->pstBoard->stExtra2.pszDev, "");
    const BOARD_INFO_S *slave = BOARD_FindProfile(3)->pstBoard;
    EXPECT_EQ(slave->stSlaveUboot.Index, 11u);
    EXPECT_EQ(slave->stExtra5.Index, 7u);
    // The same device path can serve different targets: /dev/mtd2 is the fifth extra image here
    // but the first extra image on the board with layout 8.
    EXPECT_STREQ(slave->stExtra5.pszDev, "/dev/mtd2");
    EXPECT_EQ(BOARD_FindProfile(6)->pstBoard->stTvConfig.Index, 14u);
    EXPECT_STREQ(BOARD_FindProfile(6)->pstBoard->stExtra1.pszDev, "");
}

}  // namespace
