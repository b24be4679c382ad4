#include "oem/oem_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/text.h"
#include "oem/oem_paths.h"

namespace {

constexpr size_t kCmdSize = UPDATE_CMD_MAX;

struct IdentityKey {
    const char *name;
    size_t compared;
};

constexpr IdentityKey kIdentityKeys[UPDATE_IDENTITY_KEY_COUNT] = {
    {"DEVICE_SERIAL_NUMBER", 20},
    {"MAC_ADDRESS", 11},
    {"BOARD_SERIAL_NUMBER", 19},
};

using Pipe = UPDATE_UniquePipe;

// What stands at a piece's path. The archive decides what is unpacked:
// only a regular file is taken, never a link (to a root-only file, to a
// device) nor a device or FIFO of its own.
enum class Piece { kMissing, kRegular, kRefused };

Piece PieceAt(const char *path) {
    struct stat info;
    if (lstat(path, &info) != 0) {
        return Piece::kMissing;
    }
    if (S_ISREG(info.st_mode)) {
        return Piece::kRegular;
    }
    UPDATE_LOG_PUTS("%s is not a regular file: refused", path);
    return Piece::kRefused;
}

Piece PieceIn(const char *dir, const char *name) {
    char path[kCmdSize] = {};
    UPDATE_FormatText(path, sizeof path, "%s/%s", dir, name);
    return PieceAt(path);
}

// First line that the boot-environment search for the key prints, as read
// into a 512-byte buffer; empty when it prints nothing.
std::string SearchProcEnv(const char *procEnv, size_t keyIndex) {
    char cmd[kCmdSize] = {};
    if (!UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_ENV_LINE, {procEnv, kIdentityKeys[keyIndex].name})) {
        return {};
    }
    (void)std::fflush(nullptr);
    Pipe pipe(popen(cmd, "r"));
    if (!pipe) {
        return {};
    }
    char line[UPDATE_MANU_LINE_SIZE] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    return line;
}

// Reads the whole file, at most limit bytes; false on a read error or
// when there is more.
bool ReadAll(int fd, std::string &text, size_t limit) {
    char buf[4096];
    for (;;) {
        if (text.size() > limit) {
            return false;
        }
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(buf, static_cast<size_t>(got));
    }
}

}  // namespace

// ---- Decisions ----

const char *UPDATE_IdentityKey(size_t index) {
    return index < UPDATE_IDENTITY_KEY_COUNT ? kIdentityKeys[index].name : nullptr;
}

