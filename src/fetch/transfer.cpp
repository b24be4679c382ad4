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
#include "common/runner.h"
#include "common/text.h"
#include "fetch/fetch_paths.h"
#include "fetch/http_download.h"
#include "fetch/package_auth.h"

namespace {

constexpr int kTransferRuns = 3;

// Creates a directory and its parents; existing ones are fine.
void MakeDirs(const char *pszDir) {
    char path[UPDATE_PATH_SIZE];
    UPDATE_CopyText(path, pszDir);
    for (char *p = path + 1; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '\0';
            mkdir(path, 0755);
            *p = '/';
        }
    }
    mkdir(path, 0755);
}

// Builds the argument vector and the logged line of one applet run.
void SetCommand(UPDATE_LOAD_CMD_S *pstCmd, std::vector<std::string> args, size_t maskedArg) {
    UPDATE_FormatText(pstCmd->szLine, sizeof pstCmd->szLine, "mkdir -p %s;", UPDATE_PACKAGE_DIR);
    for (size_t i = 0; i < args.size(); ++i) {
        if (i == maskedArg) {
            UPDATE_AppendText(pstCmd->szLine, sizeof pstCmd->szLine, " %s", UPDATE_PASSWORD_MASK);
        } else {
            UPDATE_AppendShownArg(pstCmd->szLine, sizeof pstCmd->szLine, args[i].c_str());
        }
    }
    UPDATE_AppendText(pstCmd->szLine, sizeof pstCmd->szLine, " 2>>%s", UPDATE_LOG_FILE);
    pstCmd->vecArgs = std::move(args);
}

int RunArgs(std::vector<std::string> &args, const UPDATE_SPAWN_IO_S *pstIo) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return UPDATE_ExecArgvIo(argv.data(), pstIo);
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
    if (pstParam->PathFlag == 1 && pstParam->TransType != UPDATE_TRANS_HTTP) {
        UPDATE_FormatText(pszName, UPDATE_PATH_SIZE, "%s/%s", pstParam->szPath, UPDATE_PACKAGE_NAME);
        if (UPDATE_IsServerTransfer(pstParam->TransType)) {
            UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, UPDATE_PACKAGE_FILE);
        } else {
            UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, pszName);
        }
        return;
    }
    if (pstParam->TransType == UPDATE_TRANS_HTTP) {
        UPDATE_CopyText(pszName, UPDATE_PATH_SIZE, UPDATE_PACKAGE_FILE);
    } else {
        UPDATE_CopyText(pszName, UPDATE_PATH_SIZE, UPDATE_PACKAGE_NAME);
    }
    UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, UPDATE_PACKAGE_FILE);
}

int UPDATE_MakeServerCmd(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                         const char *pszName, const char *pszLocalFile, UPDATE_LOAD_CMD_S *pstCmd) {
    pstCmd->szLine[0] = '\0';
    pstCmd->vecArgs.clear();
    if (usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_TFTP2) {
        SetCommand(pstCmd,
                   {UPDATE_BUSYBOX_PROGRAM, UPDATE_TFTP_APPLET, "-g", "-r", pszName, "-l", pszLocalFile, pszRemote,
                    "-b", UPDATE_TFTP_BLOCK_SIZE},
                   SIZE_MAX);
        pstCmd->strLocalFile = pszLocalFile;
        return 0;
    }
    if (usTransType == UPDATE_TRANS_FTP) {
        // Index 5 is the password: the argument of "-p". After "--" a
        // server or remote name that begins with "-" is never an option.
        SetCommand(pstCmd,
                   {UPDATE_BUSYBOX_PROGRAM, UPDATE_FTPGET_APPLET, "-u", pszUser, "-p", pszPassword, "--", pszRemote,
                    pszLocalFile, pszName},
                   5);
        pstCmd->strLocalFile = pszLocalFile;
        return 0;
    }
    return -1;
}

int UPDATE_MakeLoadCmd(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                       const char *pszName, const char *pszUrl, UPDATE_LOAD_CMD_S *pstCmd) {
    if (UPDATE_MakeServerCmd(usTransType, pszRemote, pszUser, pszPassword, pszName, UPDATE_PACKAGE_FILE, pstCmd) == 0) {
        return 0;
    }
    if (usTransType == UPDATE_TRANS_HTTP) {
        int result = UPDATE_HttpGetFile(pszUrl);
        if (result != 0) {
            UPDATE_LOG_PUTS("download version failed.");
        }
        return result;
    }
    return 0;
}

int UPDATE_RunServerCmd(UPDATE_LOAD_CMD_S *pstCmd) {
    const UPDATE_SPAWN_IO_S io = {nullptr, nullptr, false, UPDATE_LOG_FILE};
    for (int run = 0; run < kTransferRuns; ++run) {
        MakeDirs(UPDATE_PACKAGE_DIR);
        if (!pstCmd->strLocalFile.empty()) {
            UPDATE_UniqueFd fresh(UPDATE_CreateFresh(pstCmd->strLocalFile.c_str(), O_WRONLY, 0666));
            if (!fresh.Valid()) {
                return -1;
            }
        }
        if (RunArgs(pstCmd->vecArgs, &io) == 0) {
            return 0;
        }
        UPDATE_SleepSeconds(1);
    }
    return -1;
}

