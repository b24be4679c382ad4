// The update log "/var/log/update.log" and the console echo rule.
//
// Every message is written as one time-stamped record
//   "YYYY-MM-DD HH:MM:SS[file line]message"
// while the log is open, and then echoed on standard output by the call site:
//   UPDATE_LOG        record only (log-only messages)
//   UPDATE_LOG_PUTS   record, then the message on the console as a plain line
//                     (its own trailing line end dropped, one line end added)
//   UPDATE_LOG_PRINTF record, then the same format on the console
//   UPDATE_Print      console only
// Both streams are flushed after every record and every echo.
#pragma once

#include <cstdio>

inline constexpr const char *UPDATE_LOG_FILE = "/var/log/update.log";

// The process-wide log handle; empty while the log is closed.
extern FILE *g_pstLogFile;

// Opens (mode "a+") or reopens the log; false when it cannot be opened.
[[nodiscard]] bool UPDATE_OpenLog(const char *path = UPDATE_LOG_FILE);
// Closes the log and clears the handle; harmless when closed.
void UPDATE_CloseLog();

void UPDATE_LogRecord(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void UPDATE_LogRecordPuts(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void UPDATE_LogRecordPrintf(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Console only, flushed.
void UPDATE_Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Console only: the text as a plain line with a line end added, flushed.
void UPDATE_PrintLine(const char *text);

// Formats the record prefix (date, time, source file and line) for a given
// time; shared with the tests. Returns the prefix length.
int UPDATE_FormatLogPrefix(char *buf, unsigned long size, long epoch, const char *file, int line);

#define UPDATE_LOG(...) UPDATE_LogRecord(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define UPDATE_LOG_PUTS(...) UPDATE_LogRecordPuts(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define UPDATE_LOG_PRINTF(...) UPDATE_LogRecordPrintf(__FILE_NAME__, __LINE__, __VA_ARGS__)
