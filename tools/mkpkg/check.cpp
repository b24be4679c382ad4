#include "check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/text.h"
#include "package/image_check.h"
#include "package/package_format.h"
#include "package/version.h"
#include "sign/package_signature.h"
#include "signing.h"

namespace {

// The steps of the decision, in the order they run, for the outcome of each.
constexpr const char *kSteps[] = {"signature",         "version record", "sub-image table",
                                  "board and version", "images",         "crc"};

// The steps of the check under way: how far it got.
struct StepRecord {
    std::vector<MKPKG_CHECK_STEP_S> *out = nullptr;
    size_t reached = 0;  // index in kSteps of the step running
    bool signature = false;
};
StepRecord g_record;

void Reached(const char *name) {
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        if (std::strcmp(kSteps[i], name) == 0) {
            g_record.reached = i;
        }
    }
}

void RecordSteps(int result) {
    if (g_record.out == nullptr) {
        return;
    }
    g_record.out->clear();
    for (size_t i = g_record.signature ? 0 : 1; i < std::size(kSteps); ++i) {
        const char *outcome = i < g_record.reached   ? "passed"
                              : i > g_record.reached ? "not run"
                              : result == UPDATE_OK  ? "passed"
                                                     : "failed";
        g_record.out->push_back({kSteps[i], outcome});
    }
}

// The end of a check as the recorder's console shows it, and one line of
// mkpkg's own with the exit status.
int Verdict(int result) {
    if (result != UPDATE_OK) {
        UPDATE_LOG_PRINTF("load or update failed!err:%d\n", result);
    }
    UPDATE_Print("mkpkg check: status %d, %s\n", result & 0xFF, MKPKG_CheckMeaning(result));
    RecordSteps(result);
    return result;
}

int FailStep(int result, const char *line) {
    UPDATE_LOG_PUTS("%s", line);
    return Verdict(result);
}

}  // namespace

const char *MKPKG_CheckMeaning(int result) {
    static const char *const kMeaning[] = {"would install", "refused", "not newer", "board not in the list",
                                           "CRC mismatch"};
    const int code = result <= 0 && result >= UPDATE_CRC_MISMATCH ? -result : 1;
    return kMeaning[code];
}

int MKPKG_CheckPackage(const char *pszPath, const MKPKG_DEVICE_S &device) {
    g_record = StepRecord{device.steps, 0, !device.keys.empty()};
    Reached(device.keys.empty() ? "version record" : "signature");
    // A keyed fleet reads nothing of a package before its signature holds.
    if (!device.keys.empty()) {
        std::vector<std::string> pems(device.keys.size());
        std::vector<const char *> keys;
        for (size_t i = 0; i < device.keys.size(); ++i) {
            std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(device.keys[i].c_str(), "rb"), std::fclose);
            char buf[4096];
            for (size_t n; in && (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;) {
                pems[i].append(buf, n);
            }
            keys.push_back(pems[i].c_str());
        }
        const std::string sig = std::string(pszPath) + UPDATE_SIGNATURE_SUFFIX;
        UPDATE_SIG_RESULT_E verdict = UPDATE_VerifyFile(pszPath, sig.c_str(), keys.data(), keys.size());
        UPDATE_LOG_PUTS("%s", UPDATE_SigResultText(verdict));
        if (verdict != UPDATE_SIG_VALID) {
            return Verdict(UPDATE_FAILED);
        }
    }

    Reached("version record");
    char head[PACKET_HEAD_TEXT_SIZE] = {0};
    std::unique_ptr<char[]> compat(new char[PACKET_COMPAT_LIST_SIZE]());
    auto &compatList = *reinterpret_cast<char(*)[PACKET_COMPAT_LIST_SIZE]>(compat.get());
    {
        UPDATE_UniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
        if (!fd.Valid()) {
            UPDATE_LOG_PUTS("Get version failed (error %s)", std::strerror(errno));
            return FailStep(UPDATE_FAILED, "compare version failed.\n");
        }
        if (::read(fd.Get(), head, sizeof head) < 0 || ::read(fd.Get(), compat.get(), PACKET_COMPAT_LIST_SIZE) < 0) {
            UPDATE_LOG_PUTS("Read version file failed!");
            return FailStep(UPDATE_FAILED, "compare version failed.\n");
        }
    }
    Reached("sub-image table");
    FILE_TABLE_S table = UPDATE_ReadFileStruct(pszPath);
    if (!table) {
        return FailStep(UPDATE_FAILED, "update failed! please try again!\n");
    }

    Reached("board and version");
    UPDATE_DEVICE_VERSION_S state{};
    UPDATE_CopyText(state.szPub, device.pub.c_str());
    UPDATE_CopyText(state.szNew, (device.newer.empty() ? device.pub : device.newer).c_str());
    UPDATE_CopyText(state.szInn, device.inner.c_str());
    UPDATE_CopyText(state.szBoardType, device.boardType.c_str());
    uint32_t crcNum = 0;
    UPDATE_VERSIONS_S versions{};
    int rc = UPDATE_CheckVersionOf(&state, 0, head, compatList, &crcNum, &versions);
    if (rc != 0) {
        return FailStep(rc, "check update valid failed.\n");
    }

    Reached("images");
    // A check of "all": every carried image inside the package, and within
    // its partition unless the package's own tool takes over.
    struct stat st {};
    if (::stat(pszPath, &st) != 0) {
        return FailStep(UPDATE_FAILED, "check update valid failed.\n");
    }
    UPDATE_IMAGE_FAULT_S fault{};
    const bool here = !UPDATE_HandsOver(device.board, &table, UPDATE_TYPE_ALL);
    if (!UPDATE_CheckImages(device.board, &table, static_cast<uint64_t>(st.st_size), UPDATE_TYPE_ALL, here, &fault)) {
        char text[512];
        UPDATE_FormatImageFault(&fault, text, sizeof text);
        UPDATE_LOG_PUTS("%s", text);
        return FailStep(UPDATE_FAILED, "check update valid failed.\n");
    }
    Reached("crc");
    if (!UPDATE_CheckCrc(crcNum, pszPath)) {
        return FailStep(UPDATE_CRC_MISMATCH, "update check crc failed.\n");
    }
    return Verdict(UPDATE_OK);
}
