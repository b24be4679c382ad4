#include "fetch/transport.h"

#include <unistd.h>
#include <cstdint>

#include "common/log.h"
#include "fetch/fetch_paths.h"
#include "fetch/http_download.h"
#include "fetch/transfer.h"
#include "sign/package_signature.h"

namespace {

std::vector<std::string> TftpArgs(const UPDATE_FETCH_SOURCE_S &source, const char *remote, const char *local,
                                  size_t *masked) {
    *masked = SIZE_MAX;
    return {UPDATE_BUSYBOX_PROGRAM, UPDATE_TFTP_APPLET, "-g", "-r", remote, "-l", local, source.pszServer, "-b",
            UPDATE_TFTP_BLOCK_SIZE};
}

std::vector<std::string> FtpArgs(const UPDATE_FETCH_SOURCE_S &source, const char *remote, const char *local,
                                 size_t *masked) {
    // Index 5 is the password: the argument of "-p".
    *masked = 5;
    std::vector<std::string> args = {UPDATE_BUSYBOX_PROGRAM, UPDATE_FTPGET_APPLET, "-u", source.pszUser, "-p",
                                     source.pszPassword};
    // "--" before the operands that come from the request (server and
    // names), so that none can become an option.
    args.insert(args.end(), {"--", source.pszServer, local, remote});
    return args;
}

void ServerSignature(const UPDATE_FETCH_SOURCE_S &source, const char *remote, const char *sig) {
    UPDATE_LOAD_CMD_S cmd{};
    const std::string remoteSig = std::string(remote) + UPDATE_SIGNATURE_SUFFIX;
    if (!UPDATE_MakeServerCmd(source, remoteSig.c_str(), sig, &cmd)) {
        return;
    }
    UPDATE_LOG("loading cmd: %s", cmd.szLine);
    if (!UPDATE_RunServerCmd(&cmd)) {
        unlink(sig);
    }
}

void HttpSignature(const UPDATE_FETCH_SOURCE_S &source, const char *remote, const char *sig) {
    (void)remote;
    // A failed download leaves no error page behind to be taken for a signature.
    if (UPDATE_HttpGetSmallFile((std::string(source.pszUrl) + UPDATE_SIGNATURE_SUFFIX).c_str(), sig) != 0) {
        unlink(sig);
    }
}

constexpr UPDATE_TRANSPORT_S kTransports[] = {
    {UPDATE_TRANS_TFTP, true, false, TftpArgs, ServerSignature},
    {UPDATE_TRANS_FTP, true, false, FtpArgs, ServerSignature},
    {UPDATE_TRANS_NOREMOTE, false, false, nullptr, nullptr},
    {UPDATE_TRANS_LOCAL, false, false, nullptr, nullptr},
    {UPDATE_TRANS_TFTP2, true, false, TftpArgs, ServerSignature},
    {UPDATE_TRANS_HTTP, false, true, nullptr, HttpSignature},
};

}  // namespace

UPDATE_FETCH_SOURCE_S UPDATE_MakeFetchSource(const UPDATE_PARAM_S &request) {
    return {request.TransType, request.szRemote, request.szUser, request.szPassword, request.szUrl};
}

const UPDATE_TRANSPORT_S *UPDATE_FindTransport(uint16_t usTransType) {
    for (const UPDATE_TRANSPORT_S &row : kTransports) {
        if (row.usTransType == usTransType) {
            return &row;
        }
    }
    return nullptr;
}

bool UPDATE_IsServerTransfer(uint16_t usTransType) {
    const UPDATE_TRANSPORT_S *row = UPDATE_FindTransport(usTransType);
    return row != nullptr && row->bServer;
}

bool UPDATE_IsDownloadTransfer(uint16_t usTransType) {
    const UPDATE_TRANSPORT_S *row = UPDATE_FindTransport(usTransType);
    return row != nullptr && row->bDownload;
}
