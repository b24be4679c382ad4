#include "fetch/package_auth.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common/cleanup.h"
#include "common/clock.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/request.h"
#include "common/text.h"
#include "fetch/fetch_paths.h"
#include "fetch/http_download.h"
#include "fetch/package_keys.h"
#include "fetch/transport.h"
#include "package/crc.h"
#include "package/package_format.h"
#include "sign/package_signature.h"

#if UPDATE_SIGNED_PACKAGES

namespace {

// Fetches the signature of the file fetched as name into sig, by the
// transport that fetched the file; a stale one from an earlier run never
// stands in for it.
void FetchSignature(const UPDATE_FETCH_SOURCE_S &source, const char *name, const std::string &sig) {
    unlink(sig.c_str());
    const UPDATE_TRANSPORT_S *transport = UPDATE_FindTransport(source.usTransType);
    if (transport != nullptr && transport->pfnSignature != nullptr) {
        transport->pfnSignature(source, name, sig.c_str());
    }
}

// The run's private copies: the package (or raw image) and its signature,
// each a sealed file in RAM that no other process can change. The package's
// SHA-256 and payload CRC are taken from the very bytes written into it, in
// the one pass that makes it.
struct PrivateCopy {
    std::optional<UPDATE_UniqueFd> fd;
    char path[64] = {0};
    uint8_t digest[UPDATE_SHA256_SIZE] = {0};
    uint32_t payloadCrc = 0;

    bool Valid() const { return fd.has_value() && fd->Valid(); }
    void Reset() { fd.reset(); }
};
PrivateCopy g_package;
PrivateCopy g_signature;

constexpr size_t kCopyPiece = UPDATE_STREAM_BUFFER_SIZE;

// RAM that the copy may take: the kernel's estimate of what is available.
uint64_t FreeRam() {
    UPDATE_UniqueFile info(std::fopen("/proc/meminfo", "r"));
    char line[128];
    while (info && std::fgets(line, sizeof line, info.get()) != nullptr) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            return static_cast<uint64_t>(kib) * 1024;
        }
    }
    return 0;
}

// The payload CRC continued over a piece read at offset at of the file.
uint32_t PayloadCrc(uint32_t crc, const unsigned char *piece, size_t len, uint64_t at) {
    if (at + len <= PACKET_PAYLOAD_OFFSET) {
        return crc;
    }
    const size_t skip = at >= PACKET_PAYLOAD_OFFSET ? 0 : static_cast<size_t>(PACKET_PAYLOAD_OFFSET - at);
    return UPDATE_CrcUpdate(piece + skip, len - skip, crc);
}

