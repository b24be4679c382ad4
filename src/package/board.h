// Board profiles and flash partition layouts built into the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/request.h"

struct IMAGE_TARGET_S {
    uint32_t Index;      // entry of the package's sub-image table
    const char *pszDev;  // device node written; empty when the board has no such target
};

struct PARTITION_INFO_S {
    char szName[16];
    uint64_t Offset;
    uint64_t Size;
    uint32_t EraseSize;
    uint32_t Flag;
};
static_assert(sizeof(PARTITION_INFO_S) == 40, "partition slot is 40 bytes");

inline constexpr int FLASH_LAYOUT_SLOTS = 21;

// Slot roles of a layout.
enum : int {
    LAYOUT_SLOT_CHIP = 0,
    LAYOUT_SLOT_UBOOT = 1,
    LAYOUT_SLOT_ENV = 2,
    LAYOUT_SLOT_CONFIG = 3,
    LAYOUT_SLOT_KERNEL = 4,
    LAYOUT_SLOT_PROGRAM = 5,
    LAYOUT_SLOT_ACTIVEX = 6,
    LAYOUT_SLOT_BACKENV = 7,
    LAYOUT_SLOT_CUSTOM = 8,
    LAYOUT_SLOT_UBOOT_SLAVE = 9,
    LAYOUT_SLOT_KERNEL_SLAVE = 10,
    LAYOUT_SLOT_PROGRAM_SLAVE = 11,
    LAYOUT_SLOT_BOOTLOGO_ZH = 12,
    LAYOUT_SLOT_BOOTLOGO_EN = 13,
    LAYOUT_SLOT_BOOTLOGO_NON = 14,
    LAYOUT_SLOT_FENV = 15,
    LAYOUT_SLOT_TVCONFIG = 16,
    LAYOUT_SLOT_ERASECNT = 17,
    LAYOUT_SLOT_PANIC = 18,
    LAYOUT_SLOT_UBOOTBAK = 19,
    LAYOUT_SLOT_DATABASE = 20,
};

struct FLASH_LAYOUT_S {
    PARTITION_INFO_S astSlot[FLASH_LAYOUT_SLOTS];
};

// Storage kinds of FlashType: 1 NOR, 3 eMMC, anything else NAND.
enum : uint32_t { FLASH_TYPE_NOR = 1, FLASH_TYPE_NAND = 2, FLASH_TYPE_EMMC = 3 };

struct BOARD_INFO_S {
    uint32_t Reserved;
    uint32_t FlashType;
    uint32_t SupportMask;
    IMAGE_TARGET_S stPartTable;
    IMAGE_TARGET_S stUboot;
    IMAGE_TARGET_S stExtra1;
    IMAGE_TARGET_S stConfig;
    IMAGE_TARGET_S stKernel;
    IMAGE_TARGET_S stProgram;
    IMAGE_TARGET_S stExtra2;
    IMAGE_TARGET_S stActiveX;
    IMAGE_TARGET_S stExtra3;
    IMAGE_TARGET_S stExtra4;
    IMAGE_TARGET_S stExtra5;
    IMAGE_TARGET_S stSlaveUboot;
    IMAGE_TARGET_S stSlaveKernel;
    IMAGE_TARGET_S stSlaveProgram;
    IMAGE_TARGET_S stTvConfig;
    const FLASH_LAYOUT_S *pstLayout;  // set by the selection
};

struct BOARD_ENTRY_S {
    uint32_t id;
    BOARD_INFO_S *pstBoard;
};

struct LAYOUT_ENTRY_S {
    uint32_t id;
    const FLASH_LAYOUT_S *pstLayout;
};

inline constexpr int BOARD_PROFILE_COUNT = 12;
inline constexpr int BOARD_LAYOUT_COUNT = 14;

// The board identity set when the tool is built.
#ifndef UPDATE_BOARD_ID
#define UPDATE_BOARD_ID 8
#endif
inline constexpr uint32_t UPDATE_BOARD_IDENTITY = UPDATE_BOARD_ID;

