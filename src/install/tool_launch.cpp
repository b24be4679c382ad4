#include "install/tool_launch.h"

#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/text.h"
#include "common/tool_paths.h"
#include "fetch/fetch_paths.h"
#include "fetch/transfer.h"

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
    // The tool was made executable when it was made (UPDATE_TOOL_COPY_MODE);
    // the runner starts it only as the file this run made.
    std::vector<std::string> args = UPDATE_BuildLaunchArgs(pszPackageDir, pszOptions, vecWords);
    char line[UPDATE_PATH_SIZE] = {};
    UPDATE_CopyText(line, args[0].c_str());
    for (size_t i = 1; i < args.size(); ++i) {
        UPDATE_AppendShownArg(line, sizeof line, args[i].c_str());
    }
    UPDATE_LOG("%s\n", line);
    UPDATE_LOG_PUTS("Launch update cmd (%s)", line);
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int result = UPDATE_ExecArgvIo(argv.data(), nullptr);
    if (result != 0) {
        UPDATE_LOG_PUTS("Launch update cmd (%s) failed", line);
    }
    return UPDATE_ToolVerdict(result);
}

int UPDATE_ToolVerdict(int iStatus) {
    // The tool runs on the local package this tool fetched: it fetches
    // nothing itself, so the download codes are none of its verdicts.
    switch (iStatus) {
        case 0:
            return UPDATE_OK;
        case 255:
            return UPDATE_FAILED;
        case 254:
            return UPDATE_NOT_NEWER;
        case 253:
            return UPDATE_BOARD_MISMATCH;
        case 252:
            return UPDATE_CRC_MISMATCH;
        case 251:
            return UPDATE_STALLED;
        default:
            break;
    }
    if (iStatus < 0) {
        UPDATE_LOG_PUTS("the package's tool ended without an exit status (%d): the update failed\n", iStatus);
    } else {
        UPDATE_LOG_PUTS("the package's tool ended with status %d, which no update run ends with: the update failed\n",
                        iStatus);
    }
    return UPDATE_FAILED;
}
