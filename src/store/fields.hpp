// The rules that a record's fields are taken by, typed into the entry form or read by
// rollbook-csv alike, so that the two can never take different values: a whole number is an
// optionally signed run of digits in the signed 32-bit range, and a name is 1 to 11 bytes of
// text with no control character. What the two do about a value that breaks a rule is theirs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace store {

// An optionally signed run of decimal digits, taken a character at a time. The magnitude is
// capped just past the range, so no length of digits can overflow it.
class DigitRun {
public:
    // Takes c if it continues the run (a sign first, then digits); false where the run stops.
    bool take(int c) {
        if (!started_ && (c == '+' || c == '-')) {
            started_ = true;
            negative_ = c == '-';
            return true;
        }
        started_ = true;
        if (c < '0' || c > '9') return false;
        anyDigit_ = true;
        magnitude_ = std::min(kCap, magnitude_ * 10 + (c - '0'));
        return true;
    }
    bool anyDigit() const { return anyDigit_; }
    // The run's value; nothing when it has no digit or leaves the signed 32-bit range.
    std::optional<std::int32_t> value() const {
        const std::int64_t v = negative_ ? -magnitude_ : magnitude_;
        if (!anyDigit_ || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }

private:
    static constexpr std::int64_t kCap = std::int64_t{INT32_MAX} + 2;
    std::int64_t magnitude_ = 0;
    bool negative_ = false;
    bool started_ = false;
    bool anyDigit_ = false;
};

// The number that a whole text is: nothing when the text is anything but one optionally signed
// run of digits in the signed 32-bit range.
std::optional<std::int32_t> wholeNumber(std::string_view text);

// The code point whose UTF-8 form starts at text[at], and the length of that form; a length of
// 0 where the bytes there are no valid UTF-8 (overlong, a surrogate, past U+10FFFF, cut short).
struct CodePoint {
    std::uint32_t value = 0;
    std::size_t length = 0;
};
CodePoint decodeUtf8(std::string_view text, std::size_t at);

// Whether bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// Whether a code point is a control character: C0, DEL or C1 (U+0080 to U+009F, which
// terminals also take as controls).
constexpr bool isControlCharacter(std::uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

// How a name's bytes are text: UTF-8, or one byte a character in a console's code page.
enum class NameText { utf8, codePage };
// The platform's own: UTF-8 on POSIX, the console's code page on Windows. The form takes names
// by it, the reports show them by it, and rollbook-csv reads and writes them by it unless told
// another encoding, so that every name the form stores comes back from an export and an import
// byte for byte.
NameText defaultNameText();

// What keeps the bytes of a name out of a record's name field.
enum class NameFault {
    none,
    empty,
    nul,     // a NUL byte, which would end the name early
    control, // a control character (C0 or DEL; C1 in UTF-8), which no report may send to a
             // terminal
    notText, // no valid UTF-8, where names are UTF-8
    tooLong, // more than the field's 11 bytes
};
NameFault checkName(std::string_view bytes, NameText text = defaultNameText());

} // namespace store
