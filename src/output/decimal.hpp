// Texts built in place in room claimed from the output buffer, and the decimal notation of
// "%d" written three digits at a time from a table: what makes a long listing fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace output {

// The most that putInt writes, and the most it may scribble on, from where it starts.
inline constexpr std::size_t kIntMost = 11;     // "-2147483648"
inline constexpr std::size_t kIntScribble = 16; // four-byte copies past the last digit group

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

// A signed decimal integer, as "%d" shows it: at most kIntMost bytes, though it may scribble on
// up to kIntScribble bytes from `at`, which the claimed room must allow for. Works in groups of
// three digits from a table, which is what makes long listings fast.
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

} // namespace output
