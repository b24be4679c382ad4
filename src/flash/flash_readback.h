// Read-back of a written partition: what the kernel hands out from the
// device is compared with the image bytes that were meant to land there,
// piece by piece, before the write counts as done.
#pragma once

#include <cstdint>

// How the written bytes lie on the device read back.
enum FLASH_READBACK_E {
    FLASH_READBACK_NONE,    // nothing was written (configuration kept as files)
    FLASH_READBACK_NAND,    // from the partition's start, bad blocks stepped over as the writers do
    FLASH_READBACK_RANGE,   // at an offset of the device, no bad blocks (NOR chip, eMMC partition)
    FLASH_READBACK_VOLUME,  // a UBI volume from its start, to the end of its data
    // As NAND, but each image record is a page and its spare area (nandwrite
    // -o, yaffs2 images): the page's data and the spare bytes the writer
    // placed automatically (the free ones, beside the ECC) are compared.
    FLASH_READBACK_NAND_OOB,
};

struct FLASH_READBACK_S {
    FLASH_READBACK_E eKind;
    const char *pszDev;  // the device read back
    const char *pszFile;
    uint64_t ulFileOffset;
    uint64_t ulLength;
    uint64_t ulDevOffset;  // RANGE only
    // The rest of the device (past the image, up to its end) must read erased.
    bool bRestErased;
    // RANGE on the whole chip or card: the partition's slot the range was
    // checked against, which it must lie in (bInSlot false: no slot bound).
    bool bInSlot = false;
    uint64_t ulSlotOffset = 0;
    uint64_t ulSlotSize = 0;
};

// The outcome of one read-back.
struct FLASH_COMPARE_S {
    uint64_t ulBytes;   // bytes of the device that were read and compared
    uint64_t ulDiffer;  // bytes that differ (image bytes that did not fit count too)
    uint64_t ulFirst;   // device offset of the first one that differs
    bool bReadError;    // the device or the image could not be read (ulFirst: where)
    int iErrno;
    uint64_t ulNanos;
    // NAND_OOB only: free spare bytes read and compared, those that differ,
    // the page holding the first of them and its place among the free bytes.
    uint64_t ulOobBytes;
    uint64_t ulOobDiffer;
    uint64_t ulOobFirst;
    uint32_t ulOobFirstByte;
};

// Whether the range lies inside its slot (true without a slot bound); logs
// the range and the slot when not.
[[nodiscard]] bool FLASH_ReadBackInSlot(const FLASH_READBACK_S *pstReadBack);

// Reads back and compares: 0 when every byte is as meant, -1 otherwise (also
// for a range outside its slot, which is not read).
// Logs the outcome ("read back ..." lines) either way.
int FLASH_ReadBack(const FLASH_READBACK_S *pstReadBack, FLASH_COMPARE_S *pstResult);

// Whether this build reads its writes back (the UPDATE_READBACK option).
bool FLASH_ReadBackEnabled();

// Bytes read back and time spent since the last call, for the line that ends
// a pass; the counters start again from zero.
void FLASH_TakeReadBackTotals(uint64_t *pulBytes, uint64_t *pulNanos);

// Piece size of the reads (flat memory whatever the image size).
inline constexpr uint64_t FLASH_READBACK_PIECE = 128 * 1024;
