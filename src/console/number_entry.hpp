// Number entry: an optionally signed decimal integer in the signed 32-bit range, typed after any
// blanks, tabs and newlines, and asked again until one is typed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/input.hpp"

namespace console {

// What is shown before a prompt is asked again because no such number was typed.
inline constexpr std::string_view kNotANumber =
    "please type a whole number from -2147483648 to 2147483647\n";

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

// The number that a whole text is, by the same rule as number entry: nothing when the text is
// anything but one optionally signed run of digits in the signed 32-bit range.
std::optional<std::int32_t> wholeNumber(std::string_view text);

// Why a typed value is no number of the range.
enum class Refusal { notANumber, outOfRange };

// Reads one number. A value must end at white space or at the end of the input; anything else
// (no digits, other characters, a value out of range) gives nothing, tells why in `why` where
// given, and discards the rest of that input line. Throws InputEnded when the input ends
// before a value begins.
std::optional<std::int32_t> readNumber(InputStream& input, Refusal* why = nullptr);

// How a prompt is shown: as it stands, or followed by a newline.
enum class Prompt { asIs, asLine };

// Shows the prompt, reads a number, and repeats both until one is typed.
std::int32_t askNumber(InputStream& input, std::string_view prompt, Prompt shown);

} // namespace console
