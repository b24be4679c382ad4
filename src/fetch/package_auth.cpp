#include "fetch/package_auth.h"

#include <unistd.h>
#include <string>

#include "common/cleanup.h"
#include "common/log.h"
#include "common/request.h"
#include "common/text.h"
#include "fetch/fetch_paths.h"
#include "fetch/http_download.h"
#include "fetch/package_keys.h"
#include "fetch/transfer.h"
#include "sign/package_signature.h"

#if UPDATE_SIGNED_PACKAGES

namespace {

// Fetches the signature of the server file pszName into pszSig; a stale
// one from an earlier run never stands in for it.
void FetchSignature(uint16_t trans, const char *remote, const char *user, const char *password, const char *name,
                    const char *url, const std::string &sig) {
    unlink(sig.c_str());
    if (UPDATE_IsServerTransfer(trans)) {
        UPDATE_LOAD_CMD_S cmd{};
        const std::string remoteSig = std::string(name) + UPDATE_SIGNATURE_SUFFIX;
        if (UPDATE_MakeServerCmd(trans, remote, user, password, remoteSig.c_str(), sig.c_str(), &cmd) != 0) {
            return;
        }
        UPDATE_LOG("loading cmd: %s", cmd.szLine);
        if (UPDATE_RunServerCmd(&cmd) != 0) {
            unlink(sig.c_str());
        }
    } else if (trans == UPDATE_TRANS_HTTP) {
        // A failed download leaves no error page behind to be taken for a signature.
        if (UPDATE_HttpGetSmallFile((std::string(url) + UPDATE_SIGNATURE_SUFFIX).c_str(), sig.c_str()) != 0) {
            unlink(sig.c_str());
        }
    }
}

// The verdict on a file and its signature beside it, logged.
bool Verified(const char *file, const std::string &sig) {
    UPDATE_SIG_RESULT_E verdict = UPDATE_VerifyFile(file, sig.c_str(), g_apszPackageKeys, g_ulPackageKeyCount);
    UPDATE_LOG_PUTS("%s", UPDATE_SigResultText(verdict));
    return verdict == UPDATE_SIG_VALID;
}

bool FetchesToTmp(uint16_t trans) {
    return UPDATE_IsServerTransfer(trans) || trans == UPDATE_TRANS_HTTP;
}

}  // namespace

int UPDATE_CheckPackageSignature(uint16_t usTransType, const char *pszRemote, const char *pszUser,
                                 const char *pszPassword, const char *pszName, const char *pszUrl) {
    // The file the version check goes on to read.
    const char *file = UPDATE_IsServerTransfer(usTransType) ? UPDATE_PACKAGE_FILE : pszName;
    const std::string sig = std::string(file) + UPDATE_SIGNATURE_SUFFIX;
    if (FetchesToTmp(usTransType)) {
        FetchSignature(usTransType, pszRemote, pszUser, pszPassword, pszName, pszUrl, sig);
    }
    if (Verified(file, sig)) {
        return 0;
    }
    if (FetchesToTmp(usTransType)) {
        unlink(sig.c_str());
    }
    UPDATE_CleanPackage();
    return -1;
}

int UPDATE_CheckImageSignature(uint16_t usTransType, const char *pszRemote, const char *pszUser,
                               const char *pszPassword, const char *pszRemoteName, const char *pszLocal,
                               bool bFetched) {
    const std::string sig = std::string(pszLocal) + UPDATE_SIGNATURE_SUFFIX;
    if (bFetched) {
        FetchSignature(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, "", sig);
    }
    if (Verified(pszLocal, sig)) {
        return 0;
    }
    if (bFetched) {
        unlink(sig.c_str());
        unlink(pszLocal);
    }
    return -1;
}

void UPDATE_ShowPackageKeys() {
    UPDATE_Print("Package signatures: required\n");
    for (size_t i = 0; i < g_ulPackageKeyCount; ++i) {
        char hex[UPDATE_FINGERPRINT_SIZE] = "unreadable";
        (void)UPDATE_KeyFingerprint(g_apszPackageKeys[i], hex);
        UPDATE_Print("Package key %zu: %s\n", i + 1, hex);
    }
}

#else

int UPDATE_CheckPackageSignature(uint16_t, const char *, const char *, const char *, const char *, const char *) {
    return 0;
}

int UPDATE_CheckImageSignature(uint16_t, const char *, const char *, const char *, const char *, const char *, bool) {
    return 0;
}

void UPDATE_ShowPackageKeys() {}

#endif
