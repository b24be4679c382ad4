#include "common/text.h"

#include <cstdio>

size_t UPDATE_FormatTextV(char *buf, size_t size, const char *fmt, va_list args) {
    if (size == 0) {
        return 0;
    }
    int written = std::vsnprintf(buf, size, fmt, args);
    if (written < 0) {
        buf[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text needed: 10 characters into a size of 8 give 10,
    // while 7 are stored.
    return static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size - 1;
}

size_t UPDATE_FormatText(char *buf, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    size_t len = UPDATE_FormatTextV(buf, size, fmt, args);
    va_end(args);
    return len;
}

size_t UPDATE_AppendText(char *buf, size_t size, const char *fmt, ...) {
    if (size == 0) {
        return 0;
    }
    size_t used = UPDATE_FieldLength(buf, size);
    // No terminator within size bytes: the last byte is given up for one and nothing is appended.
    if (used >= size) {
        buf[size - 1] = '\0';
        return size - 1;
    }
    va_list args;
    va_start(args, fmt);
    size_t len = UPDATE_FormatTextV(buf + used, size - used, fmt, args);
    va_end(args);
    return used + len;
}

void UPDATE_CopyText(char *dst, size_t size, const char *src) {
    if (size == 0) {
        return;
    }
    size_t len = src ? std::strlen(src) : 0;
    if (len >= size) {
        len = size - 1;
    }
    if (len > 0) {
        // Unlike memcpy, this allows src to overlap dst.
        std::memmove(dst, src, len);
    }
    dst[len] = '\0';
}

bool UPDATE_FormatWhole(char *buf, size_t size, const char *fmt, ...) {
    if (size == 0) {
        return false;
    }
    va_list args;
    va_start(args, fmt);
    int written = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    if (written < 0) {
        buf[0] = '\0';
        return false;
    }
    return static_cast<size_t>(written) < size;
}
