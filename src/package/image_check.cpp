#include "package/image_check.h"

#include "common/log.h"
#include "common/request.h"
#include "common/text.h"

namespace {

// The kinds whose image an installation by this tool writes into their
// partition (the configuration is only cleared; the others have no step).
constexpr uint32_t kWrittenFromImage =
    UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UBOOT | UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_TVCONFIG;

// A null or empty device name marks a target the board lacks; null is tested first because the
// second test reads through the pointer.
bool Present(const IMAGE_TARGET_S &target) {
    return target.pszDev != nullptr && target.pszDev[0] != '\0';
}

// Null means the board has no target for the kind. A kind that only the package lacks gives the
// all-zero entry instead, so callers test both the pointer and FileLength.
const FILE_STRUCT_S *KindImage(const BOARD_INFO_S *board, const FILE_TABLE_S *table, uint32_t bit) {
    uint32_t index = 0;
    int slot = -1;
    return UPDATE_KindEntry(board, bit, &index, &slot) ? UPDATE_GetFileEntry(table, index) : nullptr;
}

// One carried image against the file and, when this tool writes it, its slot.
bool CheckKind(const BOARD_INFO_S *board, uint32_t bit, int slot, const FILE_STRUCT_S *e, uint64_t fileSize,
               bool writesHere, UPDATE_IMAGE_FAULT_S *fault) {
    if (e->FileLength == 0) {
        return true;
    }
    const bool inSlot = writesHere && slot >= 0;
    const uint32_t limit = inSlot ? BOARD_SlotSize(board, slot) : 0;
    UPDATE_FIT_E fit = UPDATE_CheckFit(e, fileSize, limit);
    if (fit == UPDATE_FIT_OK && inSlot && UPDATE_PlacesByFlashOffset(board) &&
        !UPDATE_InSlot(board, slot, e->FlashOffset, e->FileLength)) {
        fit = UPDATE_FIT_OUTSIDE;
    }
    if (fit == UPDATE_FIT_OK) {
        return true;
    }
    const BOARD_KIND_S *kind = BOARD_FindKind(bit);
    const PARTITION_INFO_S *part = slot >= 0 ? &board->pstLayout->astSlot[slot] : nullptr;
    *fault = UPDATE_IMAGE_FAULT_S{UPDATE_SubImageName(bit),
                                  fit,
                                  e->FileLength,
                                  e->FileOffset,
                                  fileSize,
                                  limit,
                                  kind != nullptr ? (board->*kind->target).pszDev : nullptr,
                                  e->FlashOffset,
                                  part != nullptr ? part->Offset : 0,
                                  part != nullptr ? part->Size : 0};
    return false;
}

}  // namespace

// The sum is formed in 64 bits: offset 0xFFFFFFFF plus length 2 gives 0x100000001, where 32 bits
// would wrap to 1 and pass. An image ending exactly at the end of the file fits. The file is
// tested first, so an entry failing both tests reports UPDATE_FIT_BEYOND_FILE.
UPDATE_FIT_E UPDATE_CheckFit(const FILE_STRUCT_S *pstEntry, uint64_t ullFileSize, uint32_t ulPartSize) {
    const uint64_t end = static_cast<uint64_t>(pstEntry->FileOffset) + pstEntry->FileLength;
    if (end > ullFileSize) {
        return UPDATE_FIT_BEYOND_FILE;
    }
    if (ulPartSize != 0 && pstEntry->FileLength > ulPartSize) {
        return UPDATE_FIT_TOO_LARGE;
    }
    return UPDATE_FIT_OK;
}

bool UPDATE_PlacesByFlashOffset(const BOARD_INFO_S *pstBoard) {
    return pstBoard->FlashType == FLASH_TYPE_NOR || pstBoard->FlashType == FLASH_TYPE_EMMC;
}

bool UPDATE_InSlot(const BOARD_INFO_S *pstBoard, int iSlot, uint64_t ullFlashOffset, uint64_t ullLength) {
    const PARTITION_INFO_S &part = pstBoard->pstLayout->astSlot[iSlot];
    // Compared as differences, so that no sum can wrap.
    return part.Size != 0 && ullFlashOffset >= part.Offset && ullFlashOffset - part.Offset <= part.Size &&
           ullLength <= part.Size - (ullFlashOffset - part.Offset);
}

bool UPDATE_KindEntry(const BOARD_INFO_S *pstBoard, uint32_t ulBit, uint32_t *pIndex, int *pSlot) {
    *pSlot = -1;
    // These two have no target of their own and are found relative to the program: with the
    // program at index 1, the tool is entry 5 and the customization archive entry 7. Their slot
    // stays -1.
    if (ulBit == UPDATE_TYPE_SELF || ulBit == UPDATE_TYPE_OEM) {
        if (!Present(pstBoard->stProgram)) {
            return false;
        }
        *pIndex = pstBoard->stProgram.Index +
                  (ulBit == UPDATE_TYPE_SELF ? UPDATE_TOOL_INDEX_OFFSET : UPDATE_CUSTOM_INDEX_OFFSET);
        return true;
    }
    const BOARD_KIND_S *kind = BOARD_FindKind(ulBit);
    if (kind == nullptr || !Present(pstBoard->*kind->target)) {
        return false;
    }
    *pIndex = (pstBoard->*kind->target).Index;
    *pSlot = (ulBit & kWrittenFromImage) != 0 ? kind->slot : -1;
    return true;
}

