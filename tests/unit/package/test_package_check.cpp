/*
 * Runs the list of package checks against a real file on disk, with the device's versions supplied
 * by the test. The list has two phases: the deciding steps run first, and the proving step, the
 * payload check, runs only if none of them refused. A run returns the step that refused, or null
 * when all passed, and leaves the result code in the check record. The package is built here with
 * a matching checksum, so a refusal comes from the flash offset or the confirmation under test.
 */
#include "package/package_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/request.h"
#include "common/result.h"
#include "common/text.h"
#include "test_files.h"

namespace {

TEST(PackageChecks, OneListInTheRecordersOrder) {
    size_t count = 0;
    const UPDATE_PACKAGE_STEP_S *steps = UPDATE_PackageSteps(&count);
    std::vector<std::pair<std::string, UPDATE_CHECK_PHASE_E>> got;
    for (size_t i = 0; i < count; ++i) {
        got.emplace_back(steps[i].pszName, steps[i].ePhase);
    }
    // Both the order and the phase are compared, so adding, moving or reclassifying a step fails
    // here until this list is changed too.
    const std::vector<std::pair<std::string, UPDATE_CHECK_PHASE_E>> want = {
        {"read table", UPDATE_CHECK_DECIDE},     {"confirm boot loader", UPDATE_CHECK_DECIDE},
        {"check versions", UPDATE_CHECK_DECIDE}, {"check images", UPDATE_CHECK_DECIDE},
        {"check payload", UPDATE_CHECK_PROVE},
    };
    EXPECT_EQ(got, want);
}

// A package of one kernel entry (index 3) for board 4, its CRC token right,
// with the kernel's FlashOffset as given.
std::string WritePackage(const std::string &path, uint32_t flash) {
    auto head = std::make_unique<PACKET_HEAD_S>();
    // The whole struct is written to the file as raw bytes, so padding must be defined, and
    // entries 0 to 2 must stay zero to count as absent.
    std::memset(head.get(), 0, sizeof *head);
    UPDATE_CopyText(head->CompatList, "NVR8$Unknown");
    head->SubImageCount = 4;
    FILE_STRUCT_S &kernel = head->astFileStruct[3];
    UPDATE_CopyText(kernel.FileName, "uImage");
    kernel.FileLength = 5000;
    kernel.FileOffset = PACKET_PAYLOAD_OFFSET;
    kernel.FlashOffset = flash;
    // The kernel bytes are appended straight after the header, which matches FileOffset only while
    // the header struct is exactly PACKET_PAYLOAD_OFFSET bytes long.
    std::string bytes(reinterpret_cast<const char *>(head.get()), sizeof *head);
    bytes += std::string(5000, '\x4b');
    TEST_WriteFile(path, bytes);
    // The checksum is counted from the file, so the package is written twice: first without its
    // text record, then with the record holding the result. This works only because the count does
    // not cover the record.
    uint32_t crc = 0;
    {
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_TRUE(UPDATE_CountCrc(fd, &crc));
        close(fd);
    }
    char record[PACKET_HEAD_TEXT_SIZE];
    // The checksum is stored as a signed decimal, so a value with the top bit set appears
    // negative: 0xFFFFFFFF would be written as -1.
    UPDATE_FormatText(record, sizeof record, "INNER2$x$A1001P02$%d", static_cast<int32_t>(crc));
    std::memcpy(&bytes[0], record, sizeof record);
    TEST_WriteFile(path, bytes);
    return bytes;
}

bool NoOne() {
    return false;
}

// The host's run of the list: the device state given, nobody to ask.
TEST(PackageChecks, HostStateDecidesAsTheRecorder) {
    BOARD_INFO_S *board = nullptr;
    ASSERT_TRUE(UPDATE_SelectBoardById(4, &board));
    TEST_TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string path = dir.Path() + "/Program.bin";
    const struct {
        const char *what;
        uint32_t flash;
        uint32_t type;
        // Null means there is nobody to ask, and the boot loader step then passes; a function that
        // answers no makes that step refuse.
        bool (*confirm)();
        const char *refusedAt;  // null: every check passed
        int code;
    } cases[] = {
        {"kernel in its slot", 0xb0000, UPDATE_TYPE_ALL | UPDATE_TYPE_SELF, nullptr, nullptr, 0},
        {"kernel over the boot loader", 0x30000, UPDATE_TYPE_ALL | UPDATE_TYPE_SELF, nullptr, "check images",
         UPDATE_FAILED},
        {"boot loader, nobody to ask", 0xb0000, UPDATE_TYPE_UBOOT | UPDATE_TYPE_KERNEL, nullptr, nullptr, 0},
        {"boot loader, the answer no", 0xb0000, UPDATE_TYPE_UBOOT | UPDATE_TYPE_KERNEL, NoOne, "confirm boot loader",
         UPDATE_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = WritePackage(path, c.flash);
        char head[PACKET_HEAD_TEXT_SIZE];
        std::memcpy(head, bytes.data(), sizeof head);
        std::unique_ptr<char[]> compat(new char[PACKET_COMPAT_LIST_SIZE]);
        std::memcpy(compat.get(), bytes.data() + PACKET_HEAD_TEXT_SIZE, PACKET_COMPAT_LIST_SIZE);
        UPDATE_DEVICE_VERSION_S device{};
        UPDATE_CopyText(device.szPub, "A1001P01");
        UPDATE_CopyText(device.szNew, "A1001P01");
        UPDATE_CopyText(device.szInn, "INNER1");
        UPDATE_CopyText(device.szBoardType, "Unknown");
        UPDATE_PACKAGE_CHECK_S check;
        check.pstBoard = board;
        check.pszPackage = path.c_str();
        check.ulType = c.type;
        check.bCheckOnly = true;
        check.pstDevice = &device;
        check.pfnConfirm = c.confirm;
        // The record holds pointers to these local buffers, so they have to outlive both runs
        // below.
        check.pszHead = &head;
        check.pszCompat = reinterpret_cast<char(*)[PACKET_COMPAT_LIST_SIZE]>(compat.get());
        const UPDATE_PACKAGE_STEP_S *refused = UPDATE_RunPackageChecks(check, UPDATE_CHECK_DECIDE);
        if (refused == nullptr) {
            refused = UPDATE_RunPackageChecks(check, UPDATE_CHECK_PROVE);
        }
        // Two null pointers compare equal here, which is how a row without a refusal passes.
        EXPECT_STREQ(refused != nullptr ? refused->pszName : nullptr, c.refusedAt);
        EXPECT_EQ(refused != nullptr ? check.iCode : 0, c.code);
    }
}

}  // namespace
