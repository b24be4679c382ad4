// MTD character-device access for the stand-in NAND writers and the
// scenario helpers: page-wise writes that skip bad blocks, erase, read-back.
#pragma once

#include "emu.h"

#include <mtd/mtd-user.h>
#include <string>
#include <vector>

namespace emu {

struct Mtd {
    Fd fd;
    mtd_info_user info{};
    std::string path;

    // Opens the device and reads its information; false with a message.
    bool Open(const std::string &dev, std::string &error);
    // 1 bad, 0 good, -1 error (a device without bad-block support has none).
    int IsBad(std::uint64_t offset) const;
    bool EraseBlock(std::uint32_t offset, std::string &error) const;
};

// Faults a stand-in can be told to make, to prove that scenarios catch them.
struct WriteFaults {
    bool ignoreBadBlocks = false;  // write straight through bad blocks
    long long flipByte = -1;       // image byte written inverted
    long long shortAt = -1;        // the write stops after this many image bytes (and still succeeds)
    bool dropOob = false;          // an image with spare areas: the pages written, their spare areas not
};

// "flip-byte N", "short N", "ignore-bad-blocks", "drop-oob"; unknown requests make no fault.
WriteFaults ParseFaults(const std::string &request);

// The image as a writer that makes the faults of a plain byte stream (a
// flipped byte, a short write) would leave it.
void ApplyFaults(const WriteFaults &faults, std::string &image);

// Writes the image into the device from its start, page by page, padding the
// last page with 0xFF and skipping bad blocks (their offsets go to skipped
// when given). With spare areas the image is a run of records, a page and
// its spare area each (a short last record padded with 0xFF); each spare
// area goes beside its page in automatic placement, so its first free bytes
// land and the rest (the ECC's) do not. False with a message.
bool WriteImage(const Mtd &mtd, const std::string &image, const WriteFaults &faults, std::string &error,
                std::vector<std::uint64_t> *skipped = nullptr, bool withOob = false);

// Erases every good block of the device.
bool EraseAll(const Mtd &mtd, std::string &error);

// Reads the good blocks of the device in order, drops the trailing 0xFF
// bytes and writes them to dataPath; metaPath gets the geometry and the
// offsets of the bad blocks.
bool DumpDevice(const Mtd &mtd, const std::string &dataPath, const std::string &metaPath, std::string &error);

// Adds a partition of the whole-chip device, as a boot loader's table would
// declare it: "NAME:OFFSET:SIZE" (numbers decimal or 0x hexadecimal). It
// becomes the next free MTD device. False with a message.
bool AddPartition(const Mtd &mtd, const std::string &entry, std::string &error);

// Reads a byte range of a file.
bool ReadRange(const std::string &path, std::uint64_t offset, std::uint64_t length, std::string &out,
               std::string &error);

}  // namespace emu
