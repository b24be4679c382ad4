#include "package/board.h"

#include <initializer_list>

// Starts out null, and the selection functions below do not touch it: they write only through the
// pointer their caller passes. Code that reads through it must first make sure it has been set.
BOARD_INFO_S *g_pstBoardInfo = nullptr;

namespace {

// One row of a layout as written in the lists below. It carries its own slot number, so a list may
// skip slots and give them in any order. The erase size is missing here because MakeLayout applies
// a single value to the whole layout.
struct Slot {
    int slot;
    const char *name;
    uint64_t offset;
    uint64_t size;
    uint32_t flag;
};

// Turns a sparse list of rows into a full slot array. It starts from a zeroed layout, so a slot
// that no row names keeps an empty name and zero offset, size, erase size and flag. Since the
// results are constexpr variables, a slot number outside astSlot stops the build instead of
// writing past the array.
constexpr FLASH_LAYOUT_S MakeLayout(uint32_t eraseSize, std::initializer_list<Slot> slots) {
    FLASH_LAYOUT_S layout{};
    for (const Slot &s : slots) {
        // The row's number is the array index, not its position in the list: the row for slot 17
        // in layout 0 is the thirteenth listed but fills astSlot[17]. A number listed twice would
        // take the later row's offset and size, yet keep the tail of a longer earlier name, as the
        // copy below does not clear it.
        PARTITION_INFO_S &p = layout.astSlot[s.slot];
        // Copies at most 15 characters, indexes 0 to 14, and cuts a longer name without notice.
        // The longest name in use, "bootlogo_non.gz", has exactly 15 characters, so a new name
        // must not be longer. For shorter names the zeroed layout already supplies the terminator.
        for (int i = 0; i < 15 && s.name[i] != '\0'; ++i) {
            p.szName[i] = s.name[i];
        }
        p.Offset = s.offset;
        p.Size = s.size;
        // In all layouts but 2 and 4, offsets and sizes are whole multiples of this value. Keep
        // that when moving a partition: a boundary inside an erase block makes two neighbours
        // share it, and erasing one then clears part of the other.
        p.EraseSize = eraseSize;
        p.Flag = s.flag;
    }
    return layout;
}

// A 128 MiB chip filled without gaps. Offset order differs from slot order: program ends at
// 0x1200000 + 0x6880000 = 0x7a80000, where erasecnt starts, followed by backenv, custom and
// ActiveX, which ends at 0x8000000, the chip size. Resizing one partition means moving its
// neighbours so that the sum still holds.
constexpr FLASH_LAYOUT_S kLayout0 = MakeLayout(0x20000, {
                                                            Slot{0, "chip", 0x0, 0x8000000, 1},
                                                            Slot{1, "uboot", 0x0, 0xc0000, 1},
                                                            Slot{2, "env", 0xc0000, 0x80000, 1},
                                                            Slot{3, "config", 0x200000, 0x800000, 1},
                                                            Slot{4, "kernel", 0xa00000, 0x800000, 1},
                                                            Slot{5, "program", 0x1200000, 0x6880000, 1},
                                                            Slot{6, "ActiveX", 0x7b00000, 0x500000, 1},
                                                            Slot{7, "backenv", 0x7aa0000, 0x20000, 1},
                                                            Slot{8, "custom", 0x7ac0000, 0x40000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x1c0000, 0x40000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x180000, 0x40000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x140000, 0x40000, 0},
                                                            Slot{17, "erasecnt", 0x7a80000, 0x20000, 1},
                                                        });
// Same chip size and order as layout 0, with other shares: config grows by 2 MiB and ActiveX by 7
// MiB, and program gives up those 9 MiB (0x6880000 - 0x5f80000 = 0x900000). The partitions in
// front of config keep their places.
constexpr FLASH_LAYOUT_S kLayout1 = MakeLayout(0x20000, {
                                                            Slot{0, "chip", 0x0, 0x8000000, 1},
                                                            Slot{1, "uboot", 0x0, 0xc0000, 1},
                                                            Slot{2, "env", 0xc0000, 0x80000, 1},
                                                            Slot{3, "config", 0x200000, 0xa00000, 1},
                                                            Slot{4, "kernel", 0xc00000, 0x800000, 1},
                                                            Slot{5, "program", 0x1400000, 0x5f80000, 1},
                                                            Slot{6, "ActiveX", 0x7400000, 0xc00000, 1},
                                                            Slot{7, "backenv", 0x73a0000, 0x20000, 1},
                                                            Slot{8, "custom", 0x73c0000, 0x40000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x1c0000, 0x40000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x180000, 0x40000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x140000, 0x40000, 0},
                                                            Slot{17, "erasecnt", 0x7380000, 0x20000, 1},
                                                        });
// A 16 MiB chip with 64 KiB erase blocks. The three logos lie inside env: they run from 0x41000 to
// 0x50000, and env covers 0x40000 to 0x50000, a single erase block. Erasing that block for a logo
// therefore clears env as well, so its first 0x1000 bytes have to be preserved by whoever writes a
// logo.
constexpr FLASH_LAYOUT_S kLayout2 = MakeLayout(0x10000, {
                                                            Slot{0, "chip", 0x0, 0x1000000, 1},
                                                            Slot{1, "uboot", 0x0, 0x40000, 1},
                                                            Slot{2, "env", 0x40000, 0x10000, 1},
                                                            Slot{3, "config", 0x50000, 0x60000, 1},
                                                            Slot{4, "kernel", 0xb0000, 0x1b0000, 1},
                                                            Slot{5, "program", 0x260000, 0xc80000, 1},
                                                            Slot{6, "ActiveX", 0xf00000, 0x100000, 1},
                                                            Slot{7, "backenv", 0xee0000, 0x10000, 1},
                                                            Slot{8, "custom", 0xef0000, 0x10000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x41000, 0x5000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x46000, 0x5000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x4b000, 0x5000, 0},
                                                        });
// A 32 MiB chip that also holds slave images in slots 9 to 11, placed after ActiveX and running to
// the chip's end: 0x1a00000 + 0x600000 = 0x2000000. The slave uboot and program are smaller than
// their main counterparts, so an image that fits the main partition may not fit the slave one.
// Each logo has an erase block of its own here.
constexpr FLASH_LAYOUT_S kLayout3 = MakeLayout(0x10000, {
                                                            Slot{0, "chip", 0x0, 0x2000000, 1},
                                                            Slot{1, "uboot", 0x0, 0x60000, 1},
                                                            Slot{2, "env", 0x60000, 0x10000, 1},
                                                            Slot{3, "config", 0xa0000, 0x1d0000, 1},
                                                            Slot{4, "kernel", 0x270000, 0x300000, 1},
                                                            Slot{5, "program", 0x570000, 0xf50000, 1},
                                                            Slot{6, "ActiveX", 0x14e0000, 0x200000, 1},
                                                            Slot{7, "backenv", 0x14c0000, 0x10000, 1},
                                                            Slot{8, "custom", 0x14d0000, 0x10000, 1},
                                                            Slot{9, "uboot_slave", 0x16e0000, 0x20000, 1},
                                                            Slot{10, "kernel_slave", 0x1700000, 0x300000, 1},
                                                            Slot{11, "program_slave", 0x1a00000, 0x600000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x70000, 0x10000, 1},
                                                            Slot{13, "bootlogo_en.gz", 0x80000, 0x10000, 1},
                                                            Slot{14, "bootlogo_non.gz", 0x90000, 0x10000, 1},
                                                        });
// An 8 MiB chip without ActiveX, backenv or custom, so slots 6 to 8 stay zeroed and a reader has
// to expect empty names there. The program ends the chip at 0x200000 + 0x600000 = 0x800000. As in
// layout 2, the logos share env's only erase block.
constexpr FLASH_LAYOUT_S kLayout4 = MakeLayout(0x10000, {
                                                            Slot{0, "chip", 0x0, 0x800000, 1},
                                                            Slot{1, "uboot", 0x0, 0x40000, 1},
                                                            Slot{2, "env", 0x40000, 0x10000, 1},
                                                            Slot{3, "config", 0x50000, 0x60000, 1},
                                                            Slot{4, "kernel", 0xb0000, 0x150000, 1},
                                                            Slot{5, "program", 0x200000, 0x600000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x41000, 0x5000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x46000, 0x5000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x4b000, 0x5000, 0},
                                                        });
// A disk layout: slot 0 has size 0, so it gives no total to check the other partitions against.
// The partitions run without gaps from boot at 0x100000 to the end of custom at 0x5c700000;
// program then starts apart from them, at the 2 GiB mark. There is a slave kernel but no slave
// uboot or program.
constexpr FLASH_LAYOUT_S kLayout5 = MakeLayout(0x20000, {
                                                            Slot{0, "ssd_or_emmc", 0x0, 0x0, 1},
                                                            Slot{1, "boot", 0x100000, 0x4000000, 1},
                                                            Slot{2, "env", 0x4100000, 0x100000, 1},
                                                            Slot{3, "cfg", 0x1c300000, 0x40000000, 1},
                                                            Slot{4, "kernel", 0x4200000, 0x8000000, 1},
                                                            Slot{5, "program", 0x80000000, 0x40000000, 1},
                                                            Slot{6, "ActiveX", 0x14300000, 0x8000000, 1},
                                                            Slot{7, "backenv", 0xc200000, 0x100000, 1},
                                                            Slot{8, "custom", 0x5c600000, 0x100000, 0},
                                                            Slot{10, "kernel_slave", 0xc300000, 0x8000000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x5c400000, 0x100000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x5c300000, 0x100000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x5c500000, 0x100000, 0},
                                                        });
// The chip entry starts at 0x1c0000, not 0, and its size is what remains of 128 MiB: 0x1c0000 +
// 0x7e40000 = 0x8000000. Offsets of the other slots are still counted from the start of the flash,
// not from the chip entry, as uboot's own 0x1c0000 shows.
constexpr FLASH_LAYOUT_S kLayout6 = MakeLayout(0x20000, {
                                                            Slot{0, "chip", 0x1c0000, 0x7e40000, 1},
                                                            Slot{1, "uboot", 0x1c0000, 0x480000, 1},
                                                            Slot{2, "env", 0x840000, 0x80000, 1},
                                                            Slot{3, "config", 0xa40000, 0x800000, 1},
                                                            Slot{4, "kernel", 0x1240000, 0x1200000, 1},
                                                            Slot{5, "program", 0x2440000, 0x4500000, 1},
                                                            Slot{6, "ActiveX", 0x7400000, 0xc00000, 1},
                                                            Slot{7, "backenv", 0x6960000, 0x20000, 1},
                                                            Slot{8, "custom", 0x7380000, 0x80000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x9c0000, 0x80000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x940000, 0x80000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x8c0000, 0x80000, 0},
                                                            Slot{15, "fenv", 0x640000, 0x200000, 1},
                                                            Slot{16, "tvconfig", 0x6980000, 0xa00000, 1},
                                                            Slot{17, "erasecnt", 0x6940000, 0x20000, 1},
                                                        });
// A 128 MiB chip with slave images at its end, the last reaching 0x77c0000 + 0x840000 = 0x8000000.
// The slave kernel has 3 MiB against 8 MiB for the main one, and the slave program is far smaller
// than the main program, so sizes must be checked against the slot really written.
constexpr FLASH_LAYOUT_S kLayout7 = MakeLayout(0x20000, {
                                                            Slot{0, "chip", 0x0, 0x8000000, 1},
                                                            Slot{1, "uboot", 0x0, 0xc0000, 1},
                                                            Slot{2, "env", 0xc0000, 0x80000, 1},
                                                            Slot{3, "config", 0x2c0000, 0xa00000, 1},
                                                            Slot{4, "kernel", 0xcc0000, 0x800000, 1},
                                                            Slot{5, "program", 0x14c0000, 0x55e0000, 1},
                                                            Slot{6, "ActiveX", 0x6ac0000, 0x800000, 1},
                                                            Slot{7, "backenv", 0x72c0000, 0x80000, 1},
                                                            Slot{8, "custom", 0x7340000, 0x100000, 1},
                                                            Slot{9, "uboot_slave", 0x7440000, 0x80000, 1},
                                                            Slot{10, "kernel_slave", 0x74c0000, 0x300000, 1},
                                                            Slot{11, "program_slave", 0x77c0000, 0x840000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x140000, 0x80000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x1c0000, 0x80000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x240000, 0x80000, 0},
                                                            Slot{17, "erasecnt", 0x6aa0000, 0x20000, 1},
                                                        });
// Here program comes last instead of ActiveX and takes the rest of the chip: 0x1ec0000 + 0x6140000
// = 0x8000000. ActiveX is 0x7e0000 long, not a full 8 MiB, because erasecnt takes the 0x20000
// bytes between its end at 0x1d20000 and backenv at 0x1d40000.
constexpr FLASH_LAYOUT_S kLayout8 = MakeLayout(0x20000, {
                                                            Slot{0, "chip", 0x0, 0x8000000, 1},
                                                            Slot{1, "uboot", 0x0, 0xc0000, 1},
                                                            Slot{2, "env", 0x140000, 0x80000, 1},
                                                            Slot{3, "config", 0x340000, 0xa00000, 1},
                                                            Slot{4, "kernel", 0xd40000, 0x800000, 1},
                                                            Slot{5, "program", 0x1ec0000, 0x6140000, 1},
                                                            Slot{6, "ActiveX", 0x1540000, 0x7e0000, 1},
                                                            Slot{7, "backenv", 0x1d40000, 0x80000, 1},
                                                            Slot{8, "custom", 0x1dc0000, 0x100000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x1c0000, 0x80000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x240000, 0x80000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x2c0000, 0x80000, 0},
                                                            Slot{15, "fenv", 0xc0000, 0x80000, 1},
                                                            Slot{17, "erasecnt", 0x1d20000, 0x20000, 1},
                                                        });
// Slot 6 is absent, which agrees with profile 9 having no ActiveX target. As in layout 6 the chip
// entry does not start at 0: 0x2c0000 + 0x7d40000 = 0x8000000. The copy of uboot in slot 19
// follows uboot directly and has the same size, so the two must be resized together.
constexpr FLASH_LAYOUT_S kLayout9 = MakeLayout(0x20000, {
                                                            Slot{0, "chip", 0x2c0000, 0x7d40000, 1},
                                                            Slot{1, "uboot", 0x2c0000, 0xc0000, 1},
                                                            Slot{2, "env", 0x4c0000, 0x80000, 1},
                                                            Slot{3, "config", 0x6c0000, 0x1000000, 1},
                                                            Slot{4, "kernel", 0x16c0000, 0x800000, 1},
                                                            Slot{5, "program", 0x2180000, 0x5e80000, 1},
                                                            Slot{7, "backenv", 0x1ec0000, 0x80000, 1},
                                                            Slot{8, "custom", 0x2080000, 0x100000, 1},
                                                            Slot{12, "bootlogo_zh.gz", 0x640000, 0x80000, 0},
                                                            Slot{13, "bootlogo_en.gz", 0x5c0000, 0x80000, 0},
                                                            Slot{14, "bootlogo_non.gz", 0x540000, 0x80000, 0},
                                                            Slot{15, "fenv", 0x440000, 0x80000, 1},
                                                            Slot{17, "erasecnt", 0x2040000, 0x40000, 1},
                                                            Slot{18, "panic", 0x1f40000, 0x100000, 1},
                                                            Slot{19, "ubootbak", 0x380000, 0xc0000, 1},
                                                        });
// Layout 5 with both kernels doubled to 256 MiB. Backenv, behind one kernel, moves up by
// 0x8000000, and what follows the slave kernel moves by 0x10000000, for example cfg from
// 0x1c300000 to 0x2c300000. Program keeps its place at 0x80000000. The database begins where
// program ends and has size 0, so its extent cannot be read from this table.
constexpr FLASH_LAYOUT_S kLayout10 = MakeLayout(0x20000, {
                                                             Slot{0, "ssd", 0x0, 0x0, 1},
                                                             Slot{1, "boot", 0x100000, 0x4000000, 1},
                                                             Slot{2, "env", 0x4100000, 0x100000, 1},
                                                             Slot{3, "cfg", 0x2c300000, 0x40000000, 1},
                                                             Slot{4, "kernel", 0x4200000, 0x10000000, 1},
                                                             Slot{5, "program", 0x80000000, 0x40000000, 1},
                                                             Slot{6, "ActiveX", 0x24300000, 0x8000000, 1},
                                                             Slot{7, "backenv", 0x14200000, 0x100000, 1},
                                                             Slot{8, "custom", 0x6c600000, 0x100000, 0},
                                                             Slot{10, "kernel_slave", 0x14300000, 0x10000000, 1},
                                                             Slot{12, "bootlogo_zh.gz", 0x6c400000, 0x100000, 0},
                                                             Slot{13, "bootlogo_en.gz", 0x6c300000, 0x100000, 0},
                                                             Slot{14, "bootlogo_non.gz", 0x6c500000, 0x100000, 0},
                                                             Slot{20, "database", 0xc0000000, 0x0, 1},
                                                         });
// Layout 7 stretched to 256 MiB: the added 0x8000000 bytes all go to program (0x55e0000 becomes
// 0xd5e0000), and each partition behind it moves up by the same amount. Partitions in front of
// program are unchanged.
constexpr FLASH_LAYOUT_S kLayout11 = MakeLayout(0x20000, {
                                                             Slot{0, "chip", 0x0, 0x10000000, 1},
                                                             Slot{1, "uboot", 0x0, 0xc0000, 1},
                                                             Slot{2, "env", 0xc0000, 0x80000, 1},
                                                             Slot{3, "config", 0x2c0000, 0xa00000, 1},
                                                             Slot{4, "kernel", 0xcc0000, 0x800000, 1},
                                                             Slot{5, "program", 0x14c0000, 0xd5e0000, 1},
                                                             Slot{6, "ActiveX", 0xeac0000, 0x800000, 1},
                                                             Slot{7, "backenv", 0xf2c0000, 0x80000, 1},
                                                             Slot{8, "custom", 0xf340000, 0x100000, 1},
                                                             Slot{9, "uboot_slave", 0xf440000, 0x80000, 1},
                                                             Slot{10, "kernel_slave", 0xf4c0000, 0x300000, 1},
                                                             Slot{11, "program_slave", 0xf7c0000, 0x840000, 1},
                                                             Slot{12, "bootlogo_zh.gz", 0x140000, 0x80000, 0},
                                                             Slot{13, "bootlogo_en.gz", 0x1c0000, 0x80000, 0},
                                                             Slot{14, "bootlogo_non.gz", 0x240000, 0x80000, 0},
                                                             Slot{17, "erasecnt", 0xeaa0000, 0x20000, 1},
                                                         });
// A 256 MiB chip in which program is followed only by panic: 0x2300000 + 0xdc00000 = 0xff00000,
// and panic fills the last 1 MiB. Enlarging program would run into it.
constexpr FLASH_LAYOUT_S kLayout12 = MakeLayout(0x20000, {
                                                             Slot{0, "chip", 0x0, 0x10000000, 1},
                                                             Slot{1, "uboot", 0x0, 0x100000, 1},
                                                             Slot{2, "env", 0x180000, 0x80000, 1},
                                                             Slot{3, "config", 0x380000, 0xa00000, 1},
                                                             Slot{4, "kernel", 0xd80000, 0xc00000, 1},
                                                             Slot{5, "program", 0x2300000, 0xdc00000, 1},
                                                             Slot{6, "ActiveX", 0x1980000, 0x7e0000, 1},
                                                             Slot{7, "backenv", 0x2180000, 0x80000, 1},
                                                             Slot{8, "custom", 0x2200000, 0x100000, 1},
                                                             Slot{12, "bootlogo_zh.gz", 0x200000, 0x80000, 0},
                                                             Slot{13, "bootlogo_en.gz", 0x280000, 0x80000, 0},
                                                             Slot{14, "bootlogo_non.gz", 0x300000, 0x80000, 0},
                                                             Slot{15, "fenv", 0x100000, 0x80000, 1},
                                                             Slot{17, "erasecnt", 0x2160000, 0x20000, 1},
                                                             Slot{18, "panic", 0xff00000, 0x100000, 1},
                                                         });
// The chip size, 0x200000000 or 8 GiB, does not fit into 32 bits, so offsets and sizes have to
// stay 64 bits wide wherever they are passed on. The erase block is 512 KiB, four times that of
// the other large layouts, and the logos and env are 2 MiB each to suit.
constexpr FLASH_LAYOUT_S kLayout13 = MakeLayout(0x80000, {
                                                             Slot{0, "chip", 0x0, 0x200000000, 1},
                                                             Slot{1, "uboot", 0x0, 0x2000000, 1},
                                                             Slot{2, "env", 0x2000000, 0x200000, 1},
                                                             Slot{3, "config", 0x2800000, 0x4000000, 1},
                                                             Slot{4, "kernel", 0x6800000, 0x8000000, 1},
                                                             Slot{5, "program", 0xe800000, 0x28000000, 1},
                                                             Slot{6, "ActiveX", 0x36800000, 0x2000000, 1},
                                                             Slot{7, "backenv", 0x38800000, 0x200000, 1},
                                                             Slot{8, "custom", 0x38a00000, 0x200000, 1},
                                                             Slot{12, "bootlogo_zh.gz", 0x2200000, 0x200000, 1},
                                                             Slot{13, "bootlogo_en.gz", 0x2400000, 0x200000, 1},
                                                             Slot{14, "bootlogo_non.gz", 0x2600000, 0x200000, 1},
                                                             Slot{20, "database", 0x38c00000, 0x340000000, 1},
                                                         });

// Marks a target that a board does not have. Its number 0 is also the number of uboot on most
// profiles, so the number alone does not tell an absent target from a present one.
constexpr IMAGE_TARGET_S kNone{0, ""};

// NAND boards with the seven standard MTD partitions.
constexpr BOARD_INFO_S MakeNandBoard(uint32_t reserved, uint32_t flashType, uint32_t mask) {
    // The base of every profile: the other builders call this function and then override single
    // targets. A target added or changed here reaches all of them, so each builder below has to be
    // checked after such a change.
    BOARD_INFO_S b{};
    b.Reserved = reserved;
    b.FlashType = flashType;
    b.SupportMask = mask;
    // From here each target is assigned, the absent ones included, so this list shows in one place
    // what a builder below inherits when it says nothing.
    b.stPartTable = kNone;
    b.stUboot = {0, "/dev/mtd1"};
    b.stExtra1 = {1, "/dev/mtd2"};
    b.stConfig = {2, "/dev/mtd3"};
    b.stKernel = {3, "/dev/mtd4"};
    b.stProgram = {4, "/dev/mtd5"};
    b.stExtra2 = kNone;
    b.stActiveX = {5, "/dev/mtd6"};
    b.stExtra3 = {9, "/dev/mtd7"};
    b.stExtra4 = kNone;
    b.stExtra5 = kNone;
    b.stSlaveUboot = kNone;
    b.stSlaveKernel = kNone;
    b.stSlaveProgram = kNone;
    b.stTvConfig = kNone;
    // No layout is known at build time. UPDATE_SelectBoardById fills this in, so reading it on a
    // profile that has not been selected gives null.
    b.pstLayout = nullptr;
    return b;
}

constexpr BOARD_INFO_S MakeProfile1() {
    BOARD_INFO_S b = MakeNandBoard(1, 2, 0x1f);
    // With ActiveX gone, the target that the base puts on mtd7 moves down to mtd6. Both lines
    // belong together: without the first, ActiveX and stExtra3 would name the same device.
    b.stActiveX = kNone;
    b.stExtra3 = {9, "/dev/mtd6"};
    return b;
}

// NOR board with slave images (profile 3); profile 7 is the same on NAND.
constexpr BOARD_INFO_S MakeSlaveBoard(uint32_t reserved, uint32_t flashType, uint32_t mask) {
    BOARD_INFO_S b = MakeNandBoard(reserved, flashType, mask);
    // The base's mtd7 is replaced by mtd8, and the slave images take the three devices after it,
    // mtd9 to mtd11. ActiveX keeps mtd6 from the base.
    b.stExtra3 = {9, "/dev/mtd8"};
    // stExtra1 (inherited), stExtra4 and stExtra5 all name mtd2. Erasing or rewriting that device
    // as a whole for one of them affects the other two.
    b.stExtra4 = {1, "/dev/mtd2"};
    b.stExtra5 = {7, "/dev/mtd2"};
    b.stSlaveUboot = {11, "/dev/mtd9"};
    b.stSlaveKernel = {12, "/dev/mtd10"};
    b.stSlaveProgram = {13, "/dev/mtd11"};
    return b;
}

constexpr BOARD_INFO_S MakeProfile4() {
    BOARD_INFO_S b = MakeNandBoard(1, 1, 0xff);
    // ActiveX and stExtra3 each sit one device higher than in the base, at mtd7 and mtd8, and no
    // target of this profile names mtd6.
    b.stActiveX = {5, "/dev/mtd7"};
    b.stExtra3 = {9, "/dev/mtd8"};
    // As on the slave boards, these two share mtd2 with the inherited stExtra1.
    b.stExtra4 = {1, "/dev/mtd2"};
    b.stExtra5 = {7, "/dev/mtd2"};
    return b;
}

// Serves profiles 5 and 10, which differ only in stExtra2. All seven targets that the base points
// at an mtd device are overridden, which is needed because a disk board must not keep such a path
// by inheritance. The slave uboot and slave program stay empty; only the kernel has a second
// partition.
constexpr BOARD_INFO_S MakeDiskBoard(bool withExtra2) {
    BOARD_INFO_S b = MakeNandBoard(1, 1, 0x107f);
    // Of the builders here, only this one gives the partition table a target. That takes number 0,
    // so uboot is 1 here and not 0 as in the base: code must not assume that a number belongs to
    // the same target on each board.
    b.stPartTable = {0, "/dev/parttable"};
    b.stUboot = {1, "/dev/sda1"};
    b.stExtra1 = {10, "/dev/bootlogo_zh"};
    b.stConfig = {2, "/dev/sda7"};
    b.stKernel = {3, "/dev/sda3"};
    b.stProgram = {4, "/dev/sda8"};
    b.stExtra2 = withExtra2 ? IMAGE_TARGET_S{16, "/dev/sda9"} : kNone;
    b.stActiveX = {5, "/dev/sda6"};
    // Cleared on purpose: otherwise the base's mtd7 would remain in a disk profile.
    b.stExtra3 = kNone;
    b.stExtra4 = {6, "/dev/bootlogo_en"};
    b.stExtra5 = {7, "/dev/bootlogo_non"};
    b.stSlaveKernel = {15, "/dev/sda5"};
    return b;
}

constexpr BOARD_INFO_S MakeProfile6() {
    BOARD_INFO_S b = MakeNandBoard(1, 2, 0x8ff);
    b.stExtra1 = kNone;
    // An addition to the base set and not a replacement: ActiveX and stExtra3 remain on mtd6 and
    // mtd7. The matching layout 6 has the tvconfig partition in slot 16.
    b.stTvConfig = {14, "/dev/mtd9"};
    return b;
}

constexpr BOARD_INFO_S MakeProfile9() {
    BOARD_INFO_S b = MakeNandBoard(1, 2, 0xdf);
    b.stExtra1 = kNone;
    // Unlike profile 1, dropping ActiveX does not renumber the rest: stExtra3 stays on the base's
    // mtd7.
    b.stActiveX = kNone;
    return b;
}

// Replaces each mtd path of the base with an eMMC partition, so a new mtd target in the base would
// need a line here too. The three logo-range numbers 1, 6 and 7 have a partition each, where the
// slave boards put stExtra1, stExtra4 and stExtra5 on one device.
constexpr BOARD_INFO_S MakeEmmcBoard() {
    BOARD_INFO_S b = MakeNandBoard(1, 3, 0xff);
    b.stUboot = {0, "/dev/mmcblk0p1"};
    b.stExtra1 = {1, "/dev/mmcblk0p3"};
    b.stConfig = {2, "/dev/mmcblk0p6"};
    b.stKernel = {3, "/dev/mmcblk0p7"};
    b.stProgram = {4, "/dev/mmcblk0p8"};
    b.stActiveX = {5, "/dev/mmcblk0p9"};
    b.stExtra3 = {9, "/dev/mmcblk0p12"};
    b.stExtra4 = {6, "/dev/mmcblk0p4"};
    b.stExtra5 = {7, "/dev/mmcblk0p5"};
    return b;
}

// The profiles are constant but for pstLayout, which the selection sets.
BOARD_INFO_S g_astProfiles[BOARD_PROFILE_COUNT] = {
    MakeNandBoard(1, 2, 0xff),     // 0
    MakeProfile1(),                // 1
    MakeNandBoard(1, 2, 0x1f),     // 2
    MakeSlaveBoard(0, 1, 0x7ff),   // 3
    MakeProfile4(),                // 4
    MakeDiskBoard(false),          // 5
    MakeProfile6(),                // 6
    MakeSlaveBoard(1, 2, 0x27ff),  // 7
    MakeNandBoard(1, 2, 0x20ff),   // 8, with stExtra2 empty as on profile 0
    MakeProfile9(),                // 9
    MakeDiskBoard(true),           // 10
    MakeEmmcBoard(),               // 11
};

// The table is constant, but the profiles it points to are not, which is what lets the selection
// store a layout in them. Lookup goes by the id field and not by position; keep the id and the
// index in g_astProfiles equal when adding a row.
const BOARD_ENTRY_S kBoardTable[BOARD_PROFILE_COUNT] = {
    {0, &g_astProfiles[0]}, {1, &g_astProfiles[1]}, {2, &g_astProfiles[2]},   {3, &g_astProfiles[3]},
    {4, &g_astProfiles[4]}, {5, &g_astProfiles[5]}, {6, &g_astProfiles[6]},   {7, &g_astProfiles[7]},
    {8, &g_astProfiles[8]}, {9, &g_astProfiles[9]}, {10, &g_astProfiles[10]}, {11, &g_astProfiles[11]},
};

// Ids follow the same numbering as the profile table, because selection uses one id for both. Ids
// 12 and 13 exist only here.
const LAYOUT_ENTRY_S kLayoutTable[BOARD_LAYOUT_COUNT] = {
    {0, &kLayout0},   {1, &kLayout1},   {2, &kLayout2},   {3, &kLayout3},   {4, &kLayout4},
    {5, &kLayout5},   {6, &kLayout6},   {7, &kLayout7},   {8, &kLayout8},   {9, &kLayout9},
    {10, &kLayout10}, {11, &kLayout11}, {12, &kLayout12}, {13, &kLayout13},
};

}  // namespace