// Copies at most limit bytes of the open file into a new sealed file in RAM,
// hashing each piece as it goes in. False with the cause logged.
bool CopyIntoRam(int from, const char *name, uint64_t limit, PrivateCopy *copy) {
    UPDATE_UniqueFd ram(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!ram.Valid()) {
        UPDATE_LOG_PUTS("no private copy of %s: %s\n", name, std::strerror(errno));
        return false;
    }
    UPDATE_UniqueBuffer piece(static_cast<unsigned char *>(std::malloc(kCopyPiece)));
    UPDATE_Sha256 hash;
    if (!piece) {
        UPDATE_LOG_PUTS("no private copy of %s: out of memory\n", name);
        return false;
    }
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    uint64_t done = 0;
    uint32_t crc = 0xFFFFFFFFu;
    while (done < limit) {
        const size_t want = limit - done < kCopyPiece ? static_cast<size_t>(limit - done) : kCopyPiece;
        ssize_t got = UPDATE_ReadFull(from, piece.get(), want);
        if (got < 0 || (got > 0 && !UPDATE_WriteAll(ram.Get(), piece.get(), static_cast<size_t>(got)))) {
            UPDATE_LOG_PUTS("no private copy of %s: %s\n", name, std::strerror(errno));
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!hash.Add(piece.get(), static_cast<size_t>(got))) {
            UPDATE_LOG_PUTS("no private copy of %s: hash failed\n", name);
            return false;
        }
        crc = PayloadCrc(crc, piece.get(), static_cast<size_t>(got), done);
        done += static_cast<uint64_t>(got);
    }
    if (fcntl(ram.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        UPDATE_LOG_PUTS("no private copy of %s: %s\n", name, std::strerror(errno));
        return false;
    }
    if (!hash.Finish(copy->digest)) {
        UPDATE_LOG_PUTS("no private copy of %s: hash failed\n", name);
        return false;
    }
    copy->payloadCrc = crc;
    copy->fd.emplace(ram.Release());
    // Other programs of the run (the flash writers) open it by this name.
    std::snprintf(copy->path, sizeof copy->path, "/proc/%d/fd/%d", static_cast<int>(getpid()), copy->fd->Get());
    return true;
}

// The private copy of the package: refused when it is no regular file, does
// not fit in RAM, or changed its size while it was read.
bool CopyPackage(const char *file) {
    UPDATE_UniqueFd from(open(file, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!from.Valid() || fstat(from.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        UPDATE_LOG_PUTS("%s is no readable file\n", file);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t free = FreeRam();
    if (size > free) {
        UPDATE_LOG_PUTS("%s of %" PRIu64 " bytes does not fit in RAM for its check: %" PRIu64 " bytes free\n", file,
                        size, free);
        return false;
    }
    if (!CopyIntoRam(from.Get(), "Program.bin", size + 1, &g_package)) {
        return false;
    }
    struct stat copied {};
    if (fstat(g_package.fd->Get(), &copied) != 0 || copied.st_size != st.st_size) {
        UPDATE_LOG_PUTS("%s changed while it was read\n", file);
        g_package.Reset();
        return false;
    }
    return true;
}

// The signature's private copy; one longer than any signature stays too
// long. A missing one stays missing.
const char *CopySignature(const std::string &sig) {
    UPDATE_UniqueFd from(open(sig.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!from.Valid() || fstat(from.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return sig.c_str();
    }
    if (!CopyIntoRam(from.Get(), "Program.bin.sig", UPDATE_SIGNATURE_MAX + 1, &g_signature)) {
        return nullptr;
    }
    return g_signature.path;
}

// The verdict on the private copies of a file and its signature beside it,
// logged. From here on the run reads only the copy.
bool Verified(const char *file, const std::string &sig) {
    g_package.Reset();
    g_signature.Reset();
    const char *sigCopy = CopySignature(sig);
    if (sigCopy == nullptr || !CopyPackage(file)) {
        g_signature.Reset();
        UPDATE_LOG_PUTS("%s", UPDATE_SigResultText(UPDATE_SIG_PACKAGE_UNREADABLE));
        return false;
    }
    UPDATE_SIG_RESULT_E verdict =
        UPDATE_VerifyDigest(g_package.digest, sigCopy, g_apszPackageKeys, g_ulPackageKeyCount);
    UPDATE_LOG_PUTS("%s", UPDATE_SigResultText(verdict));
    if (verdict != UPDATE_SIG_VALID) {
        g_package.Reset();
        g_signature.Reset();
        return false;
    }
    UPDATE_TestPause("verified");
    return true;
}

// Writes a private copy out as a fresh file at path.
bool WriteOut(const PrivateCopy &copy, const char *path) {
    unlink(path);
    UPDATE_UniqueFd to(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    UPDATE_UniqueFd from(open(copy.path, O_RDONLY | O_CLOEXEC));
    UPDATE_UniqueBuffer piece(static_cast<unsigned char *>(std::malloc(kCopyPiece)));
    if (!to.Valid() || !from.Valid() || !piece) {
        UPDATE_LOG_PUTS("failed to write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    for (;;) {
        ssize_t got = UPDATE_ReadFull(from.Get(), piece.get(), kCopyPiece);
        if (got < 0 || (got > 0 && !UPDATE_WriteAll(to.Get(), piece.get(), static_cast<size_t>(got)))) {
            UPDATE_LOG_PUTS("failed to write %s: %s\n", path, std::strerror(errno));
            return false;
        }
        if (got == 0) {
            break;
        }
    }
    if (to.Close() != 0) {
        UPDATE_LOG_PUTS("failed to write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

bool FetchesToTmp(uint16_t trans) {
    return UPDATE_IsServerTransfer(trans) || UPDATE_IsDownloadTransfer(trans);
}

}  // namespace

bool UPDATE_CheckPackageSignature(const UPDATE_FETCH_SOURCE_S &source, const char *pszName) {
    const uint16_t usTransType = source.usTransType;
    // The file that was fetched (or the local one); the version check goes on
    // to read its verified copy.
    const char *file = FetchesToTmp(usTransType) ? UPDATE_PACKAGE_FILE : pszName;
    const std::string sig = std::string(file) + UPDATE_SIGNATURE_SUFFIX;
    if (FetchesToTmp(usTransType)) {
        FetchSignature(source, pszName, sig);
    }
    if (Verified(file, sig)) {
        return true;
    }
    if (FetchesToTmp(usTransType)) {
        unlink(sig.c_str());
    }
    UPDATE_CleanPackage();
    return false;
}

bool UPDATE_CheckImageSignature(const UPDATE_FETCH_SOURCE_S &source, const char *pszRemoteName, const char *pszLocal,
                                bool bFetched) {
    const std::string sig = std::string(pszLocal) + UPDATE_SIGNATURE_SUFFIX;
    if (bFetched) {
        FetchSignature(source, pszRemoteName, sig);
    }
    if (Verified(pszLocal, sig)) {
        return true;
    }
    if (bFetched) {
        unlink(sig.c_str());
        unlink(pszLocal);
    }
    return false;
}

const char *UPDATE_VerifiedPath() {
    return g_package.Valid() ? g_package.path : nullptr;
}

bool UPDATE_PlaceVerifiedPackage() {
    const std::string sig = std::string(UPDATE_PACKAGE_FILE) + UPDATE_SIGNATURE_SUFFIX;
    if (!g_package.Valid() || !g_signature.Valid() || !WriteOut(g_package, UPDATE_PACKAGE_FILE) ||
        !WriteOut(g_signature, sig.c_str())) {
        return false;
    }
    return true;
}

bool UPDATE_CheckPayloadCrc(uint32_t ulCrcNum, const char *pszBinFile) {
    if (!g_package.Valid() || std::strcmp(pszBinFile, g_package.path) != 0) {
        return UPDATE_CheckCrc(ulCrcNum, pszBinFile);
    }
    UPDATE_LOG("Read head crc: %u, count file crc: %u.\n", ulCrcNum, g_package.payloadCrc);
    return g_package.payloadCrc == ulCrcNum;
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

bool UPDATE_CheckPackageSignature(const UPDATE_FETCH_SOURCE_S &, const char *) {
    return true;
}

bool UPDATE_CheckImageSignature(const UPDATE_FETCH_SOURCE_S &, const char *, const char *, bool) {
    return true;
}

const char *UPDATE_VerifiedPath() {
    return nullptr;
}

bool UPDATE_PlaceVerifiedPackage() {
    return false;
}

bool UPDATE_CheckPayloadCrc(uint32_t ulCrcNum, const char *pszBinFile) {
    return UPDATE_CheckCrc(ulCrcNum, pszBinFile);
}

void UPDATE_ShowPackageKeys() {}

#endif
