#include "fetch/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/download_stat.h"
#include "fetch/fetch_paths.h"
#include "fetch/http_download.h"
#include "fetch/package_auth.h"
#include "fetch/transport.h"

namespace {

// Counts whole runs, the first included, not the retries after it.
constexpr int kTransferRuns = 3;

// Creates a directory and its parents; existing ones are fine.
void MakeDirs(const char *pszDir) {
    char path[UPDATE_PATH_SIZE];
    UPDATE_CopyText(path, pszDir);
    // Starts behind the first character so that a leading slash does not yield an empty path. For
    // "/a/b" the loop makes "/a", and the call after it makes "/a/b".
    for (char *p = path + 1; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '\0';
            mkdir(path, 0755);
            *p = '/';
        }
    }
    // The result is ignored because an existing directory also reports an error; a directory that
    // is really missing shows up when a file is created in it.
    mkdir(path, 0755);
}

// Builds the argument vector and the logged line of one applet run.
void SetCommand(UPDATE_LOAD_CMD_S *pstCmd, std::vector<std::string> args, size_t maskedArg) {
    // This "mkdir -p" is text for the log; MakeDirs does the actual work before each run.
    UPDATE_FormatText(pstCmd->szLine, sizeof pstCmd->szLine, "mkdir -p %s;", UPDATE_PACKAGE_DIR);
    for (size_t i = 0; i < args.size(); ++i) {
        if (i == maskedArg) {
            UPDATE_AppendText(pstCmd->szLine, sizeof pstCmd->szLine, " %s", UPDATE_PASSWORD_MASK);
        } else {
            UPDATE_AppendShownArg(pstCmd->szLine, sizeof pstCmd->szLine, args[i].c_str());
        }
    }
    UPDATE_AppendText(pstCmd->szLine, sizeof pstCmd->szLine, " 2>>%s", UPDATE_LOG_FILE);
    // Moved last, since the loop above still reads the arguments.
    pstCmd->vecArgs = std::move(args);
}

int RunStoppable(std::vector<std::string> &args, const UPDATE_SPAWN_IO_S *pstIo) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return UPDATE_ExecStoppable(argv.data(), pstIo);
}

}  // namespace

void UPDATE_AppendShownArg(char *pszLine, size_t size, const char *pszValue) {
    if (UPDATE_IsShellPlain(pszValue)) {
        UPDATE_AppendText(pszLine, size, " %s", pszValue);
        return;
    }
    char quoted[2 * UPDATE_PATH_SIZE];
    if (!UPDATE_ShellQuote(pszValue, quoted, sizeof quoted)) {
        UPDATE_CopyText(quoted, "'...'");
    }
    UPDATE_AppendText(pszLine, size, " %s", quoted);
}

void UPDATE_GetPackagePath(const UPDATE_PARAM_S *pstParam, char *pszName, char *pszLocalPath) {
    // The HTTP way downloads to one place, whatever the path: the file
    // checked and installed is the file downloaded.
    const bool download = UPDATE_IsDownloadTransfer(pstParam->TransType);
    if (pstParam->PathFlag == 1 && !download) {
        UPDATE_FormatText(pszName, UPDATE_PATH_SIZE, "%s/%s", pstParam->szPath, UPDATE_PACKAGE_NAME);
        if (UPDATE_IsServerTransfer(pstParam->TransType)) {
            UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, UPDATE_PACKAGE_FILE);
        } else {
            UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, pszName);
        }
        return;
    }
    if (download) {
        UPDATE_CopyText(pszName, UPDATE_PATH_SIZE, UPDATE_PACKAGE_FILE);
    } else {
        UPDATE_CopyText(pszName, UPDATE_PATH_SIZE, UPDATE_PACKAGE_NAME);
    }
    UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, UPDATE_PACKAGE_FILE);
}

bool UPDATE_MakeServerCmd(const UPDATE_FETCH_SOURCE_S &source, const char *pszName, const char *pszLocalFile,
                          UPDATE_LOAD_CMD_S *pstCmd) {
    pstCmd->szLine[0] = '\0';
    pstCmd->vecArgs.clear();
    const UPDATE_TRANSPORT_S *transport = UPDATE_FindTransport(source.usTransType);
    if (transport == nullptr || transport->pfnServerArgs == nullptr) {
        return false;
    }
    size_t masked = SIZE_MAX;
    std::vector<std::string> args = transport->pfnServerArgs(source, pszName, pszLocalFile, &masked);
    SetCommand(pstCmd, std::move(args), masked);
    pstCmd->strLocalFile = pszLocalFile;
    return true;
}