std::optional<size_t> UPDATE_MatchIdentityKey(std::string_view line) {
    line = line.substr(0, UPDATE_MANU_LINE_SIZE - 1);
    size_t start = line.find_first_not_of(':');
    if (start == std::string_view::npos) {
        return std::nullopt;  // only colons: no key
    }
    std::string_view key = line.substr(start, line.find(':', start) - start);
    for (size_t i = 0; i < UPDATE_IDENTITY_KEY_COUNT; ++i) {
        std::string_view name(kIdentityKeys[i].name, kIdentityKeys[i].compared);
        if (key.substr(0, name.size()) == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::string UPDATE_IdentityReplacement(std::string_view searchLine) {
    if (searchLine.empty()) {
        return {};
    }
    // A device line cut at the buffer's end keeps a line end of its own, so
    // that the next record of the file stays on its own line.
    size_t end = searchLine.find('\n');
    std::string_view content = searchLine.substr(0, end);
    content = content.substr(0, UPDATE_MANU_LINE_SIZE - 2);
    std::string line(content);
    line += '\n';
    return line;
}

std::string UPDATE_MergeManuText(std::string_view source,
                                 const std::function<std::string(size_t keyIndex)> &searchLine) {
    std::string merged;
    merged.reserve(source.size());
    while (!source.empty()) {
        size_t end = source.find('\n');
        size_t length = end == std::string_view::npos ? source.size() : end + 1;
        std::string_view line = source.substr(0, length);
        source.remove_prefix(length);
        std::optional<size_t> key = UPDATE_MatchIdentityKey(line);
        std::string replacement;
        if (key) {
            replacement = UPDATE_IdentityReplacement(searchLine(*key));
        }
        if (replacement.empty()) {
            merged.append(line);
        } else {
            merged.append(replacement);
        }
    }
    return merged;
}

bool UPDATE_BuildOemCmd(char *pszCmd, size_t size, const char *pszTemplate, const char *const *ppszValues,
                        size_t count) {
    std::string cmd;
    const char *const *next = ppszValues;
    const char *const *end = ppszValues + count;
    for (const char *p = pszTemplate; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != end) {
            std::string word(4 * std::strlen(*next) + 3, '\0');
            if (!UPDATE_ShellWord(*next, word.data(), word.size())) {
                return false;
            }
            word.resize(std::strlen(word.data()));
            cmd += word;
            ++next;
            ++p;
        } else {
            cmd += *p;
        }
    }
    if (size == 0 || cmd.size() >= size) {
        if (size != 0) {
            pszCmd[0] = '\0';
        }
        return false;
    }
    UPDATE_CopyText(pszCmd, size, cmd.c_str());
    return true;
}

// ---- Effects ----

const UPDATE_OEM_ENV_S *UPDATE_OemDeviceEnv() {
    static constexpr UPDATE_OEM_ENV_S kDevice = {
        UPDATE_OEM_UNPACK_DIR, UPDATE_OEM_DIR,       UPDATE_OEM_MANUINFO, UPDATE_OEM_MANUINFO_TMP,
        UPDATE_OEM_CFGINFO,    UPDATE_OEM_STAGE_DIR, UPDATE_OEM_PROC_ENV,
    };
    return &kDevice;
}

bool UPDATE_AdaptManuInfoIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszSrcPath, const char *pszDstPath) {
    UPDATE_UniqueFd src(open(pszSrcPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (src.Get() < 0 || fstat(src.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        UPDATE_LOG_PUTS("Read MaunInfoFile: %s failed\n", pszSrcPath);
        return false;
    }
    char cmd[kCmdSize] = {};
    if (UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_REMOVE, {pszDstPath})) {
        (void)UPDATE_SystemCmd(cmd);
    }
    UPDATE_UniqueFd dst(UPDATE_CreateFresh(pszDstPath, O_RDWR, 0777));
    if (dst.Get() < 0) {
        UPDATE_LOG_PUTS("Write MaunInfoFile: %s failed\n", pszDstPath);
        return false;
    }
    // A read error ends the source the way the end of the file does; a
    // source larger than any manufacturing record is refused.
    std::string source;
    if (!ReadAll(src.Get(), source, UPDATE_MANU_FILE_MAX) && source.size() > UPDATE_MANU_FILE_MAX) {
        UPDATE_LOG_PUTS("Read MaunInfoFile: %s failed\n", pszSrcPath);
        return false;
    }
    std::string merged =
        UPDATE_MergeManuText(source, [pstEnv](size_t keyIndex) { return SearchProcEnv(pstEnv->pszProcEnv, keyIndex); });
    if (!UPDATE_WriteAll(dst.Get(), merged.data(), merged.size())) {
        UPDATE_LOG_PUTS("Write MaunInfoFile: %s failed\n", pszDstPath);
        return false;
    }
    return true;
}

int UPDATE_LoadManuInfoIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszManuInfoPath) {
    UPDATE_LOG("UPDATE_LoadManuInfo file : %s.\n", pszManuInfoPath);
    Piece piece = PieceAt(pszManuInfoPath);
    if (piece != Piece::kRegular) {
        return piece == Piece::kMissing ? UPDATE_OK : UPDATE_FAILED;
    }
    if (!UPDATE_AdaptManuInfoIn(pstEnv, pszManuInfoPath, pstEnv->pszManuTmp)) {
        UPDATE_LOG("UPDATE_AdaptManuInfo file failed: %s.\n", pszManuInfoPath);
        return UPDATE_FAILED;
    }
    char cmd[kCmdSize] = {};
    if (!UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_LOAD_MANU, {pstEnv->pszManuTmp})) {
        return UPDATE_FAILED;
    }
    UPDATE_LOG("%s\n", cmd);
    return UPDATE_SystemCmd(cmd);
}

int UPDATE_LoadCfgInfo(const char *pszCfgPath) {
    char cmd[kCmdSize] = {};
    bool built = UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_LOAD_CFG, {pszCfgPath});
    Piece piece = PieceAt(pszCfgPath);
    if (piece != Piece::kRegular) {
        return piece == Piece::kMissing ? UPDATE_OK : UPDATE_FAILED;
    }
    if (!built) {
        return UPDATE_FAILED;
    }
    UPDATE_LOG("%s\n", cmd);
    return UPDATE_SystemCmd(cmd);
}

