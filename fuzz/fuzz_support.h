// Helpers shared by the fuzz targets: the input as a terminated text, and a
// private directory for the readers that take a file path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

// The input as text, cut at its first NUL (as any C string reader sees it).
inline std::string Text(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
    return text;
}

// Keeps a value computed from what a reader returned, so that every byte of it
// is really read (and checked by the sanitizers).
inline void Keep(uint64_t value) {
    static volatile uint64_t sink;
    sink = sink + value;
}

// A fixed-size text must keep its NUL inside its array.
template <size_t N>
void CheckTerminated(const char (&text)[N]) {
    if (std::memchr(text, '\0', N) == nullptr) {
        __builtin_trap();
    }
}

// Path of a file in the target's own directory (made once, under $TMPDIR or
// /tmp, removed at exit), rewritten with the bytes given. Never a path the
// tool itself uses.
const char *WriteInputFile(const uint8_t *data, size_t size);

// Splits the input into consecutive fields at a separator byte; the last field
// runs to the end. Fields past the input are empty.
class Fields {
public:
    Fields(const uint8_t *data, size_t size, char separator = '\0')
        : data_(reinterpret_cast<const char *>(data)), size_(size), sep_(separator) {}
    std::string Next() {
        size_t start = pos_;
        while (pos_ < size_ && data_[pos_] != sep_) {
            ++pos_;
        }
        std::string field(data_ + start, pos_ - start);
        if (pos_ < size_) {
            ++pos_;
        }
        return field;
    }
    bool Done() const { return pos_ >= size_; }

private:
    const char *data_;
    size_t size_;
    char sep_;
    size_t pos_ = 0;
};

}  // namespace fuzz