// Scans the rows for an equal id and returns a pointer into the static table, which the caller
// must not free. An unknown id gives null. The profile reached through the row may still lack its
// layout, since only the selection sets that.
const BOARD_ENTRY_S *BOARD_FindProfile(uint32_t id) {
    for (const BOARD_ENTRY_S &row : kBoardTable) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Works like BOARD_FindProfile but also finds ids that have no profile, such as 12. A hit here is
// therefore no proof that the board can be selected.
const LAYOUT_ENTRY_S *BOARD_FindLayout(uint32_t id) {
    for (const LAYOUT_ENTRY_S &row : kLayoutTable) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

bool UPDATE_SelectBoardById(uint32_t id, BOARD_INFO_S **ppstBoard) {
    const BOARD_ENTRY_S *profile = BOARD_FindProfile(id);
    if (profile == nullptr) {
        return false;
    }
    const LAYOUT_ENTRY_S *layout = BOARD_FindLayout(id);
    if (layout == nullptr) {
        return false;
    }
    profile->pstBoard->pstLayout = layout->pstLayout;
    *ppstBoard = profile->pstBoard;
    return true;
}

bool UPDATE_SelectBoard(BOARD_INFO_S **ppstBoard) {
    return UPDATE_SelectBoardById(UPDATE_BOARD_IDENTITY, ppstBoard);
}
