// Number entry: reading the digits with a cap, so that no run of them can overflow, and the
// prompt that asks until a number of the range is typed.
#include "console/number_entry.hpp"

#include <algorithm>

#include "console/output.hpp"

namespace console {

std::optional<std::int32_t> readNumber(InputStream& input, Refusal* why) {
    int c = input.skipBlanks();
    if (c == -1) throw InputEnded{};

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        input.get();
        c = input.peek();
    }
    // The magnitude is capped just past the range, so no length of digits can overflow it.
    constexpr std::int64_t kCap = 2147483649LL;
    std::int64_t magnitude = 0;
    bool anyDigit = false;
    while (c >= '0' && c <= '9') {
        anyDigit = true;
        magnitude = std::min(kCap, magnitude * 10 + (c - '0'));
        input.get();
        c = input.peek();
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    bool ended = c == -1 || isBlank(c);
    const bool number = anyDigit && ended;
    if (!number || value < INT32_MIN || value > INT32_MAX) {
        if (why != nullptr) *why = number ? Refusal::outOfRange : Refusal::notANumber;
        input.skipLine();
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t askNumber(InputStream& input, std::string_view prompt, Prompt shown) {
    for (;;) {
        if (shown == Prompt::asLine)
            showLine(prompt);
        else
            showAsIs(prompt);
        if (auto value = readNumber(input)) return *value;
        showAsIs(kNotANumber);
    }
}

} // namespace console