bool UPDATE_HandsOver(const BOARD_INFO_S *pstBoard, const FILE_TABLE_S *pstTable, uint32_t ulType) {
    if ((ulType & UPDATE_TYPE_SELF) == 0) {
        return false;
    }
    const FILE_STRUCT_S *tool = KindImage(pstBoard, pstTable, UPDATE_TYPE_SELF);
    return tool != nullptr && tool->FileLength != 0;
}

bool UPDATE_CheckImages(const BOARD_INFO_S *pstBoard, const FILE_TABLE_S *pstTable, uint64_t ullFileSize,
                        uint32_t ulType, bool bWritesHere, UPDATE_IMAGE_FAULT_S *pstFault) {
    for (uint32_t bits = ulType; bits != 0; bits &= bits - 1) {
        const uint32_t bit = bits & (~bits + 1);
        uint32_t index = 0;
        int slot = -1;
        if (!UPDATE_KindEntry(pstBoard, bit, &index, &slot)) {
            continue;
        }
        // Only images that reach the device count: the tool's when it is run,
        // every other kind's when this tool writes it from its image.
        const bool used = bit == UPDATE_TYPE_SELF ? !bWritesHere : slot >= 0;
        if (used &&
            !CheckKind(pstBoard, bit, slot, UPDATE_GetFileEntry(pstTable, index), ullFileSize, bWritesHere, pstFault)) {
            return false;
        }
    }
    return true;
}

bool UPDATE_CheckEntry(const BOARD_INFO_S *pstBoard, uint32_t ulIndex, const FILE_STRUCT_S *pstEntry,
                       uint64_t ullFileSize, UPDATE_IMAGE_FAULT_S *pstFault) {
    for (const BOARD_KIND_S &kind : BOARD_KINDS) {
        uint32_t index = 0;
        int slot = -1;
        if (UPDATE_KindEntry(pstBoard, kind.bit, &index, &slot) && slot >= 0 && index == ulIndex) {
            return CheckKind(pstBoard, kind.bit, slot, pstEntry, ullFileSize, true, pstFault);
        }
    }
    const FILE_STRUCT_S whole = *pstEntry;
    if (UPDATE_CheckFit(&whole, ullFileSize, 0) != UPDATE_FIT_OK) {
        *pstFault = UPDATE_IMAGE_FAULT_S{
            nullptr, UPDATE_FIT_BEYOND_FILE, whole.FileLength, whole.FileOffset, ullFileSize, 0, nullptr, 0, 0, 0};
        return false;
    }
    return true;
}

bool UPDATE_CarriesAny(const BOARD_INFO_S *pstBoard, const FILE_TABLE_S *pstTable, uint32_t ulType) {
    // The tool's own bit is dropped, so a request for nothing but the tool gives false.
    const uint32_t kinds = ulType & ~static_cast<uint32_t>(UPDATE_TYPE_SELF);
    if (kinds & UPDATE_TYPE_CONFIG) {
        return true;
    }
    for (uint32_t bits = kinds; bits != 0; bits &= bits - 1) {
        const FILE_STRUCT_S *e = KindImage(pstBoard, pstTable, bits & (~bits + 1));
        if (e != nullptr && e->FileLength != 0) {
            return true;
        }
    }
    return false;
}

void UPDATE_FormatImageFault(const UPDATE_IMAGE_FAULT_S *pstFault, char *pszText, size_t ulSize) {
    const UPDATE_IMAGE_FAULT_S &f = *pstFault;
    const char *name = f.pszName != nullptr ? f.pszName : "(no kind)";
    const auto length = static_cast<unsigned long long>(f.ullLength);
    if (f.eFit == UPDATE_FIT_BEYOND_FILE) {
        UPDATE_FormatText(
            pszText, ulSize, "sub image %s: %llu bytes at offset %llu reach past the end of the package (%llu bytes)\n",
            name, length, static_cast<unsigned long long>(f.ullOffset), static_cast<unsigned long long>(f.ullFileSize));
    } else if (f.eFit == UPDATE_FIT_OUTSIDE) {
        UPDATE_FormatText(pszText, ulSize,
                          "sub image %s: %llu bytes at flash offset 0x%llx lie outside partition %s "
                          "(0x%llx to 0x%llx)\n",
                          name, length, static_cast<unsigned long long>(f.ullFlashOffset),
                          f.pszDev != nullptr ? f.pszDev : "", static_cast<unsigned long long>(f.ullSlotOffset),
                          static_cast<unsigned long long>(f.ullSlotOffset + f.ullSlotSize));
    } else {
        UPDATE_FormatText(pszText, ulSize, "sub image %s: %llu bytes do not fit partition %s of %u bytes\n", name,
                          length, f.pszDev != nullptr ? f.pszDev : "", f.ulPartSize);
    }
}

void UPDATE_LogImageFault(const UPDATE_IMAGE_FAULT_S *pstFault) {
    char text[512] = "";
    UPDATE_FormatImageFault(pstFault, text, sizeof text);
    UPDATE_LOG_PUTS("%s", text);
}
