// Running other programs: through the system shell, or by path with an
// argument vector that no shell ever sees.
#pragma once

#include <cstddef>
#include <optional>

// Limits of the command-line splitter.
inline constexpr size_t UPDATE_CMD_MAX = 512;        // a line must be shorter
inline constexpr size_t UPDATE_CMD_WORD_SLOTS = 31;  // 30 words and the null end
inline constexpr size_t UPDATE_CMD_WORD_SIZE = 64;   // 63 characters and the NUL

// The status of a command that was refused, could not start, could not be
// waited for or was killed: no exit status of its own.
inline constexpr int UPDATE_CMD_FAILED = -1;

// Runs a complete line through the system shell. 0 for wait status 0,
// UPDATE_CMD_FAILED when the shell could not start or died by a signal, else
// the shell's exit status.
[[nodiscard]] int UPDATE_SystemCmd(const char *pszCmd);

// Splits the line at blanks and tabs (no quoting) and runs the first word as
// a program by path, without a shell: UPDATE_CMD_FAILED for a line refused by
// the splitter, the system error number when the word table cannot be had, else the result
// of UPDATE_ExecArgv.
[[nodiscard]] int UPDATE_RunCmdLine(const char *pszCmd);

// The splitter of UPDATE_RunCmdLine: copies the words of the line into the
// slots (each UPDATE_CMD_WORD_SIZE bytes) and gives their count; nothing
// (reported) when the line, a word or the number of words is too large.
[[nodiscard]] std::optional<size_t> UPDATE_SplitCmdLine(const char *pszCmd,
                                                        char *const apszWords[UPDATE_CMD_WORD_SLOTS]);

// Runs argv[0] by path with the whole null-terminated vector and waits for it,
// logging stops, continues and kills. Returns the exit status, UPDATE_CMD_FAILED
// when waiting failed or the child was killed, 1 when the program could not be
// executed, the negative result of vfork when no child could be made.
[[nodiscard]] int UPDATE_ExecArgv(char *const argv[]);

// Where the child's standard streams go; a null path leaves the stream as is.
struct UPDATE_SPAWN_IO_S {
    const char *pszStdin;   // opened read-only
    const char *pszStdout;  // opened for writing
    bool bStdoutAppend;     // append instead of truncate
    const char *pszStderr;  // opened for appending
};

// UPDATE_ExecArgv with the child's streams redirected. The tool copy in /tmp
// (UPDATE_TOOL_COPY) runs only while it is the file this run made there
// (UPDATE_OpenMadeFile), and then from that file; otherwise 1, reported.
[[nodiscard]] int UPDATE_ExecArgvIo(char *const argv[], const UPDATE_SPAWN_IO_S *pstIo);
// Runs the program open at fd with argv, as UPDATE_ExecArgvIo does: an
// executable from the descriptor itself, a script (which its interpreter
// opens by name) by its path, argv[0].
[[nodiscard]] int UPDATE_ExecOpenFile(int fd, char *const argv[], const UPDATE_SPAWN_IO_S *pstIo);

// UPDATE_ExecArgvIo for a fetch: the child is held in the status while it
// runs, so that a run that fails meanwhile kills it (UPDATE_RequestStop).
[[nodiscard]] int UPDATE_ExecStoppable(char *const argv[], const UPDATE_SPAWN_IO_S *pstIo);

// Quotes one value for the system shell so that it reaches the program as
// exactly one argument, whatever it holds; false when it does not fit.
[[nodiscard]] bool UPDATE_ShellQuote(const char *pszValue, char *pszOut, size_t size);
// True when the shell takes the text literally as one word: not empty, and
// only letters, digits and "_./:+,=@%-".
[[nodiscard]] bool UPDATE_IsShellPlain(const char *pszText);
// A value as one shell word: left bare when it is plain, otherwise quoted;
// false when it does not fit.
[[nodiscard]] bool UPDATE_ShellWord(const char *pszValue, char *pszOut, size_t size);
