// The program's one output stream: texts shown as is or as a line, and the numbers of the
// reports in their fixed notations. Output is gathered in a buffer and handed on when the buffer
// is full and before every wait for input, so prompts always show before the program waits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace console {

class Output {
public:
    using Sink = std::function<void(const char*, std::size_t)>;

    explicit Output(Sink sink) : sink_(std::move(sink)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { flush(); }

    void text(std::string_view s);
    // A text followed by one newline.
    void line(std::string_view s) {
        text(s);
        text("\n");
    }
    // A signed decimal integer, as "%d" shows it.
    void integer(std::int32_t value);
    // Fixed notation with six decimals in a field at least two wide, as "%2f" shows it.
    void fixed6(double value);
    // Hands everything gathered so far to the sink.
    void flush();

    // For texts built in place: room for at least n (at most the buffer's size) bytes at the
    // end of the buffer, to be filled and then handed back by commit() with the end reached.
    char* claim(std::size_t n) {
        room(n);
        return buf_ + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_); }

private:
    void room(std::size_t n) {
        if (kSize - used_ < n) flush();
    }
    static constexpr std::size_t kSize = std::size_t{64} * 1024;
    Sink sink_;
    char buf_[kSize];
    std::size_t used_ = 0;
};

// Builders for claimed room: each writes its text at `at` and gives the end of what it wrote.
inline char* putText(char* at, std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    return at + s.size();
}
namespace detail {

// The numbers 0 to 999 as three digits with leading zeros, then the count of their own digits.
struct ThreeDigits {
    char entry[1000][4];
};

inline constexpr ThreeDigits kThreeDigits = [] {
    ThreeDigits t{};
    for (int v = 0; v < 1000; ++v) {
        t.entry[v][0] = static_cast<char>('0' + v / 100);
        t.entry[v][1] = static_cast<char>('0' + v / 10 % 10);
        t.entry[v][2] = static_cast<char>('0' + v % 10);
        t.entry[v][3] = static_cast<char>(v >= 100 ? 3 : v >= 10 ? 2 : 1);
    }
    return t;
}();

// A group of up to three digits with no leading zeros. Copies four bytes at once from the
// table, so it may scribble on three bytes behind what it gives.
inline char* putLeadingGroup(char* at, std::uint32_t group) {
    const char* e = kThreeDigits.entry[group];
    const auto count = static_cast<std::size_t>(static_cast<unsigned char>(e[3]));
    std::memcpy(at, e + 3 - count, 4);
    return at + count;
}

// A group of exactly three digits; may scribble on one byte behind what it gives.
inline char* putGroup(char* at, std::uint32_t group) {
    std::memcpy(at, kThreeDigits.entry[group], 4);
    return at + 3;
}

} // namespace detail

// A signed decimal integer, as "%d" shows it: at most 11 bytes, though it may scribble on up to
// 16 bytes from `at`, which the claimed room must allow for. Works in groups of three digits
// from a table, which is what makes long listings fast.
inline char* putInt(char* at, std::int32_t value) {
    // The magnitude in unsigned arithmetic, so that the most negative value has one too.
    auto m = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *at++ = '-';
        m = 0U - m;
    }
    if (m < 1000) return detail::putLeadingGroup(at, m);
    if (m < 1000000) return detail::putGroup(detail::putLeadingGroup(at, m / 1000), m % 1000);
    if (m < 1000000000) {
        at = detail::putLeadingGroup(at, m / 1000000);
        at = detail::putGroup(at, m / 1000 % 1000);
        return detail::putGroup(at, m % 1000);
    }
    at = detail::putLeadingGroup(at, m / 1000000000);
    at = detail::putGroup(at, m / 1000000 % 1000);
    at = detail::putGroup(at, m / 1000 % 1000);
    return detail::putGroup(at, m % 1000);
}

// The standard output.
Output& out();

// Shows a text exactly as it stands.
inline void showAsIs(std::string_view s) {
    out().text(s);
}
// Shows a text followed by one newline.
inline void showLine(std::string_view s) {
    out().line(s);
}

// Tells the user that a file could not be used: "\ncannot <action> <file>: <the system's reason>",
// followed by `consequence` when it is not empty.
void showFileFailure(std::string_view action, std::string_view file, int err,
                     std::string_view consequence = {});

// Tells the user, before the program waits, that another session is changing `file`.
void showWaiting(std::string_view file);

// The reason the standard output could not take the program's output, or 0 while it could.
// After a failure nothing more is written there.
int outputError();

} // namespace console
