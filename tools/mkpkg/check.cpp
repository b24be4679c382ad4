/*
 * Replays a recorder's decision on a package by calling the update tool's own check functions with
 * a device state built from the caller's values. One global record ties the parts together:
 * StartRecord fills it with the step names, Reached moves its marker to the step under way, and
 * Verdict turns marker and result into the outcomes the caller sees. StartRecord therefore comes
 * first, every return of MKPKG_CheckPackage passes through Verdict, and one check must end before
 * the next begins.
 */
#include "check.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/log.h"
#include "common/request.h"
#include "common/result.h"
#include "common/text.h"
#include "package/package_check.h"
#include "package/package_format.h"
#include "package/version.h"
#include "sign/package_signature.h"
#include "signing.h"

namespace {

// The steps of the check under way, in the order they run (the signature,
// the version record, then the recorder's own list), and how far it got.
struct StepRecord {
    std::vector<MKPKG_CHECK_STEP_S> *out = nullptr;
    std::vector<std::string> names;
    // Starts at 0, so a failure before the first call of Reached counts against the first name,
    // which is the signature when keys are given.
    size_t reached = 0;  // index in names of the step running
};
StepRecord g_record;

void StartRecord(std::vector<MKPKG_CHECK_STEP_S> *out, bool signature) {
    g_record = StepRecord{};
    g_record.out = out;
    if (signature) {
        g_record.names.emplace_back("signature");
    }
    g_record.names.emplace_back("version record");
    size_t count = 0;
    const UPDATE_PACKAGE_STEP_S *steps = UPDATE_PackageSteps(&count);
    for (size_t i = 0; i < count; ++i) {
        g_record.names.emplace_back(steps[i].pszName);
    }
}

void Reached(const char *name) {
    for (size_t i = 0; i < g_record.names.size(); ++i) {
        if (g_record.names[i] == name) {
            g_record.reached = i;
        }
    }
}

void RecordSteps(int result) {
    if (g_record.out == nullptr) {
        return;
    }
    g_record.out->clear();
    for (size_t i = 0; i < g_record.names.size(); ++i) {
        // With five names, the marker at 2 and a failure, steps 0 and 1 passed, 2 failed, and 3
        // and 4 were not run.
        const char *outcome = i < g_record.reached   ? "passed"
                              : i > g_record.reached ? "not run"
                              : result == UPDATE_OK  ? "passed"
                                                     : "failed";
        g_record.out->push_back({g_record.names[i], outcome});
    }
}

// The end of a check as the recorder's console shows it, and one line of
// mkpkg's own with the exit status.
int Verdict(int result) {
    if (result != UPDATE_OK) {
        UPDATE_LOG_PRINTF("load or update failed!err:%d\n", result);
    }
    // The low byte is what a shell sees of the exit status: -2 shows as 254.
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
    // Codes 0 to -4 index the table directly, so its order must follow them: -3 gives entry 3. A
    // code outside that range reads as "refused".
    const int code = result <= 0 && result >= UPDATE_CRC_MISMATCH ? -result : 1;
    return kMeaning[code];
}

int MKPKG_CheckPackage(const char *pszPath, const MKPKG_DEVICE_S &device) {
    StartRecord(device.steps, !device.keys.empty());
    // A keyed fleet reads nothing of a package before its signature holds.
    if (!device.keys.empty()) {
        // Sized once and never grown, because keys holds pointers into these strings that a
        // reallocation could leave dangling.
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
        // The second read goes on where the first stopped, so the compatibility list is taken from
        // right behind the head text. A short file is no error here: the buffers stay zero past
        // what was read.
        if (::read(fd.Get(), head, sizeof head) < 0 || ::read(fd.Get(), compat.get(), PACKET_COMPAT_LIST_SIZE) < 0) {
            UPDATE_LOG_PUTS("Read version file failed!");
            return FailStep(UPDATE_FAILED, "compare version failed.\n");
        }
    }
    UPDATE_DEVICE_VERSION_S state{};
    UPDATE_CopyText(state.szPub, device.pub.c_str());
    UPDATE_CopyText(state.szNew, (device.newer.empty() ? device.pub : device.newer).c_str());
    UPDATE_CopyText(state.szInn, device.inner.c_str());
    UPDATE_CopyText(state.szBoardType, device.boardType.c_str());
    // The recorder's own checks, in its order, on the state given: a request of
    // "all" as the recorder's command line makes it (the board's kinds and
    // the package's own tool), checked only.
    UPDATE_PACKAGE_CHECK_S check;
    check.pstBoard = device.board;
    check.pszPackage = pszPath;
    // The profile must be set, as its mask is read untested. The tool's own bit is added even when
    // the mask lacks it.
    check.ulType = static_cast<uint32_t>((UPDATE_TYPE_ALL & device.board->SupportMask) | UPDATE_TYPE_SELF);
    check.bCheckOnly = true;
    check.pstDevice = &state;
    check.pszHead = &head;
    check.pszCompat = &compatList;
    // The proving phase starts only if the deciding one refused nothing; the first refusal ends
    // both, with its code in iCode.
    for (UPDATE_CHECK_PHASE_E phase : {UPDATE_CHECK_DECIDE, UPDATE_CHECK_PROVE}) {
        if (const UPDATE_PACKAGE_STEP_S *refused = UPDATE_RunPackageChecks(check, phase)) {
            Reached(refused->pszName);
            return FailStep(check.iCode, refused->pszFailed);
        }
    }
    // Nothing was refused, so the marker goes to the last name; left at the version record, the
    // steps behind it would be reported as not run.
    g_record.reached = g_record.names.empty() ? 0 : g_record.names.size() - 1;
    return Verdict(UPDATE_OK);
}