int UPDATE_GetRemoteBinFile(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                            const char *pszName, const char *pszUrl) {
    UPDATE_LOAD_CMD_S cmd{};
    int result = UPDATE_MakeLoadCmd(usTransType, pszRemote, pszUser, pszPassword, pszName, pszUrl, &cmd);
    if (result != 0) {
        UPDATE_LOG_PUTS("Get remote bin file failed.");
        return result;
    }
    if (usTransType != UPDATE_TRANS_TFTP && usTransType != UPDATE_TRANS_TFTP2 && usTransType != UPDATE_TRANS_FTP) {
        return UPDATE_CheckPackageSignature(usTransType, pszRemote, pszUser, pszPassword, pszName, pszUrl);
    }
    UPDATE_LOG_PUTS("loading Program.bin....");
    UPDATE_LOG("loading cmd: %s", cmd.szLine);
    if (UPDATE_RunServerCmd(&cmd) == 0) {
        UPDATE_LOG_PUTS("done!");
        return UPDATE_CheckPackageSignature(usTransType, pszRemote, pszUser, pszPassword, pszName, pszUrl);
    }
    UPDATE_LOG_PUTS("load bin file failed! please try again!");
    return -1;
}

int UPDATE_LoadPackage(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                       const char *pszName, const char *pszUrl, char *pszHead, char *pszCompatList) {
    int result = UPDATE_GetRemoteBinFile(usTransType, pszRemote, pszUser, pszPassword, pszName, pszUrl);
    if (result != 0) {
        UPDATE_LOG_PUTS("Get remote bin file failed.");
        return result;
    }
    bool server =
        usTransType == UPDATE_TRANS_FTP || usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_TFTP2;
    const char *file = server ? UPDATE_PACKAGE_FILE : pszName;
    // A build with keys reads only the copy that it verified.
    if (const char *verified = UPDATE_VerifiedPath()) {
        file = verified;
    }
    UPDATE_LOG("open file:%s", file);
    UPDATE_UniqueFd fd(open(file, O_RDONLY));
    if (fd.Get() < 0) {
        UPDATE_LOG_PUTS("Get version failed (error %s)", std::strerror(errno));
        return -1;
    }
    if (read(fd.Get(), pszHead, PACKET_HEAD_TEXT_SIZE) < 0 ||
        read(fd.Get(), pszCompatList, PACKET_COMPAT_LIST_SIZE) < 0) {
        UPDATE_LOG_PUTS("Read version file failed!");
        return -1;
    }
    UPDATE_LOG("read head:%.*s, compatlist: %.*s", static_cast<int>(UPDATE_FieldLength(pszHead, PACKET_HEAD_TEXT_SIZE)),
               pszHead, static_cast<int>(UPDATE_FieldLength(pszCompatList, PACKET_COMPAT_LIST_SIZE)), pszCompatList);
    return 0;
}

std::vector<std::string> UPDATE_BuildLaunchArgs(const char *pszPackageDir, const char *pszOptions,
                                                const std::vector<std::string> &vecWords) {
    std::vector<std::string> args = {UPDATE_TOOL_COPY, UPDATE_RELAUNCH_APPLET, "-local", pszPackageDir};
    std::string options = pszOptions;
    size_t pos = 0;
    while ((pos = options.find_first_not_of(" \t", pos)) != std::string::npos) {
        size_t end = options.find_first_of(" \t", pos);
        args.push_back(options.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    args.insert(args.end(), vecWords.begin(), vecWords.end());
    args.push_back("-loop");
    return args;
}

int UPDATE_LaunchLocalUpdate(const char *pszPackageDir, const char *pszOptions,
                             const std::vector<std::string> &vecWords) {
    struct stat info;
    if (stat(UPDATE_TOOL_COPY, &info) == 0) {
        chmod(UPDATE_TOOL_COPY, (info.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    std::vector<std::string> args = UPDATE_BuildLaunchArgs(pszPackageDir, pszOptions, vecWords);
    char line[UPDATE_PATH_SIZE] = {};
    UPDATE_CopyText(line, args[0].c_str());
    for (size_t i = 1; i < args.size(); ++i) {
        UPDATE_AppendShownArg(line, sizeof line, args[i].c_str());
    }
    UPDATE_LOG("%s\n", line);
    UPDATE_LOG_PUTS("Launch update cmd (%s)", line);
    int result = RunArgs(args, nullptr);
    if (result != 0) {
        UPDATE_LOG_PUTS("Launch update cmd (%s) failed", line);
        return result;
    }
    return 0;
}
