// What the boot environment code reads from the version and checksum
// routines of the package subsystem. Kept behind these names until those
// routines are on the main line; then these become thin forwards.
#pragma once

#include <cstdint>

// The device's inner version and the package's public version, 129-byte
// zero-filled texts filled by the version check.
extern char g_szLocalInnerVersion[129];
extern char g_szImagePubVersion[129];

// Standard CRC-32 (reflected 0xEDB88320), continued from crc; 0 starts it.
uint32_t FLASH_Crc32Calc(uint32_t crc, const unsigned char *buf, uint32_t len);

// First line of "cat /proc/board_type" / "cat /proc/uboot_rev" without its
// last character into a 128-byte buffer: 0, or -1 with "Unknown" stored.
int FLASH_GetBoardType(char *pszOut);
int FLASH_GetUbootVersion(char *pszOut);
