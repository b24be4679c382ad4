#include "flash/flash_readback.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "flash_sim.h"

namespace {

constexpr uint32_t kBlock = 0x20000;
constexpr uint32_t kBlocks = 6;
constexpr uint64_t kBad = kBlock;  // the second block is bad
constexpr size_t kImage = 300000;
constexpr uint64_t kFileOffset = 4096;
// Many bytes differ; how many depends on the image's bytes.
constexpr uint64_t kSome = ~uint64_t{0};

using Bytes = std::vector<unsigned char>;

// The image laid out as a NAND writer does: good blocks in order from the
// start, the bad one stepped over, everything else erased.
Bytes NandLayout(const Bytes &image) {
    Bytes dev(uint64_t{kBlock} * kBlocks, 0xFF);
    size_t done = 0;
    for (uint64_t block = 0; block < dev.size() && done < image.size(); block += kBlock) {
        if (block == kBad) {
            continue;
        }
        size_t n = std::min<size_t>(kBlock, image.size() - done);
        std::copy(image.begin() + static_cast<long>(done), image.begin() + static_cast<long>(done + n),
                  dev.begin() + static_cast<long>(block));
        done += n;
    }
    return dev;
}

struct ReadBackCase {
    const char *name;
    FLASH_READBACK_E kind;
    uint64_t devOffset;
    size_t imageLength;
    std::function<void(Bytes &dev, const Bytes &image)> fault;  // what the writer got wrong
    int rc;
    uint64_t differ;
    uint64_t first;
    bool readError;
};

const ReadBackCase kCases[] = {
    // clang-format off
    {"NandGoodBlocksTakeTheImage", FLASH_READBACK_NAND, 0, kImage, nullptr, 0, 0, 0, false},
    {"NandByteChangedMidImage", FLASH_READBACK_NAND, 0, kImage,
     [](Bytes &dev, const Bytes &) { dev[kBlock + 200000] ^= 0x01; }, -1, 1, kBlock + 200000, false},
    {"NandShortWrite", FLASH_READBACK_NAND, 0, kImage,
     [](Bytes &dev, const Bytes &) { std::fill(dev.begin() + 2 * kBlock + 100000, dev.end(), 0xFF); }, -1, kSome,
     2 * kBlock + 100000, false},
    {"NandBadBlockWrittenThrough", FLASH_READBACK_NAND, 0, kImage,
     [](Bytes &dev, const Bytes &image) {
         std::fill(dev.begin(), dev.end(), 0xFF);
         std::copy(image.begin(), image.end(), dev.begin());
         std::fill(dev.begin() + kBad, dev.begin() + kBad + kBlock, 0x00);  // the bad block reads anything
     },
     -1, kSome, 2 * kBlock, false},
    {"NandLeftoverPastTheImage", FLASH_READBACK_NAND, 0, kImage,
     [](Bytes &dev, const Bytes &) { dev[5 * kBlock + 17] = 0x5a; }, -1, 1, 5 * kBlock + 17, false},
    {"NandImageLargerThanGoodBlocks", FLASH_READBACK_NAND, 0, 5 * kBlock + 10, nullptr, -1, 10, kBlock * kBlocks,
     false},
    {"ErasedPartitionReadsErased", FLASH_READBACK_NAND, 0, 0, nullptr, 0, 0, 0, false},
    {"ErasedPartitionWithAByteLeft", FLASH_READBACK_NAND, 0, 0, [](Bytes &dev, const Bytes &) { dev[kBlock * 3] = 0; },
     -1, 1, kBlock * 3, false},
    // The chip outside the image range is not the write's: it is not compared.
    {"RangeComparesTheImageOnly", FLASH_READBACK_RANGE, 0x30000, kImage,
     [](Bytes &dev, const Bytes &) {
         dev[0x30000 - 1] ^= 0xFF;
         dev[0x30000 + kImage] ^= 0xFF;
     },
     0, 0, 0, false},
    {"RangeByteChanged", FLASH_READBACK_RANGE, 0x30000, kImage,
     [](Bytes &dev, const Bytes &) { dev[0x30000 + 77777] ^= 0x80; }, -1, 1, 0x30000 + 77777, false},
    {"RangePastTheDeviceEnd", FLASH_READBACK_RANGE, kBlock * kBlocks - 1000, 3000, nullptr, -1, 2000,
     kBlock * kBlocks, false},
    // The volume's data ends where the device file does; past the image it reads erased.
    {"VolumeRestNotErased", FLASH_READBACK_VOLUME, 0, kImage,
     [](Bytes &dev, const Bytes &) { dev[kImage + 1] = 0; }, -1, 1, kImage + 1, false},
    {"ImageFileEndsEarly", FLASH_READBACK_RANGE, 0, 2 << 20, nullptr, -1, 0, 0, true},
    // clang-format on
};

void PrintTo(const ReadBackCase &c, std::ostream *os) {
    *os << c.name;
}

class ReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBack, ComparesWhatTheDeviceHolds) {
    const ReadBackCase &c = GetParam();
    ScratchDir dir;
    const Bytes package = PatternBytes(kFileOffset + kImage + kBlock * kBlocks, 11);
    const Bytes image(package.begin() + kFileOffset,
                      package.begin() + static_cast<long>(kFileOffset + std::min(c.imageLength, kImage)));
    Bytes dev;
    if (c.kind == FLASH_READBACK_NAND) {
        Bytes full(
            package.begin() + kFileOffset,
            package.begin() + static_cast<long>(kFileOffset + std::min<size_t>(c.imageLength, (kBlocks - 1) * kBlock)));
        dev = NandLayout(full);
    } else {
        dev.assign(uint64_t{kBlock} * kBlocks, 0xFF);
        size_t fit = std::min<size_t>(image.size(), dev.size() - c.devOffset);
        std::copy(image.begin(), image.begin() + static_cast<long>(fit), dev.begin() + static_cast<long>(c.devOffset));
    }
    if (c.fault) {
        c.fault(dev, image);
    }
    const std::string devPath = dir / "mtd";
    const std::string file = dir / "package";
    ASSERT_TRUE(WriteBytes(devPath, dev));
    ASSERT_TRUE(WriteBytes(file, c.name == std::string("ImageFileEndsEarly") ? Bytes(1000, 0) : package));
    SimMtd sim;
    sim.Geometry(MTD_NANDFLASH, kBlock * kBlocks, kBlock);
    sim.badBlocks = {static_cast<int64_t>(kBad)};