namespace {

// Stages one piece of "oem" for flash_tool with the prepare command (its
// result is not used: a failed staging shows up as a failed flash_tool run),
// then writes the staged file. 0 when the piece is missing.
int FlashPiece(const UPDATE_OEM_ENV_S *pstEnv, const char *pszFileName, const char *pszStagedName,
               const char *pszPrepare, std::initializer_list<const char *> prepareValues) {
    Piece piece = PieceIn(pstEnv->pszWorkDir, pszFileName);
    if (piece != Piece::kRegular) {
        return piece == Piece::kMissing ? UPDATE_OK : UPDATE_FAILED;
    }
    char prepare[kCmdSize] = {};
    char flash[kCmdSize] = {};
    if (!UPDATE_BuildOemCmd(prepare, sizeof prepare, pszPrepare, prepareValues) ||
        !UPDATE_BuildOemCmd(flash, sizeof flash, UPDATE_OEM_CMD_FLASH, {pstEnv->pszStageDir, pszStagedName})) {
        return UPDATE_FAILED;
    }
    (void)UPDATE_SystemCmd(prepare);
    UPDATE_LOG("%s\n", flash);
    return UPDATE_SystemCmd(flash);
}

}  // namespace

int UPDATE_LoadLogoFileIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszFileName) {
    return FlashPiece(pstEnv, pszFileName, pszFileName, UPDATE_OEM_CMD_STAGE,
                      {pstEnv->pszWorkDir, pszFileName, pstEnv->pszStageDir});
}

int UPDATE_LoadResFileIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszFileName) {
    return FlashPiece(pstEnv, pszFileName, UPDATE_OEM_RES_PACKED, UPDATE_OEM_CMD_PACK,
                      {pstEnv->pszWorkDir, pstEnv->pszStageDir, UPDATE_OEM_RES_PACKED, pszFileName});
}

namespace {

void RemoveTree(const char *path) {
    char cmd[kCmdSize] = {};
    if (UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_REMOVE, {path})) {
        (void)UPDATE_SystemCmd(cmd);
    }
}

// A fresh directory of the unpack step, removed with all it holds.
class PrivateDir {
public:
    PrivateDir(const char *parent, const char *name) {
        std::string path = std::string(parent) + "/" + name;
        if (mkdtemp(path.data()) != nullptr) {
            path_ = path;
        }
    }
    ~PrivateDir() {
        if (!path_.empty()) {
            RemoveTree(path_.c_str());
        }
    }
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// The size of the archive's "oem" entries as unzip lists them (the total
// below its last rule). Returns 0, or the listing's failing status (which
// the unpack would meet too: an archive that is missing or no zip file).
int ListedOemSize(const char *pszArchivePath, unsigned long long *pullSize) {
    char cmd[kCmdSize] = {};
    if (!UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_LIST,
                            {pszArchivePath, UPDATE_OEM_UNPACK_PATTERN, UPDATE_OEM_UNPACK_PATTERN_DOT})) {
        return UPDATE_FAILED;
    }
    (void)std::fflush(nullptr);
    Pipe pipe(popen(cmd, "r"));
    if (!pipe) {
        return UPDATE_FAILED;
    }
    char line[UPDATE_MANU_LINE_SIZE] = {};
    bool ruled = false;
    bool found = false;
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        if (std::strncmp(line, "---------", 9) == 0) {
            ruled = true;
            continue;
        }
        char *end = nullptr;
        unsigned long long total = ruled ? std::strtoull(line, &end, 10) : 0;
        if (ruled && end != line) {
            *pullSize = total;
            found = true;
        }
        ruled = false;
    }
    int status = pclose(pipe.release());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0 && code != UPDATE_OEM_UNZIP_NO_MATCH) {
        return code;
    }
    return found ? UPDATE_OK : UPDATE_FAILED;
}

// 0 when the "oem" entries fit into the free space of the unpack
// directory; otherwise the failing listing's status or -1, reported.
int CheckOemFits(const UPDATE_OEM_ENV_S *pstEnv, const char *pszArchivePath) {
    unsigned long long listed = 0;
    int ret = ListedOemSize(pszArchivePath, &listed);
    if (ret > 0) {
        return ret;
    }
    struct statvfs fs;
    if (ret != 0 || statvfs(pstEnv->pszUnpackDir, &fs) != 0) {
        UPDATE_LOG_PUTS("Cannot tell the size of %s: not unpacked", pszArchivePath);
        return UPDATE_FAILED;
    }
    unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    if (listed > available) {
        UPDATE_LOG_PUTS("%s needs %llu bytes, %s has %llu free: not unpacked", pszArchivePath, listed,
                        pstEnv->pszUnpackDir, available);
        return UPDATE_FAILED;
    }
    return UPDATE_OK;
}

