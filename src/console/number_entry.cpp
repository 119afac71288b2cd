// Number entry: a run of digits read from the stream and ended by white space, and the prompt
// that asks until a number of the range is typed.
#include "console/number_entry.hpp"

#include "output/output.hpp"

namespace console {

std::optional<std::int32_t> readNumber(InputStream& input, Refusal* why) {
    int c = input.skipBlanks();
    if (c == -1) throw InputEnded{};
    store::DigitRun run;
    while (run.take(c)) {
        input.get();
        c = input.peek();
    }
    const bool number = run.anyDigit() && (c == -1 || isBlank(c));
    const auto value = run.value();
    if (!number || !value) {
        if (why != nullptr) *why = number ? Refusal::outOfRange : Refusal::notANumber;
        input.skipLine();
        return std::nullopt;
    }
    return value;
}

std::int32_t askNumber(InputStream& input, std::string_view prompt, Prompt shown) {
    for (;;) {
        if (shown == Prompt::asLine)
            output::showLine(prompt);
        else
            output::showAsIs(prompt);
        if (auto value = readNumber(input)) return *value;
        output::showAsIs(kNotANumber);
    }
}

} // namespace console
