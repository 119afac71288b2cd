// Number entry: an optionally signed decimal integer in the signed 32-bit range, typed after any
// blanks, tabs and newlines, and asked again until one is typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/input.hpp"
#include "store/fields.hpp"

namespace console {

// What is shown before a prompt is asked again because no such number was typed.
inline constexpr std::string_view kNotANumber =
    "please type a whole number from -2147483648 to 2147483647\n";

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
