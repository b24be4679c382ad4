// What a run will write, held against the package file and the board's
// partitions before anything on the device changes: an image that reaches
// past the end of the package or is larger than its partition would leave
// the partition erased and the device without it, and one placed outside its
// partition (NOR and eMMC write at the entry's own flash offset) would
// overwrite a neighbour, the boot loader or its environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/board.h"
#include "package/package_format.h"

enum UPDATE_FIT_E {
    UPDATE_FIT_OK = 0,
    UPDATE_FIT_BEYOND_FILE,  // FileOffset + FileLength past the end of the package
    UPDATE_FIT_TOO_LARGE,    // FileLength larger than the partition
    UPDATE_FIT_OUTSIDE,      // [FlashOffset, FlashOffset + FileLength) not inside the kind's layout slot
};

// Where one entry stands against a package of ullFileSize bytes and a
// partition of ulPartSize bytes (0: the layout sets no limit).
[[nodiscard]] UPDATE_FIT_E UPDATE_CheckFit(const FILE_STRUCT_S *pstEntry, uint64_t ullFileSize, uint32_t ulPartSize);

// Whether the board's writer puts an image at the entry's FlashOffset (NOR
// on the whole chip, eMMC on the whole card) rather than at the start of the
// partition's own device.
[[nodiscard]] bool UPDATE_PlacesByFlashOffset(const BOARD_INFO_S *pstBoard);

// Whether ullLength bytes at ullFlashOffset lie inside layout slot iSlot of
// the board (a slot of size 0, one the layout does not hold, holds nothing).
[[nodiscard]] bool UPDATE_InSlot(const BOARD_INFO_S *pstBoard, int iSlot, uint64_t ullFlashOffset, uint64_t ullLength);

// The entry a kind of sub-image takes on the board, and the layout slot its
// image is written into (-1 when this tool writes no image of that kind: the
// configuration is only cleared, the other kinds have no write step). False
// when the board has no target for the kind.
[[nodiscard]] bool UPDATE_KindEntry(const BOARD_INFO_S *pstBoard, uint32_t ulBit, uint32_t *pIndex, int *pSlot);

struct UPDATE_IMAGE_FAULT_S {
    const char *pszName;  // the kind's sub-image name, or the raw image's file name
    UPDATE_FIT_E eFit;
    uint64_t ullLength;
    uint64_t ullOffset;
    uint64_t ullFileSize;
    uint32_t ulPartSize;
    const char *pszDev;
    uint64_t ullFlashOffset;  // UPDATE_FIT_OUTSIDE: where the entry puts its image,
    uint64_t ullSlotOffset;   // and the slot it had to lie in
    uint64_t ullSlotSize;
};

// Checks the images that a request of ulType writes: every carried one lies
// inside the package, and, when bWritesHere (no hand-over to the package's
// tool, whose own layout then holds), fits its partition and, on a board that
// writes at the entry's flash offset, lies inside it. The package's tool
// is checked too when it will be run. False with the first fault.
[[nodiscard]] bool UPDATE_CheckImages(const BOARD_INFO_S *pstBoard, const FILE_TABLE_S *pstTable, uint64_t ullFileSize,
                                      uint32_t ulType, bool bWritesHere, UPDATE_IMAGE_FAULT_S *pstFault);

// One entry by its index, as the tool checks it when it writes the kind at
// that index itself (an entry of no such kind: only against the file).
// False with the fault.
[[nodiscard]] bool UPDATE_CheckEntry(const BOARD_INFO_S *pstBoard, uint32_t ulIndex, const FILE_STRUCT_S *pstEntry,
                                     uint64_t ullFileSize, UPDATE_IMAGE_FAULT_S *pstFault);

// Whether the run hands over to the package's own tool.
[[nodiscard]] bool UPDATE_HandsOver(const BOARD_INFO_S *pstBoard, const FILE_TABLE_S *pstTable, uint32_t ulType);

// Whether the package carries any of the kinds of ulType. The configuration
// always counts: its write clears the partition whatever the package holds.
[[nodiscard]] bool UPDATE_CarriesAny(const BOARD_INFO_S *pstBoard, const FILE_TABLE_S *pstTable, uint32_t ulType);

// The refusal text of a fault, with its line end.
void UPDATE_FormatImageFault(const UPDATE_IMAGE_FAULT_S *pstFault, char *pszText, size_t ulSize);
// Logs and shows that refusal text.
void UPDATE_LogImageFault(const UPDATE_IMAGE_FAULT_S *pstFault);
