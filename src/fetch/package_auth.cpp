#include "fetch/package_auth.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
// each a file in RAM that no other user can reach or change: an unnamed
// file in /tmp, root's and read-only once complete (so that a hand-over can
// give it a name there without a second copy), or, where /tmp cannot hold
// unnamed files, a sealed memory file. The package's SHA-256 and payload CRC
// are taken from the very bytes written into it, in the one pass that makes
// it.
struct PrivateCopy {
    std::optional<UPDATE_UniqueFd> fd;
    char path[64] = {0};
    bool linkable = false;  // the unnamed file in /tmp, which a hand-over links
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

// A new private file for a copy, its descriptor; its kind in *inTmp.
int NewPrivateFile(const char *name, bool *inTmp) {
    int fd = open(UPDATE_PACKAGE_DIR, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    *inTmp = fd >= 0;
    return *inTmp ? fd : memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// Sets or clears the unnamed file's immutable attribute, which refuses every
// write, truncation and writable shared map, root's included. False where
// the file system has no such attribute (tmpfs before Linux 6.0).
bool SetImmutable(int fd, bool on) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        return false;
    }
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

// The complete copy made unchangeable: read-only and immutable for the
// unnamed file (whose only way in is this process's descriptor table until
// it is linked; on a kernel without the attribute it stays read-only to
// everyone but root), sealed for the memory file.
bool Seal(int fd, bool inTmp) {
    if (inTmp) {
        if (fchmod(fd, 0444) != 0) {
            return false;
        }
        if (!SetImmutable(fd, true)) {
            UPDATE_LOG_PUTS("the private copy cannot be made immutable here (%s): read-only\n", std::strerror(errno));
        }
        return true;
    }
    return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

// Copies at most limit bytes of the open file into a new private file in
// RAM, hashing each piece as it goes in. With consume (the tool's own
// download), each piece copied leaves the source, so that the package is
// never held twice. False with the cause logged.
bool CopyIntoRam(int from, const char *name, uint64_t limit, bool consume, PrivateCopy *copy) {
    bool inTmp = false;
    UPDATE_UniqueFd ram(NewPrivateFile(name, &inTmp));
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
        if (consume) {
            // A file system that cannot free a range keeps it until the file goes.
            (void)fallocate(from, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(done), got);
        }
        done += static_cast<uint64_t>(got);
    }
    if (!Seal(ram.Get(), inTmp)) {
        UPDATE_LOG_PUTS("no private copy of %s: %s\n", name, std::strerror(errno));
        return false;
    }
    if (!hash.Finish(copy->digest)) {
        UPDATE_LOG_PUTS("no private copy of %s: hash failed\n", name);
        return false;
    }
    copy->payloadCrc = crc;
    copy->linkable = inTmp;
    copy->fd.emplace(ram.Release());
    // Other programs of the run (the flash writers) open it by this name.
    std::snprintf(copy->path, sizeof copy->path, "/proc/%d/fd/%d", static_cast<int>(getpid()), copy->fd->Get());
    return true;
}

// The private copy of the package: refused when it is no regular file, does
// not fit in RAM, or changed its size while it was read. The tool's own
// download (consume) moves into the copy and its name goes.
bool CopyPackage(const char *file, bool consume) {
    // The download is opened for writing too, so that its copied pieces can
    // be freed: never through a link, and only a file of the tool's own with
    // no other name gives up its pieces.
    UPDATE_UniqueFd from(open(file, consume ? O_RDWR | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!from.Valid() || fstat(from.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        UPDATE_LOG_PUTS("%s is no readable file\n", file);
        return false;
    }
    const bool freed = consume && st.st_nlink == 1 && st.st_uid == geteuid();
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t free = FreeRam();
    if (size > free) {
        UPDATE_LOG_PUTS("%s of %" PRIu64 " bytes does not fit in RAM for its check: %" PRIu64 " bytes free\n", file,
                        size, free);
        return false;
    }
    const bool copied = CopyIntoRam(from.Get(), "Program.bin", size + 1, freed, &g_package);
    if (consume) {
        unlink(file);
    }
    if (!copied) {
        return false;
    }
    struct stat made {};
    if (fstat(g_package.fd->Get(), &made) != 0 || made.st_size != st.st_size) {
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
    if (!CopyIntoRam(from.Get(), "Program.bin.sig", UPDATE_SIGNATURE_MAX + 1, false, &g_signature)) {
        return nullptr;
    }
    return g_signature.path;
}

// The verdict on the private copies of a file and its signature beside it,
// logged. From here on the run reads only the copy; the file itself is gone
// when it was the tool's own download (consume).
bool Verified(const char *file, const std::string &sig, bool consume) {
    g_package.Reset();
    g_signature.Reset();
    const char *sigCopy = CopySignature(sig);
    if (sigCopy == nullptr || !CopyPackage(file, consume)) {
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

// Gives a private copy the name path: the unnamed file is linked there (no
// second copy), a memory file written out afresh.
bool Place(const PrivateCopy &copy, const char *path) {
    if (!copy.linkable) {
        return WriteOut(copy, path);
    }
    unlink(path);
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", copy.fd->Get());
    // An immutable file takes no name; the package's tool gets the
    // read-only file, which the run removes afterwards.
    (void)SetImmutable(copy.fd->Get(), false);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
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
    if (Verified(file, sig, FetchesToTmp(usTransType))) {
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
    if (Verified(pszLocal, sig, false)) {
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
    if (!g_package.Valid() || !g_signature.Valid() || !Place(g_package, UPDATE_PACKAGE_FILE) ||
        !Place(g_signature, sig.c_str())) {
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
