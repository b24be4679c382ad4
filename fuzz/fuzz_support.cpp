#include "fuzz_support.h"

#include "common/handles.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {
namespace {

std::string g_dir;
std::string g_file;

// The file goes first, since rmdir removes only an empty directory.
void RemoveDir() {
    if (!g_file.empty()) {
        (void)unlink(g_file.c_str());
    }
    if (!g_dir.empty()) {
        (void)rmdir(g_dir.c_str());
    }
}

}  // namespace

const char *WriteInputFile(const uint8_t *data, size_t size) {
    if (g_dir.empty()) {
        const char *base = std::getenv("TMPDIR");
        // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable
        // string. An empty TMPDIR counts as unset.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/update-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_dir = pattern;
        g_file = g_dir + "/input";
        std::atexit(RemoveDir);
    }
    UPDATE_UniqueFd fd(open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        std::perror("open fuzz input");
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = UPDATE_WriteRetry(fd.Get(), data + done, size - done);
        if (n <= 0) {
            std::perror("write fuzz input");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    return g_file.c_str();
}

}  // namespace fuzz
