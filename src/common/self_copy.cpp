#include "common/self_copy.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "common/runner.h"
#include "common/text.h"
#include "common/tool_paths.h"

bool UPDATE_ReadSelfPath(char (&szSelf)[UPDATE_SELF_PATH_SIZE], const char **ppszWhy) {
    ssize_t len = readlink(UPDATE_SELF_EXE, szSelf, sizeof szSelf);
    if (len < 0 || static_cast<size_t>(len) >= sizeof szSelf) {
        szSelf[0] = '\0';
        *ppszWhy = std::strerror(len < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    szSelf[len] = '\0';
    return true;
}

void UPDATE_FormatCopySelf(const char *pszSelf, const char *pszTo, char *pszCmd, size_t size) {
    char quoted[2 * UPDATE_SELF_PATH_SIZE + 8];
    // A path that does not fit quoted leaves the operand empty: the copy then
    // fails, and its caller reports that.
    (void)UPDATE_ShellQuote(pszSelf, quoted, sizeof quoted);
    UPDATE_FormatText(pszCmd, size, UPDATE_CMD_COPY_SELF, quoted, pszTo);
}