// Unpacks the archive's "oem" entries into a private directory and moves its
// "oem" to the work directory, so that no other entry lands beside the
// package and the tool. 0 (*pbFound: whether the archive had "oem" entries),
// otherwise the unpack's failing result.
int UnpackOem(const UPDATE_OEM_ENV_S *pstEnv, const char *pszArchivePath, bool *pbFound) {
    *pbFound = false;
    int fits = CheckOemFits(pstEnv, pszArchivePath);
    if (fits != 0) {
        return fits;
    }
    PrivateDir unpack(pstEnv->pszUnpackDir, UPDATE_OEM_UNPACK_TEMPLATE);
    char cmd[kCmdSize] = {};
    if (unpack.Path().empty() || !UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_UNPACK,
                                                     {pstEnv->pszWorkDir, pszArchivePath, UPDATE_OEM_UNPACK_PATTERN,
                                                      UPDATE_OEM_UNPACK_PATTERN_DOT, unpack.Path().c_str()})) {
        return UPDATE_FAILED;
    }
    UPDATE_LOG("%s .\n", cmd);
    int ret = UPDATE_SystemCmd(cmd);
    if (ret != 0 && ret != UPDATE_OEM_UNZIP_NO_MATCH) {
        return ret;
    }
    // Only a real directory: the archive's "oem" must not lead elsewhere.
    std::string oem = unpack.Path() + "/oem";
    struct stat info {};
    if (lstat(oem.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return UPDATE_OK;
    }
    RemoveTree(pstEnv->pszWorkDir);
    if (rename(oem.c_str(), pstEnv->pszWorkDir) != 0) {
        UPDATE_LOG("move %s to %s failed: %s\n", oem.c_str(), pstEnv->pszWorkDir, std::strerror(errno));
        return UPDATE_FAILED;
    }
    *pbFound = true;
    return UPDATE_OK;
}

}  // namespace

int UPDATE_LoadCustomIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszArchivePath) {
    bool found = false;
    int ret = UnpackOem(pstEnv, pszArchivePath, &found);
    if (ret != 0) {
        UPDATE_LOG("tar file %s failed.\n", pszArchivePath);
        return ret;
    }
    if (!found) {
        UPDATE_LOG("no oem entries in %s.\n", pszArchivePath);
        return UPDATE_OK;
    }
    // What flash_tool writes is staged in a directory of this run's own
    // (mode 0700, removed afterwards), never at a fixed name that someone
    // else may have made first.
    PrivateDir stage(pstEnv->pszStageDir, UPDATE_OEM_STAGE_TEMPLATE);
    if (stage.Path().empty()) {
        UPDATE_LOG_PUTS("cannot make a private directory in %s (error %s)", pstEnv->pszStageDir, std::strerror(errno));
    }
    UPDATE_OEM_ENV_S staged = *pstEnv;
    staged.pszStageDir = stage.Path().c_str();
    // Each piece is optional and loaded on its own; only the unpack decides
    // the result.
    if (UPDATE_LoadManuInfoIn(pstEnv, pstEnv->pszManuInfo) != 0) {
        UPDATE_LOG("UPDATE_LoadManuInfo failed.\n");
    }
    if (UPDATE_LoadCfgInfo(pstEnv->pszCfgInfo) != 0) {
        UPDATE_LOG("UPDATE_LoadCfgInfo failed.\n");
    }
    if (stage.Path().empty() || UPDATE_LoadLogoFileIn(&staged, UPDATE_OEM_LOGO) != 0) {
        UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", UPDATE_OEM_LOGO);
    }
    if (stage.Path().empty() || UPDATE_LoadResFileIn(&staged, UPDATE_OEM_RES) != 0) {
        UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", UPDATE_OEM_RES);
    }
    return UPDATE_OK;
}

int UPDATE_LoadCustom(const char *pszArchivePath) {
    return UPDATE_LoadCustomIn(UPDATE_OemDeviceEnv(), pszArchivePath);
}

int UPDATE_LoadManuInfo(const char *pszManuInfoPath) {
    return UPDATE_LoadManuInfoIn(UPDATE_OemDeviceEnv(), pszManuInfoPath);
}

bool UPDATE_AdaptManuInfo(const char *pszSrcPath, const char *pszDstPath) {
    return UPDATE_AdaptManuInfoIn(UPDATE_OemDeviceEnv(), pszSrcPath, pszDstPath);
}

int UPDATE_LoadLogoFile(const char *pszFileName) {
    return UPDATE_LoadLogoFileIn(UPDATE_OemDeviceEnv(), pszFileName);
}

int UPDATE_LoadResFile(const char *pszFileName) {
    return UPDATE_LoadResFileIn(UPDATE_OemDeviceEnv(), pszFileName);
}
