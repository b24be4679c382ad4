// Bounded text helpers: every fixed-size record text is written through these,
// so a value that does not fit is cut at the buffer's end and always terminated.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

// Formats into buf (size bytes), cutting at size - 1 characters. Returns the
// length written (never more than size - 1). A size of 0 writes nothing.
size_t UPDATE_FormatText(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
size_t UPDATE_FormatTextV(char *buf, size_t size, const char *fmt, va_list args);

// As UPDATE_FormatText, but tells whether the whole text fit (false: it had
// to be cut).
[[nodiscard]] bool UPDATE_FormatWhole(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Appends formatted text at the current end of the NUL-terminated text in buf.
size_t UPDATE_AppendText(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Copies at most size - 1 characters of src and terminates.
void UPDATE_CopyText(char *dst, size_t size, const char *src);

template <size_t N>
inline void UPDATE_CopyText(char (&dst)[N], const char *src) {
    UPDATE_CopyText(dst, N, src);
}

// Length of a text inside a field of size bytes that may lack its terminator.
inline size_t UPDATE_FieldLength(const char *field, size_t size) {
    const void *end = std::memchr(field, '\0', size);
    return end ? static_cast<size_t>(static_cast<const char *>(end) - field) : size;
}
