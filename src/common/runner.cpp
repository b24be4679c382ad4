#include "common/runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/self_copy.h"
#include "common/status.h"
#include "common/text.h"
#include "common/tool_paths.h"

int UPDATE_SystemCmd(const char *pszCmd) {
    int status = std::system(pszCmd);
    if (status < 0) {
        return UPDATE_CMD_FAILED;
    }
    if (status == 0) {
        return 0;
    }
    if ((status & 0x7f) != 0) {
        return UPDATE_CMD_FAILED;
    }
    return (status >> 8) & 0xff;
}

namespace {

// Opens path as the child's descriptor target; only system calls, since the
// child shares the parent's memory until it executes the program.
bool Redirect(const char *path, int flags, int target) {
    int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = dup2(fd, target) >= 0;
    close(fd);
    return ok;
}

// A stoppable child is dropped from the status once it has ended and before
// it is reaped, so that a stop never signals a number used again.
void DropWhenEnded(pid_t child) {
    siginfo_t info{};
    int rc = 0;
    do {
        rc = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WSTOPPED | WCONTINUED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        UPDATE_DropStoppableChild();
    }
}

int WaitChild(pid_t child, bool stoppable) {
    int status = 0;
    for (;;) {
        if (stoppable) {
            DropWhenEnded(child);
        }
        pid_t got = waitpid(child, &status, WUNTRACED | WCONTINUED);
        if (got != child) {
            UPDATE_LOG_PUTS("Failed to waitpid %s\n", std::strerror(errno));
            return UPDATE_CMD_FAILED;
        }
        if (WIFSIGNALED(status)) {
            UPDATE_LOG_PUTS("%d killed by signal %d\n", static_cast<int>(child), WTERMSIG(status));
        } else if (WIFSTOPPED(status)) {
            UPDATE_LOG_PUTS("%d stopped by signal %d\n", static_cast<int>(child), WSTOPSIG(status));
        } else if (WIFCONTINUED(status)) {
            UPDATE_LOG_PUTS("%d continued by signal\n", static_cast<int>(child));
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
    }
    return WIFSIGNALED(status) ? UPDATE_CMD_FAILED : WEXITSTATUS(status);
}

// Runs the program at path with argv (whose first word the program sees as
// its name) and waits for it; a stoppable one is killed by a failed run.
int Spawn(const char *path, char *const argv[], const UPDATE_SPAWN_IO_S *pstIo, bool stoppable) {
    // The child reports a failed exec through a close-on-exec pipe: a
    // successful exec closes it unread, a failure writes the error number.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        UPDATE_LOG_PUTS("Failed to vfork %s\n", std::strerror(errno));
        return UPDATE_CMD_FAILED;
    }
    std::fflush(nullptr);
    pid_t child = vfork();
    if (child < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        UPDATE_LOG_PUTS("Failed to vfork %s\n", std::strerror(err));
        return child;
    }
    if (child == 0) {
        bool ok = true;
        if (pstIo != nullptr) {
            if (ok && pstIo->pszStdin != nullptr) {
                ok = Redirect(pstIo->pszStdin, O_RDONLY, STDIN_FILENO);
            }
            if (ok && pstIo->pszStdout != nullptr) {
                ok = Redirect(pstIo->pszStdout, O_WRONLY | O_CREAT | (pstIo->bStdoutAppend ? O_APPEND : O_TRUNC),
                              STDOUT_FILENO);
            }
            if (ok && pstIo->pszStderr != nullptr) {
                ok = Redirect(pstIo->pszStderr, O_WRONLY | O_CREAT | O_APPEND, STDERR_FILENO);
            }
        }
        if (ok) {
            execv(path, argv);
        }
        int err = errno;
        ssize_t sent = write(report[1], &err, sizeof err);
        (void)sent;
        _exit(1);
    }
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        // What the child could not report itself without touching shared state.
        UPDATE_LOG_PUTS("Failed to exe cmd %s\n", std::strerror(err));
    }
    if (stoppable) {
        UPDATE_HoldStoppableChild(child);
    }
    return WaitChild(child, stoppable);
}

int RunFromFile(int fd, char *const argv[], const UPDATE_SPAWN_IO_S *pstIo, bool stoppable) {
    // A program runs from the descriptor itself, so nothing put at its path
    // since the check is run. A script is read by its interpreter, which the
    // kernel hands the script's path and which opens it again: its path.
    static constexpr char kElf[4] = {0x7f, 'E', 'L', 'F'};
    char magic[sizeof kElf] = {};
    if (pread(fd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
        std::memcmp(magic, kElf, sizeof kElf) != 0) {
        return Spawn(argv[0], argv, pstIo, stoppable);
    }
    char path[32];
    UPDATE_DescriptorPath(fd, path, sizeof path);
    return Spawn(path, argv, pstIo, stoppable);
}

int Run(char *const argv[], const UPDATE_SPAWN_IO_S *pstIo, bool stoppable) {
    const char *path = argv[0] != nullptr ? argv[0] : "";
    if (std::strcmp(path, UPDATE_TOOL_COPY) != 0) {
        return Spawn(path, argv, pstIo, stoppable);
    }
    // The tool copy in /tmp runs only as the file this run made there, from
    // the descriptor checked, whatever has been put at the path since.
    UPDATE_UniqueFd program(UPDATE_OpenMadeFile(path));
    if (!program.Valid()) {
        UPDATE_LOG_PUTS("%s is not the copy this run made: not run\n", path);
        return 1;
    }
    return RunFromFile(program.Get(), argv, pstIo, stoppable);
}

}  // namespace

