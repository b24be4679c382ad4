// Where a package or raw image comes from, and one row per transport: how a
// file is fetched by it and how its signature comes. The worker, the
// hand-over and the single-image mode all go through these rows; a new
// transport is a row here and an option of the command-line parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/request.h"

// The source of a run, taken from the request once: the transport, the
// server and its credentials, and the URL. The texts are the request's own.
struct UPDATE_FETCH_SOURCE_S {
    uint16_t usTransType;
    const char *pszServer;
    const char *pszUser;
    const char *pszPassword;
    const char *pszUrl;
};

UPDATE_FETCH_SOURCE_S UPDATE_MakeFetchSource(const UPDATE_PARAM_S &request);

// The argument vector of a server transfer of the file remote into local.
// None of the operands that come from the request (server and names) can
// become an option. *masked is the index of the password in the vector,
// SIZE_MAX when it holds none.
using UPDATE_SERVER_ARGS_FN = std::vector<std::string> (*)(const UPDATE_FETCH_SOURCE_S &source, const char *remote,
                                                           const char *local, size_t *masked);
// Fetches the signature of the file that was fetched as remote (its name at
// the source) into sig; sig is left absent when it could not be fetched.
using UPDATE_SIGNATURE_FN = void (*)(const UPDATE_FETCH_SOURCE_S &source, const char *remote, const char *sig);

struct UPDATE_TRANSPORT_S {
    uint16_t usTransType;
    bool bServer;                         // a BusyBox applet fetches the file from a server into /tmp
    bool bDownload;                       // downloaded over HTTP into /tmp, with resume
    UPDATE_SERVER_ARGS_FN pfnServerArgs;  // server transports only
    UPDATE_SIGNATURE_FN pfnSignature;     // nullptr: the signature lies beside the file
};

// The row of a transport code; nullptr for a code no row has.
const UPDATE_TRANSPORT_S *UPDATE_FindTransport(uint16_t usTransType);

// True for the transports that fetch from a server by a BusyBox applet.
bool UPDATE_IsServerTransfer(uint16_t usTransType);
// True for the transports that fetch from a server by HTTP.
bool UPDATE_IsDownloadTransfer(uint16_t usTransType);
