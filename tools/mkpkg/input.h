// The files mkpkg reads and writes as a pipeline hands them over: "-" for
// standard input or output, a pipe as well as a regular file.
#pragma once

#include <cstdint>
#include <string>

#include "common/handles.h"
#include "sign/package_signature.h"

// "" when the file opens for reading and is no directory; otherwise
// "cannot open PATH: reason".
std::string MKPKG_OpenError(const std::string &path);

// A package the readers can open by name and read more than once: the file
// itself when it is a regular one, or a private copy of a pipe or of
// standard input ("-"), gone with this object.
class MKPKG_Input {
public:
    MKPKG_Input() = default;
    ~MKPKG_Input();
    MKPKG_Input(const MKPKG_Input &) = delete;
    MKPKG_Input &operator=(const MKPKG_Input &) = delete;

    // False with *pErr ("cannot open NAME: ...", "cannot read NAME: ...").
    bool Open(const std::string &name, std::string *pErr);
    // What the readers open.
    const std::string &Path() const { return path_; }
    // Whether the bytes came through a pipe or standard input: no FILE.sig
    // lies beside a copy.
    bool Copied() const { return copyFd_ >= 0; }
    bool Stdin() const { return stdin_; }

private:
    int copyFd_ = -1;  // the copy, already unlinked
    std::string path_;
    bool stdin_ = false;
};

// The whole of a descriptor into a fresh file of fd `to`; false with the
// reason. Used for the copies of pipes and for a package written to
// standard output.
bool MKPKG_CopyAll(int from, const std::string &fromName, int to, const std::string &toName, std::string *pErr);

// An unlinked file in $TMPDIR (or /tmp) for a copy; -1 with the reason.
int MKPKG_TempFile(std::string *pErr);

// SHA-256 of the whole file, or of standard input for "-". False with the
// reason ("cannot read NAME: ...").
bool MKPKG_DigestOf(const std::string &name, uint8_t (&digest)[UPDATE_SHA256_SIZE], std::string *pErr);
