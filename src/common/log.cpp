#include "common/log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "common/text.h"

FILE *g_pstLogFile = nullptr;

namespace {

// Longest message text we format for the console echo of a record.
constexpr size_t kEchoSize = 2048;

void WriteRecord(const char *file, int line, const char *fmt, va_list args) {
    FILE *log = g_pstLogFile;
    if (log == nullptr) {
        return;
    }
    char prefix[128];
    UPDATE_FormatLogPrefix(prefix, sizeof prefix, static_cast<long>(std::time(nullptr)), file, line);
    // The stream stays locked for the whole record, so records of the two
    // threads never interleave within a line.
    va_list measure;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and args stays
    // fresh for the real formatting.
    va_copy(measure, args);
    int len = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    // One extra byte holds the terminator vsnprintf writes; the resize below drops it again. A
    // length of 5 allocates 6 and ends as 5.
    std::string text(len > 0 ? static_cast<size_t>(len) + 1 : 1, '\0');
    if (len > 0) {
        (void)std::vsnprintf(text.data(), text.size(), fmt, args);
    }
    text.resize(len > 0 ? static_cast<size_t>(len) : 0);
    // Every record ends its line, whether or not its message does.
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    flockfile(log);
    std::fputs(prefix, log);
    std::fwrite(text.data(), 1, text.size(), log);
    std::fflush(log);
    funlockfile(log);
}

}  // namespace

int UPDATE_FormatLogPrefix(char *buf, unsigned long size, long epoch, const char *file, int line) {
    std::time_t now = static_cast<std::time_t>(epoch);
    std::tm local{};
    localtime_r(&now, &local);
    char date[12];
    char clock[12];
    UPDATE_FormatText(date, sizeof date, "%.4d-%.2d-%.2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    UPDATE_FormatText(clock, sizeof clock, "%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
    return static_cast<int>(UPDATE_FormatText(buf, size, "%s %s[%s %d]", date, clock, file, line));
}

bool UPDATE_OpenLog(const char *path) {
    UPDATE_CloseLog();
    g_pstLogFile = std::fopen(path, "a+");
    return g_pstLogFile != nullptr;
}

void UPDATE_CloseLog() {
    if (g_pstLogFile != nullptr) {
        std::fclose(g_pstLogFile);
        g_pstLogFile = nullptr;
    }
}

void UPDATE_LogRecord(const char *file, int line, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    WriteRecord(file, line, fmt, args);
    va_end(args);
}

void UPDATE_LogRecordPuts(const char *file, int line, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list echo;
    // Copied before WriteRecord consumes args. The record keeps the full text, while the echo is
    // limited to the kEchoSize buffer.
    va_copy(echo, args);
    WriteRecord(file, line, fmt, args);
    char message[kEchoSize];
    size_t len = UPDATE_FormatTextV(message, sizeof message, fmt, echo);
    va_end(echo);
    va_end(args);
    // puts adds a line end of its own, so one already in the message would leave a blank line.
    // Just one is dropped.
    if (len > 0 && message[len - 1] == '\n') {
        message[len - 1] = '\0';
    }
    std::puts(message);
    std::fflush(stdout);
}

void UPDATE_LogRecordPrintf(const char *file, int line, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list echo;
    va_copy(echo, args);
    WriteRecord(file, line, fmt, args);
    std::vprintf(fmt, echo);
    va_end(echo);
    va_end(args);
    std::fflush(stdout);
}

void UPDATE_Print(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::fflush(stdout);
}

void UPDATE_PrintLine(const char *text) {
    std::puts(text);
    std::fflush(stdout);
}
