/*
 * Exercises the decision whether the images of a package may be written to a given board. Each
 * test builds a file table in memory, marks single entries as present and passes it with a board,
 * a package size and a mask of requested kinds. The checks compare an entry with the end of the
 * package, the size of its partition and, on boards that write by flash offset, the bounds of its
 * slot. A refusal fills a fault record, which the formatter turns into the message for the user.
 * The last test covers which kinds a package carries and when the work passes to the tool inside
 * it.
 */
#include "package/image_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/request.h"

namespace {

// Gives null when the id cannot be selected, so callers assert on the result before using it.
const BOARD_INFO_S *Board(uint32_t id) {
    BOARD_INFO_S *board = nullptr;
    return UPDATE_SelectBoardById(id, &board) ? board : nullptr;
}

// A table of 14 entries, all absent but those set.
FILE_TABLE_S Table() {
    FILE_TABLE_S t;
    t.SubImageCount = PACKET_MAX_ENTRIES;
    // The zero fill is what makes the entries absent, since a file length of 0 counts as no image.
    // The memory comes from calloc, so the owning pointer has to release it with free.
    t.pstFileStruct.reset(static_cast<FILE_STRUCT_S *>(std::calloc(PACKET_MAX_ENTRIES, sizeof(FILE_STRUCT_S))));
    return t;
}

// Sets only the position in the package and the length. FlashOffset keeps its value, so tests
// about placement set it themselves. The index is not checked and must be below
// PACKET_MAX_ENTRIES.
void Put(FILE_TABLE_S &t, uint32_t index, uint32_t offset, uint32_t length) {
    t.pstFileStruct[index].FileOffset = offset;
    t.pstFileStruct[index].FileLength = length;
}

TEST(ImageCheck, FitAgainstFileAndPartition) {
    // The wrapping row needs a 64-bit sum: 0xfffff000 + 0x2000 is 0x100001000, 0x1000 past the end
    // of the file, while in 32 bits it would come out as 0x1000 and pass. A partition size of 0
    // means unknown and switches off the partition limit only.
    const struct {
        uint32_t offset, length;
        uint64_t file;
        uint32_t part;
        UPDATE_FIT_E fit;
    } cases[] = {
        {4096, 100, 4196, 100, UPDATE_FIT_OK},                             // exactly to the end, exactly the partition
        {4096, 101, 4196, 1000, UPDATE_FIT_BEYOND_FILE},                   // one byte past the end
        {4096, 101, 8192, 100, UPDATE_FIT_TOO_LARGE},                      // one byte over the partition
        {0xfffff000u, 0x2000, 0x100000000ull, 0, UPDATE_FIT_BEYOND_FILE},  // offset + length wraps 32 bits
        {4096, 9000000, 9004096, 0, UPDATE_FIT_OK},               // no partition size known: only the file bounds
        {4096, 9000000, 9004096, 8388608, UPDATE_FIT_TOO_LARGE},  // 9,000,000 bytes for an 8 MiB kernel partition
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        FILE_STRUCT_S e{};
        e.FileOffset = c.offset;
        e.FileLength = c.length;
        EXPECT_EQ(UPDATE_CheckFit(&e, c.file, c.part), c.fit);
    }
}

// Board 8: boot loader 0, configuration 2, kernel 3 (/dev/mtd4, 8 MiB),
// program 4, web control 5, tool 8, customization 10.
TEST(ImageCheck, ImagesOfTheRequestOnBoard8) {
    const BOARD_INFO_S *b = Board(8);
    ASSERT_NE(b, nullptr);
    // Chosen so that an image of 20,000,000 bytes at offset 4096 ends 4096 bytes past the package,
    // while one of 9,000,000 ends well inside it and can fail only on the partition size. The
    // larger one breaks both limits on the kernel, and the expected fault shows that the end of
    // the file is reported first.
    const uint64_t file = 20000000;
    const struct {
        const char *what;
        uint32_t index, offset, length, type;
        // True when this program writes the images, so the board's partition sizes apply. False
        // when the packaged tool takes over: the sizes are then left to it, but the images must
        // still lie within the file. The tool's own entry is checked only in that second case.
        bool here;
        int rc;
        UPDATE_FIT_E fit;
    } cases[] = {
        {"kernel too large", 3, 4096, 9000000, UPDATE_TYPE_ALL, true, -1, UPDATE_FIT_TOO_LARGE},
        {"kernel past the end", 3, 4096, 20000000, UPDATE_TYPE_KERNEL, true, -1, UPDATE_FIT_BEYOND_FILE},
        {"kernel fits", 3, 4096, 8388608, UPDATE_TYPE_KERNEL, true, 0, UPDATE_FIT_OK},
        {"kernel not asked for", 3, 4096, 9000000, UPDATE_TYPE_PROGRAM, true, 0, UPDATE_FIT_OK},
        {"hand-over: the tool's layout holds", 3, 4096, 9000000, UPDATE_TYPE_KERNEL, false, 0, UPDATE_FIT_OK},
        {"hand-over: still within the file", 3, 4096, 20000000, UPDATE_TYPE_KERNEL, false, -1, UPDATE_FIT_BEYOND_FILE},
        {"boot loader over 768 KiB", 0, 4096, 0xc0001, UPDATE_TYPE_UBOOT, true, -1, UPDATE_FIT_TOO_LARGE},
        {"configuration is only cleared", 2, 4096, 20000000, UPDATE_TYPE_CONFIG, true, 0, UPDATE_FIT_OK},
        {"tool past the end, run", 8, 4096, 20000000, UPDATE_TYPE_SELF | UPDATE_TYPE_PROGRAM, false, -1,
         UPDATE_FIT_BEYOND_FILE},
        {"tool past the end, not run", 8, 4096, 20000000, UPDATE_TYPE_SELF | UPDATE_TYPE_PROGRAM, true, 0,
         UPDATE_FIT_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FILE_TABLE_S t = Table();
        Put(t, c.index, c.offset, c.length);
        UPDATE_IMAGE_FAULT_S fault{};
        EXPECT_EQ(UPDATE_CheckImages(b, &t, file, c.type, c.here, &fault), c.rc == 0);
        // The fault record is compared only after a refusal; the fit given in passing rows is not
        // used.
        if (c.rc != 0) {
            EXPECT_EQ(fault.eFit, c.fit);
            EXPECT_EQ(fault.ullLength, c.length);
        }
    }
}

TEST(ImageCheck, RefusalNamesImageLengthAndLimit) {
    const BOARD_INFO_S *b = Board(8);
    ASSERT_NE(b, nullptr);
    FILE_TABLE_S t = Table();
    Put(t, 3, 4096, 9000000);
    UPDATE_IMAGE_FAULT_S fault{};
    // 4096 + 9000000 is exactly 9004096, so the package is long enough and only the 8 MiB
    // partition can refuse.
    ASSERT_FALSE(UPDATE_CheckImages(b, &t, 9004096, UPDATE_TYPE_ALL, true, &fault));
    char text[512];
    UPDATE_FormatImageFault(&fault, text, sizeof text);
    EXPECT_STREQ(text, "sub image uImage.bin: 9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes\n");
    Put(t, 3, 4096, 9000000);
    // The same entry in a shorter package now breaks both limits, and the message must speak of
    // the file. The fault record is reused, so this refusal has to replace what the first one
    // left.
    ASSERT_FALSE(UPDATE_CheckImages(b, &t, 5000000, UPDATE_TYPE_ALL, true, &fault));
    UPDATE_FormatImageFault(&fault, text, sizeof text);
    EXPECT_STREQ(text,
                 "sub image uImage.bin: 9000000 bytes at offset 4096 reach past the end of the package "
                 "(5000000 bytes)\n");
}

// Boards that write at the entry's flash offset: the NOR board 4 (kernel
// slot 0xb0000, 0x150000 bytes, entry 3) and the eMMC board 11 (kernel slot
// 0xcc0000, 0x800000 bytes). The NAND board 8 writes the partition's own
// device from its start, whatever the offset says.
TEST(ImageCheck, EntryLiesInsideItsSlot) {
    // A slot runs from its start up to but not including its end. For board 4 that end is 0xb0000
    // + 0x150000 = 0x200000, so 0x1000 bytes at 0x1ff000 would just fit and 0x1001 are one too
    // many. For board 11 it is 0xcc0000 + 0x800000 = 0x14c0000.
    const struct {
        const char *what;
        uint32_t board, flash, length;
        bool here;
        UPDATE_FIT_E fit;
    } cases[] = {
        {"NOR: offset before the slot (the flipped bit)", 4, 0x30000, 0x1000, true, UPDATE_FIT_OUTSIDE},
        {"NOR: offset past its end", 4, 0x200000, 0x1000, true, UPDATE_FIT_OUTSIDE},
        {"NOR: length crossing the end", 4, 0x1ff000, 0x1001, true, UPDATE_FIT_OUTSIDE},
        {"NOR: inside and fitting", 4, 0xc0000, 0x1000, true, UPDATE_FIT_OK},
        {"NOR: the exact slot", 4, 0xb0000, 0x150000, true, UPDATE_FIT_OK},
        {"NOR: handed over, the tool's layout holds", 4, 0x30000, 0x1000, false, UPDATE_FIT_OK},
        {"eMMC: offset before the slot", 11, 0xc0000, 0x1000, true, UPDATE_FIT_OUTSIDE},
        {"eMMC: offset past its end", 11, 0x14c0000, 0x1000, true, UPDATE_FIT_OUTSIDE},
        {"eMMC: length crossing the end", 11, 0x14bf000, 0x1001, true, UPDATE_FIT_OUTSIDE},
        {"eMMC: inside and fitting", 11, 0xd00000, 0x1000, true, UPDATE_FIT_OK},
        {"eMMC: the exact slot", 11, 0xcc0000, 0x800000, true, UPDATE_FIT_OK},
        {"NAND: the offset is not where it goes", 8, 0x30000, 0x1000, true, UPDATE_FIT_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const BOARD_INFO_S *b = Board(c.board);
        ASSERT_NE(b, nullptr);
        FILE_TABLE_S t = Table();
        Put(t, 3, 4096, c.length);
        t.pstFileStruct[3].FlashOffset = c.flash;
        // The package ends exactly where the entry does, so the file limit never refuses and the
        // result depends on placement alone.
        const uint64_t file = 4096 + static_cast<uint64_t>(c.length);
        UPDATE_IMAGE_FAULT_S fault{};
        EXPECT_EQ(UPDATE_CheckImages(b, &t, file, UPDATE_TYPE_KERNEL, c.here, &fault), c.fit == UPDATE_FIT_OK);
        if (c.fit != UPDATE_FIT_OK) {
            EXPECT_EQ(fault.eFit, c.fit);
            EXPECT_EQ(fault.ullFlashOffset, c.flash);
        }
        // The entry on its own, as mkpkg create and show ask: always as written here.
        EXPECT_EQ(UPDATE_CheckEntry(b, 3, &t.pstFileStruct[3], file, &fault), c.here && c.fit == UPDATE_FIT_OK);
    }
}

TEST(ImageCheck, PlacementRefusalNamesEntryOffsetAndSlot) {
    const BOARD_INFO_S *b = Board(4);
    ASSERT_NE(b, nullptr);
    FILE_TABLE_S t = Table();
    // The length would fit the slot, but from 0x30000 the image ends at 0x7b011, before the slot
    // begins at 0xb0000. The refusal is therefore about the place and not the size.
    Put(t, 3, 4096, 307217);
    t.pstFileStruct[3].FlashOffset = 0x30000;
    UPDATE_IMAGE_FAULT_S fault{};
    ASSERT_FALSE(UPDATE_CheckImages(b, &t, 4096 + 307217, UPDATE_TYPE_ALL, true, &fault));
    char text[512];
    UPDATE_FormatImageFault(&fault, text, sizeof text);
    EXPECT_STREQ(text,
                 "sub image uImage.bin: 307217 bytes at flash offset 0x30000 lie outside partition /dev/mtd4 "
                 "(0xb0000 to 0x200000)\n");
}

TEST(ImageCheck, CarriedKindsAndHandOver) {
    const BOARD_INFO_S *b = Board(8);
    ASSERT_NE(b, nullptr);
    FILE_TABLE_S empty = Table();
    // The configuration counts as carried even by an empty table, yet this mask gives false, so
    // UPDATE_TYPE_ALL does not bring the configuration in.
    EXPECT_FALSE(UPDATE_CarriesAny(b, &empty, UPDATE_TYPE_ALL | UPDATE_TYPE_SELF));
    EXPECT_FALSE(UPDATE_CarriesAny(b, &empty, UPDATE_TYPE_UBOOT));
    EXPECT_TRUE(UPDATE_CarriesAny(b, &empty, UPDATE_TYPE_CONFIG));  // its write clears the partition
    EXPECT_FALSE(UPDATE_HandsOver(b, &empty, UPDATE_TYPE_ALL | UPDATE_TYPE_SELF));

    FILE_TABLE_S toolOnly = Table();
    Put(toolOnly, 8, 4096, 1000);
    EXPECT_FALSE(UPDATE_CarriesAny(b, &toolOnly, UPDATE_TYPE_ALL | UPDATE_TYPE_SELF));  // the tool is no kind asked for
    // A hand-over needs both the tool's entry in the package and UPDATE_TYPE_SELF in the request;
    // the empty table above lacks the first, the next line the second.
    EXPECT_TRUE(UPDATE_HandsOver(b, &toolOnly, UPDATE_TYPE_PROGRAM | UPDATE_TYPE_SELF));
    EXPECT_FALSE(UPDATE_HandsOver(b, &toolOnly, UPDATE_TYPE_PROGRAM));

    FILE_TABLE_S custom = Table();
    Put(custom, 10, 4096, 1000);  // the OEM archive is the oem kind of "all"
    EXPECT_TRUE(UPDATE_CarriesAny(b, &custom, UPDATE_TYPE_ALL));
    EXPECT_FALSE(UPDATE_CarriesAny(b, &custom, UPDATE_TYPE_KERNEL));
}

}  // namespace
