// The rules that a record's fields are taken by, typed into the entry form or read by
// rollbook-csv alike, so that the two can never take different values: a whole number is an
// optionally signed run of digits in the signed 32-bit range, and a name is 1 to 11 bytes with
// no control byte. What the two do about a value that breaks a rule is theirs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace records {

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

// What keeps the bytes of a name out of a record's name field.
enum class NameFault {
    none,
    empty,
    nul,     // a NUL byte, which would end the name early
    control, // a control byte (below 0x20, or 0x7f), which no report may send to a terminal
    tooLong, // more than the field's 11 bytes
};
NameFault checkName(std::string_view bytes);

} // namespace records