    FLASH_READBACK_S rb{
        c.kind, devPath.c_str(), file.c_str(), kFileOffset, c.imageLength, c.devOffset, c.kind != FLASH_READBACK_RANGE};
    FLASH_COMPARE_S result{};
    EXPECT_EQ(FLASH_ReadBack(&rb, &result), c.rc);
    EXPECT_EQ(result.bReadError, c.readError);
    if (!c.readError) {
        if (c.differ == kSome) {
            EXPECT_GT(result.ulDiffer, 1000u);
        } else {
            EXPECT_EQ(result.ulDiffer, c.differ);
        }
        EXPECT_EQ(result.ulFirst, c.first);
    }
    // The bad block is never read.
    if (c.kind == FLASH_READBACK_NAND && !c.readError) {
        EXPECT_LE(result.ulBytes, uint64_t{kBlock} * (kBlocks - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadBack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadBackCase> &row) { return row.param.name; });

// Images with spare areas (nandwrite -o): records of a page and its spare
// area; the writer places each record's first free bytes beside the ECC.
constexpr uint32_t kPage = 2048;
constexpr uint32_t kSpare = 64;
constexpr uint32_t kFree = 38;
constexpr uint64_t kRecord = kPage + kSpare;
constexpr uint64_t kPagesPerBlock = kBlock / kPage;
// Ends inside the last record's spare area: 10 of its spare bytes are the image's.
constexpr size_t kOobImage = 150 * kRecord + kPage + 10;

// Free spare bytes as the device holds them: page after page, the bad block's pages erased.
struct OobDevice {
    Bytes data;
    Bytes oob;
};

OobDevice OobLayout(const Bytes &records) {
    Bytes data;
    Bytes spare;
    for (size_t from = 0; from < records.size(); from += kRecord) {
        size_t n = std::min<size_t>(kPage, records.size() - from);
        data.insert(data.end(), records.begin() + static_cast<long>(from),
                    records.begin() + static_cast<long>(from + n));
        Bytes free(kFree, 0xFF);
        for (size_t i = 0; i < kFree && from + kPage + i < records.size(); ++i) {
            free[i] = records[from + kPage + i];
        }
        spare.insert(spare.end(), free.begin(), free.end());
    }
    OobDevice dev{NandLayout(data), Bytes(kBlocks * kPagesPerBlock * kFree, 0xFF)};
    size_t done = 0;
    for (uint64_t block = 0; block < kBlocks && done < spare.size(); ++block) {
        if (block * kBlock == kBad) {
            continue;
        }
        size_t n = std::min<size_t>(kPagesPerBlock * kFree, spare.size() - done);
        std::copy(spare.begin() + static_cast<long>(done), spare.begin() + static_cast<long>(done + n),
                  dev.oob.begin() + static_cast<long>(block * kPagesPerBlock * kFree));
        done += n;
    }
    return dev;
}

// Index of the free spare bytes of the page at a device offset.
constexpr size_t OobAt(uint64_t pageOffset, uint32_t byte) {
    return static_cast<size_t>(pageOffset / kPage * kFree + byte);
}

struct OobCase {
    const char *name;
    std::function<void(OobDevice &dev)> fault;  // what the writer got wrong
    int oobErrno;
    int rc;
    uint64_t differ;
    uint64_t first;
    uint64_t oobDiffer;  // kSome: many
    uint64_t oobFirst;
    uint32_t oobByte;
    bool readError;
};

const OobCase kOobCases[] = {
    {"PagesAndSpareAreasAsWritten", nullptr, 0, 0, 0, 0, 0, 0, 0, false},
    // The page data of record 100 lies in the third good block: the spare areas take no room on the device.
    {"DataByteOfALaterRecord", [](OobDevice &dev) { dev.data[2 * kBlock + 36 * kPage + 5] ^= 0x10; }, 0, -1, 1,
     2 * kBlock + 36 * kPage + 5, 0, 0, 0, false},
    {"SpareByteChanged", [](OobDevice &dev) { dev.oob[OobAt(2 * kBlock + 5 * kPage, 7)] ^= 0x01; }, 0, -1, 0, 0, 1,
     2 * kBlock + 5 * kPage, 7, false},
    // The writer wrote the pages but not their spare areas: every free byte reads erased.
    {"SpareAreasDropped", [](OobDevice &dev) { std::fill(dev.oob.begin(), dev.oob.end(), 0xFF); }, 0, -1, 0, 0, kSome,
     0, 0, false},
    // Past the image's 10 bytes the last spare area (page 150, in the fourth block) must read erased.
    {"LastSpareAreaPastTheImage", [](OobDevice &dev) { dev.oob[OobAt(2 * kBlock + 86 * kPage, 10)] = 0; }, 0, -1, 0, 0,
     1, 2 * kBlock + 86 * kPage, 10, false},
    {"SpareLeftoverInALaterBlock", [](OobDevice &dev) { dev.oob[OobAt(5 * kBlock + 3 * kPage, 0)] = 0x5a; }, 0, -1, 0,
     0, 1, 5 * kBlock + 3 * kPage, 0, false},
    // Spare areas written into the bad block's pages are never read: each later block holds the next one's.
    {"SpareAreasWrittenThroughTheBadBlock",
     [](OobDevice &dev) {
         std::copy(dev.oob.begin() + OobAt(2 * kBlock, 0), dev.oob.end(), dev.oob.begin() + OobAt(kBlock, 0));
     },
     0, -1, 0, 0, kSome, 2 * kBlock, 0, false},
    {"SpareAreasCannotBeRead", nullptr, EIO, -1, 0, 0, 0, 0, 0, true},
};

void PrintTo(const OobCase &c, std::ostream *os) {
    *os << c.name;
}

class ReadBackOob : public ::testing::TestWithParam<OobCase> {};

TEST_P(ReadBackOob, ComparesPagesAndTheirPlacedSpareBytes) {
    const OobCase &c = GetParam();
    ScratchDir dir;
    const Bytes package = PatternBytes(kFileOffset + kOobImage, 23);
    OobDevice dev = OobLayout(Bytes(package.begin() + kFileOffset, package.end()));
    if (c.fault) {
        c.fault(dev);
    }
    const std::string devPath = dir / "mtd";
    const std::string file = dir / "package";
    ASSERT_TRUE(WriteBytes(devPath, dev.data));
    ASSERT_TRUE(WriteBytes(file, package));
    SimMtd sim;
    sim.Geometry(MTD_NANDFLASH, kBlock * kBlocks, kBlock);
    sim.info.oobsize = kSpare;
    sim.oobFree = kFree;
    sim.oob = dev.oob;
    sim.oobErrno = c.oobErrno;
    sim.badBlocks = {static_cast<int64_t>(kBad)};

    FLASH_READBACK_S rb{FLASH_READBACK_NAND_OOB, devPath.c_str(), file.c_str(), kFileOffset, kOobImage, 0, true};
    FLASH_COMPARE_S result{};
    EXPECT_EQ(FLASH_ReadBack(&rb, &result), c.rc);
    EXPECT_EQ(result.bReadError, c.readError);
    if (c.readError) {
        EXPECT_EQ(result.iErrno, c.oobErrno);
        return;
    }
    EXPECT_EQ(result.ulDiffer, c.differ);
    EXPECT_EQ(result.ulFirst, c.first);
    if (c.oobDiffer == kSome) {
        EXPECT_GT(result.ulOobDiffer, 1000u);
    } else {
        EXPECT_EQ(result.ulOobDiffer, c.oobDiffer);
    }
    if (c.oobDiffer != 0) {
        EXPECT_EQ(result.ulOobFirst, c.oobFirst);
        EXPECT_EQ(result.ulOobFirstByte, c.oobByte);
    }
    // Every good block's pages, the bad one's never.
    EXPECT_EQ(result.ulBytes, uint64_t{kBlock} * (kBlocks - 1));
    EXPECT_EQ(result.ulOobBytes, kPagesPerBlock * (kBlocks - 1) * kFree);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadBackOob, ::testing::ValuesIn(kOobCases),
                         [](const ::testing::TestParamInfo<OobCase> &row) { return row.param.name; });

TEST(ReadBackTotals, CountEachReadOnceAndStartAgain) {
    ScratchDir dir;
    const Bytes package = PatternBytes(kImage, 5);
    ASSERT_TRUE(WriteBytes(dir / "dev", package));
    ASSERT_TRUE(WriteBytes(dir / "package", package));
    uint64_t bytes = 0;
    uint64_t nanos = 0;
    FLASH_TakeReadBackTotals(&bytes, &nanos);
    const std::string dev = dir / "dev";
    const std::string file = dir / "package";
    FLASH_READBACK_S rb{FLASH_READBACK_RANGE, dev.c_str(), file.c_str(), 0, kImage, 0, false};
    FLASH_COMPARE_S result{};
    ASSERT_EQ(FLASH_ReadBack(&rb, &result), 0);
    ASSERT_EQ(FLASH_ReadBack(&rb, &result), 0);
    FLASH_TakeReadBackTotals(&bytes, &nanos);
    EXPECT_EQ(bytes, 2 * kImage);
    FLASH_TakeReadBackTotals(&bytes, &nanos);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(nanos, 0u);
}

// A large image is compared whole whether its file is mapped a window at a
// time (in RAM, root's, writable by no one else) or read (anyone else may
// change it): differences on either side of a window's edge are each found
// once.
TEST(ReadBackLargeImage, MappedAndReadFilesCompareAlike) {
    constexpr uint64_t kLarge = (3 << 20) + 12345;
    constexpr uint64_t kAt = 4096 + 100;  // neither the file's nor the device's offset is a window's
    const uint64_t differ[] = {0, (1 << 20) - kAt - 1, (1 << 20) - kAt, (2 << 20) + 7, kLarge - 1};
    struct statfs shm {};
    if (geteuid() != 0 || statfs("/dev/shm", &shm) != 0 || static_cast<uint32_t>(shm.f_type) != TMPFS_MAGIC) {
        GTEST_SKIP() << "the mapped file needs root and a tmpfs at /dev/shm";
    }
    for (const mode_t mode : {mode_t{0644}, mode_t{0666}}) {
        SCOPED_TRACE(mode == 0644 ? "mapped" : "read");
        char tmpl[] = "/dev/shm/update-readback-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl;
        const Bytes package = PatternBytes(kAt + kLarge, 9);
        Bytes dev(kLarge + 0x30000, 0xFF);
        std::copy(package.begin() + kAt, package.end(), dev.begin() + 0x30000);
        for (uint64_t i : differ) {
            dev[0x30000 + i] ^= 0x10;
        }
        const std::string devPath = dir + "/dev";
        const std::string file = dir + "/package";
        ASSERT_TRUE(WriteBytes(devPath, dev));
        ASSERT_TRUE(WriteBytes(file, package));
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        FLASH_READBACK_S rb{FLASH_READBACK_RANGE, devPath.c_str(), file.c_str(), kAt, kLarge, 0x30000, false};
        FLASH_COMPARE_S result{};
        EXPECT_EQ(FLASH_ReadBack(&rb, &result), -1);
        EXPECT_FALSE(result.bReadError);
        EXPECT_EQ(result.ulBytes, kLarge);
        EXPECT_EQ(result.ulDiffer, std::size(differ));
        EXPECT_EQ(result.ulFirst, 0x30000u);
        for (uint64_t i : differ) {
            dev[0x30000 + i] ^= 0x10;
        }
        ASSERT_TRUE(WriteBytes(devPath, dev));
        EXPECT_EQ(FLASH_ReadBack(&rb, &result), 0);
        EXPECT_EQ(result.ulBytes, kLarge);
        unlink(devPath.c_str());
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
}

}  // namespace

// A range on the whole chip or card is read back only inside the slot it
// was checked for; outside it the read-back fails without reading.
TEST(ReadBackSlot, RangeMustLieInsideItsSlot) {
    const struct {
        const char *what;
        bool bound;
        uint64_t at, length, slotOffset, slotSize;
        bool inside;
    } cases[] = {
        {"no slot bound", false, 0x30000, 0x1000, 0xb0000, 0x150000, true},
        {"offset before the slot", true, 0x30000, 0x1000, 0xb0000, 0x150000, false},
        {"offset past its end", true, 0x200000, 0x1000, 0xb0000, 0x150000, false},
        {"length crossing the end", true, 0x1ff000, 0x1001, 0xb0000, 0x150000, false},
        {"inside and fitting", true, 0xc0000, 0x1000, 0xb0000, 0x150000, true},
        {"the exact slot", true, 0xb0000, 0x150000, 0xb0000, 0x150000, true},
        {"a slot the layout does not hold", true, 0x0, 0x1000, 0x0, 0x0, false},
        {"a sum that would wrap", true, 0xfffffffffffff000ull, 0x2000, 0xb0000, 0x150000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FLASH_READBACK_S rb{FLASH_READBACK_RANGE, "/nonexistent/mtd0", "/nonexistent/file", 0, c.length, c.at, false};
        rb.bInSlot = c.bound;
        rb.ulSlotOffset = c.slotOffset;
        rb.ulSlotSize = c.slotSize;
        EXPECT_EQ(FLASH_ReadBackInSlot(&rb), c.inside);
        if (!c.inside) {
            FLASH_COMPARE_S r{};
            EXPECT_EQ(FLASH_ReadBack(&rb, &r), -1);
            EXPECT_EQ(r.ulBytes, 0u);  // nothing was read
        }
    }
}