// Each kind of sub-image that a board can hold: its target in the profile
// and the layout slot of its partition.
struct BOARD_KIND_S {
    uint32_t bit;  // UpdateType bit
    const IMAGE_TARGET_S BOARD_INFO_S::*target;
    int slot;
};
inline constexpr BOARD_KIND_S BOARD_KINDS[] = {
    {UPDATE_TYPE_KERNEL, &BOARD_INFO_S::stKernel, LAYOUT_SLOT_KERNEL},
    {UPDATE_TYPE_PROGRAM, &BOARD_INFO_S::stProgram, LAYOUT_SLOT_PROGRAM},
    {UPDATE_TYPE_UBOOT, &BOARD_INFO_S::stUboot, LAYOUT_SLOT_UBOOT},
    {UPDATE_TYPE_CONFIG, &BOARD_INFO_S::stConfig, LAYOUT_SLOT_CONFIG},
    {UPDATE_TYPE_ACTIVEX, &BOARD_INFO_S::stActiveX, LAYOUT_SLOT_ACTIVEX},
    {UPDATE_TYPE_SLAVE_UBOOT, &BOARD_INFO_S::stSlaveUboot, LAYOUT_SLOT_UBOOT_SLAVE},
    {UPDATE_TYPE_SLAVE_KERNEL, &BOARD_INFO_S::stSlaveKernel, LAYOUT_SLOT_KERNEL_SLAVE},
    {UPDATE_TYPE_SLAVE_PROGRAM, &BOARD_INFO_S::stSlaveProgram, LAYOUT_SLOT_PROGRAM_SLAVE},
    {UPDATE_TYPE_TVCONFIG, &BOARD_INFO_S::stTvConfig, LAYOUT_SLOT_TVCONFIG},
};
// The row of one kind bit, or null for a kind without a partition of its own.
[[nodiscard]] inline const BOARD_KIND_S *BOARD_FindKind(uint32_t ulBit) {
    for (const BOARD_KIND_S &kind : BOARD_KINDS) {
        if (kind.bit == ulBit) {
            return &kind;
        }
    }
    return nullptr;
}

// Inner versions (their first 15 characters) of the software generation whose
// boot environment may need re-sealing and whose model files move to disk.
inline constexpr const char *BOARD_VERSION_ROWS[] = {"QRTXK410M007D05", "PLMWK410M002D18"};
inline constexpr size_t BOARD_VERSION_ROW_LEN = 15;
// Whether an inner version belongs to that generation.
[[nodiscard]] inline bool BOARD_IsVersionRow(const char *pszInner) {
    for (const char *row : BOARD_VERSION_ROWS) {
        if (std::strncmp(pszInner, row, BOARD_VERSION_ROW_LEN) == 0) {
            return true;
        }
    }
    return false;
}

extern BOARD_INFO_S *g_pstBoardInfo;

[[nodiscard]] const BOARD_ENTRY_S *BOARD_FindProfile(uint32_t id);
[[nodiscard]] const LAYOUT_ENTRY_S *BOARD_FindLayout(uint32_t id);
// Points *ppstBoard at this tool's board profile and its layout; false when
// either is missing from the tables.
[[nodiscard]] bool UPDATE_SelectBoard(BOARD_INFO_S **ppstBoard);
// Selection by an explicit id, for tools and tests that look at other boards.
[[nodiscard]] bool UPDATE_SelectBoardById(uint32_t id, BOARD_INFO_S **ppstBoard);

// Low 32 bits of a slot's size and offset, as the writers take them.
[[nodiscard]] inline uint32_t BOARD_SlotSize(const BOARD_INFO_S *board, int slot) {
    return static_cast<uint32_t>(board->pstLayout->astSlot[slot].Size);
}
[[nodiscard]] inline uint32_t BOARD_SlotOffset(const BOARD_INFO_S *board, int slot) {
    return static_cast<uint32_t>(board->pstLayout->astSlot[slot].Offset);
}