bool UPDATE_MakeImageCmd(const UPDATE_FETCH_SOURCE_S &source, const char *pszRemote, const char *pszLocal,
                         UPDATE_LOAD_CMD_S *pstCmd) {
    pstCmd->szLine[0] = '\0';
    pstCmd->vecArgs.clear();
    // The image lands in a file made anew before each run of the fetch.
    pstCmd->strLocalFile = pszLocal;
    const UPDATE_TRANSPORT_S *transport = UPDATE_FindTransport(source.usTransType);
    if (transport == nullptr || transport->pfnServerArgs == nullptr) {
        return false;
    }
    size_t masked = SIZE_MAX;
    pstCmd->vecArgs = transport->pfnServerArgs(source, pszRemote, pszLocal, &masked);
    // The line as the single-image mode logs it: the program, then each
    // argument shown (the mask too), without the directory and log parts.
    char line[UPDATE_PATH_SIZE] = "";
    for (size_t i = 0; i < pstCmd->vecArgs.size(); ++i) {
        const char *shown = i == masked ? UPDATE_PASSWORD_MASK : pstCmd->vecArgs[i].c_str();
        if (i == 0) {
            UPDATE_CopyText(line, shown);
        } else {
            UPDATE_AppendShownArg(line, sizeof line, shown);
        }
    }
    UPDATE_CopyText(pstCmd->szLine, line);
    return true;
}

int UPDATE_MakeLoadCmd(const UPDATE_FETCH_SOURCE_S &source, const char *pszName, UPDATE_LOAD_CMD_S *pstCmd) {
    if (UPDATE_MakeServerCmd(source, pszName, UPDATE_PACKAGE_FILE, pstCmd)) {
        return 0;
    }
    if (UPDATE_IsDownloadTransfer(source.usTransType)) {
        int result = UPDATE_HttpGetFile(source.pszUrl);
        if (result != 0) {
            UPDATE_LOG_PUTS("download version failed.");
        }
        return result;
    }
    return 0;
}

bool UPDATE_RunServerCmd(UPDATE_LOAD_CMD_S *pstCmd) {
    const UPDATE_SPAWN_IO_S io = {nullptr, nullptr, false, UPDATE_LOG_FILE};
    for (int run = 0; run < kTransferRuns; ++run) {
        // A run that has failed fetches nothing more; a fetch under way when
        // it fails is killed.
        if (UPDATE_StopRequested()) {
            UPDATE_LOG_PUTS("the update has failed: the fetch is not started\n");
            return false;
        }
        MakeDirs(UPDATE_PACKAGE_DIR);
        const bool local = !pstCmd->strLocalFile.empty();
        UPDATE_UniqueFd fresh(local ? UPDATE_CreateFresh(pstCmd->strLocalFile.c_str(), O_WRONLY, 0666) : -1);
        if (local && !fresh.Valid()) {
            return false;
        }
        // The program writes the file by its name: its growth, seen through
        // this descriptor, shows the watch that the fetch goes on.
        UPDATE_CountFetchFile(fresh.Get());
        const int rc = RunStoppable(pstCmd->vecArgs, &io);
        UPDATE_CountFetchFile(-1);
        if (rc == 0) {
            return true;
        }
        UPDATE_SleepSeconds(1);
    }
    return false;
}

int UPDATE_GetRemoteBinFile(const UPDATE_FETCH_SOURCE_S &source, const char *pszName) {
    UPDATE_LOAD_CMD_S cmd{};
    int result = UPDATE_MakeLoadCmd(source, pszName, &cmd);
    if (result != 0) {
        UPDATE_LOG_PUTS("Get remote bin file failed.");
        return result;
    }
    if (!UPDATE_IsServerTransfer(source.usTransType)) {
        return UPDATE_CheckPackageSignature(source, pszName) ? 0 : UPDATE_FAILED;
    }
    UPDATE_LOG_PUTS("loading Program.bin....");
    UPDATE_LOG("loading cmd: %s", cmd.szLine);
    if (UPDATE_RunServerCmd(&cmd)) {
        UPDATE_LOG_PUTS("done!");
        return UPDATE_CheckPackageSignature(source, pszName) ? 0 : UPDATE_FAILED;
    }
    UPDATE_LOG_PUTS("load bin file failed! please try again!");
    return UPDATE_FAILED;
}

int UPDATE_LoadPackage(const UPDATE_FETCH_SOURCE_S &source, const char *pszName, char *pszHead, char *pszCompatList) {
    int result = UPDATE_GetRemoteBinFile(source, pszName);
    if (result != 0) {
        UPDATE_LOG_PUTS("Get remote bin file failed.");
        return result;
    }
    const char *file = UPDATE_IsServerTransfer(source.usTransType) ? UPDATE_PACKAGE_FILE : pszName;
    // A build with keys reads only the copy that it verified.
    if (const char *verified = UPDATE_VerifiedPath()) {
        file = verified;
    }
    UPDATE_LOG("open file:%s", file);
    UPDATE_UniqueFd fd(open(file, O_RDONLY));
    if (fd.Get() < 0) {
        UPDATE_LOG_PUTS("Get version failed (error %s)", std::strerror(errno));
        return UPDATE_FAILED;
    }
    if (read(fd.Get(), pszHead, PACKET_HEAD_TEXT_SIZE) < 0 ||
        read(fd.Get(), pszCompatList, PACKET_COMPAT_LIST_SIZE) < 0) {
        UPDATE_LOG_PUTS("Read version file failed!");
        return UPDATE_FAILED;
    }
    UPDATE_LOG("read head:%.*s, compatlist: %.*s", static_cast<int>(UPDATE_FieldLength(pszHead, PACKET_HEAD_TEXT_SIZE)),
               pszHead, static_cast<int>(UPDATE_FieldLength(pszCompatList, PACKET_COMPAT_LIST_SIZE)), pszCompatList);
    return 0;
}