int UPDATE_ExecArgvIo(char *const argv[], const UPDATE_SPAWN_IO_S *pstIo) {
    return Run(argv, pstIo, false);
}

int UPDATE_ExecStoppable(char *const argv[], const UPDATE_SPAWN_IO_S *pstIo) {
    return Run(argv, pstIo, true);
}

int UPDATE_ExecOpenFile(int fd, char *const argv[], const UPDATE_SPAWN_IO_S *pstIo) {
    return RunFromFile(fd, argv, pstIo, false);
}

int UPDATE_ExecArgv(char *const argv[]) {
    return UPDATE_ExecArgvIo(argv, nullptr);
}

std::optional<size_t> UPDATE_SplitCmdLine(const char *pszCmd, char *const apszWords[UPDATE_CMD_WORD_SLOTS]) {
    size_t len = std::strlen(pszCmd);
    if (len >= UPDATE_CMD_MAX) {
        UPDATE_LOG_PUTS("Invalid argument: cmd len %d\n", static_cast<int>(len));
        return std::nullopt;
    }
    char line[UPDATE_CMD_MAX];
    UPDATE_CopyText(line, sizeof line, pszCmd);
    size_t count = 0;
    char *save = nullptr;
    for (char *word = strtok_r(line, " \t", &save); word != nullptr; word = strtok_r(nullptr, " \t", &save)) {
        size_t wordLen = std::strlen(word);
        if (count == UPDATE_CMD_WORD_SLOTS - 1 || wordLen >= UPDATE_CMD_WORD_SIZE) {
            UPDATE_LOG_PUTS("Invalid argument: arg num %d arg len %d\n", static_cast<int>(count),
                            static_cast<int>(wordLen));
            return std::nullopt;
        }
        UPDATE_CopyText(apszWords[count], UPDATE_CMD_WORD_SIZE, word);
        ++count;
    }
    return count;
}

int UPDATE_RunCmdLine(const char *pszCmd) {
    std::unique_ptr<char[]> words(new (std::nothrow) char[UPDATE_CMD_WORD_SLOTS * UPDATE_CMD_WORD_SIZE]);
    if (!words) {
        return ENOMEM;
    }
    char *table[UPDATE_CMD_WORD_SLOTS];
    for (size_t i = 0; i < UPDATE_CMD_WORD_SLOTS; ++i) {
        table[i] = &words[i * UPDATE_CMD_WORD_SIZE];
    }
    std::optional<size_t> count = UPDATE_SplitCmdLine(pszCmd, table);
    if (!count) {
        return UPDATE_CMD_FAILED;
    }
    char *saved = table[*count];
    table[*count] = nullptr;
    int result = UPDATE_ExecArgv(table);
    table[*count] = saved;
    return result;
}

bool UPDATE_ShellQuote(const char *pszValue, char *pszOut, size_t size) {
    // Single quotes keep every character literal; a single quote itself is
    // closed, escaped and reopened.
    size_t used = 0;
    auto put = [&](char c) {
        if (used + 1 >= size) {
            return false;
        }
        pszOut[used++] = c;
        return true;
    };
    if (size == 0) {
        return false;
    }
    bool ok = put('\'');
    for (const char *p = pszValue; ok && *p != '\0'; ++p) {
        if (*p == '\'') {
            ok = put('\'') && put('\\') && put('\'') && put('\'');
        } else {
            ok = put(*p);
        }
    }
    ok = ok && put('\'');
    pszOut[ok ? used : 0] = '\0';
    return ok;
}

bool UPDATE_IsShellPlain(const char *pszText) {
    static constexpr const char *kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:+,=@%-";
    // strspn gives the length of the leading run of plain characters; the text is plain if that
    // run reaches the terminator. An empty text does not count as plain.
    return pszText[0] != '\0' && pszText[std::strspn(pszText, kPlain)] == '\0';
}

bool UPDATE_ShellWord(const char *pszValue, char *pszOut, size_t size) {
    if (!UPDATE_IsShellPlain(pszValue)) {
        return UPDATE_ShellQuote(pszValue, pszOut, size);
    }
    if (std::strlen(pszValue) >= size) {
        return false;
    }
    UPDATE_CopyText(pszOut, size, pszValue);
    return true;
}
