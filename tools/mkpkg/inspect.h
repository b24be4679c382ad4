// What mkpkg reads out of a package, once, for its text and JSON reports and
// for the checks of sign and check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/handles.h"
#include "package/board.h"

struct MKPKG_ENTRY_S {
    uint32_t index = 0;
    std::string kind;  // "" for an index of no kind on the board
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t flash = 0;
    std::string name;
    std::string sha256;  // hex; "" when the entry runs past the file
    bool fits = true;    // as the tool checks it when it writes the entry itself
    bool beyondFile = false;
    bool outside = false;         // placed outside its partition
    std::string fault;            // the tool's refusal text when it does not fit
    bool installedByAll = false;  // a kind that "all" installs
};

struct MKPKG_REPORT_S {
    std::string path;
    uint64_t size = 0;
    std::string record;  // the raw version record
    bool recordTerminated = true;
    std::string inner, second, pub, crcToken;
    bool hasCrcToken = false;
    uint32_t crcExpected = 0;
    bool pubValid = false;  // the tool's own version parser
    std::string pubType, pubValue;
    int pubC = 0;
    int pubForm = 0;
    std::vector<std::string> compat;
    uint32_t count = 0;
    std::vector<MKPKG_ENTRY_S> entries;  // present entries of the head, by index
    std::vector<std::string> kindAt;     // the board's kind at each index of the head ("": none)
    bool crcReadable = false;
    uint32_t crcComputed = 0;
    bool crcMatches = false;
    bool signaturePresent = false;
    bool signatureNewer = false;  // FILE.sig no older than FILE
};

// Reads a package. False with the reason ("not an update package: ..." for a
// file that is none) when it cannot be shown; *pUnreadable (when given) is
// set when the file could not be read at all, rather than read and found to
// be no package.
bool MKPKG_ReadReport(const char *pszPath, const BOARD_INFO_S *pstBoard, MKPKG_REPORT_S *pReport, std::string *pErr,
                      bool *pUnreadable = nullptr);
// Whether the tool would refuse the package as it stands: CRC mismatch or
// missing, or an entry that does not fit.
bool MKPKG_Flagged(const MKPKG_REPORT_S &r);
// A text with printable ASCII only: any other byte as '?'.
std::string MKPKG_Printable(const std::string &raw);
// The text report: printable characters only.
void MKPKG_PrintReport(const MKPKG_REPORT_S &r, FILE *out);
// The JSON report's members.
void MKPKG_ReportJson(const MKPKG_REPORT_S &r, nlohmann::ordered_json *pJson);
// The JSON reports' "schema": it changes only when a member changes meaning.
inline constexpr int MKPKG_JSON_SCHEMA = 1;
// Bytes as a JSON string: each byte one code point U+0000 to U+00FF, so that
// any byte survives the round trip.
std::string MKPKG_JsonText(const std::string &raw);

// Standard output sent to fd while it lives: the tool's readers echo their
// log lines on the console.
class RedirectStdout {
public:
    explicit RedirectStdout(int fd);
    ~RedirectStdout();
    RedirectStdout(const RedirectStdout &) = delete;
    RedirectStdout &operator=(const RedirectStdout &) = delete;

private:
    int saved_ = -1;
};

// Standard output sent to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout();
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    UPDATE_UniqueFd null_;
    RedirectStdout redirect_;
};
