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
// A signed decimal integer, as "%d" shows it: at most 11 bytes.
inline char* putInt(char* at, std::int32_t value) {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    // The magnitude in unsigned arithmetic, so that the most negative value has one too.
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *at++ = '-';
        magnitude = 0U - magnitude;
    }
    // The count of digits from the count of bits: log10(2) is close to 1233 / 4096.
    static constexpr std::uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
    const std::uint32_t nonzero = magnitude | 1U;
    const auto guess = static_cast<std::size_t>((std::bit_width(nonzero) * 1233) >> 12);
    const std::size_t digits = guess + 1 - (nonzero < kPowers[guess] ? 1 : 0);
    char* end = at + digits;
    char* p = end;
    while (magnitude >= 100) {
        std::uint32_t pair = magnitude % 100;
        magnitude /= 100;
        p -= 2;
        std::memcpy(p, kPairs + 2 * pair, 2);
    }
    if (magnitude >= 10) {
        std::memcpy(p - 2, kPairs + 2 * magnitude, 2);
    } else {
        p[-1] = static_cast<char>('0' + magnitude);
    }
    return end;
}

// The standard output.
Output& out();

// Shows a text exactly as it stands.
inline void showAsIs(std::string_view s) {
    out().text(s);
}
// Shows a text followed by one newline.
inline void showLine(std::string_view s) {
    out().text(s);
    out().text("\n");
}

} // namespace console

namespace console {

// Tells the user that a file could not be used: "\ncannot <action> <file>: <the system's reason>",
// followed by `consequence` when it is not empty.
void showFileFailure(std::string_view action, std::string_view file, int err,
                     std::string_view consequence = {});

} // namespace console
