// The field rules: the digit rule over a whole text, and the name's bytes against its field.
#include "records/fields.hpp"

#include "records/student_record.hpp"

namespace records {

std::optional<std::int32_t> wholeNumber(std::string_view text) {
    // Most numbers are a few digits, maybe after a sign: nine digits or fewer cannot leave the
    // range, so they are added up at once. Anything else goes through the run.
    const std::size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() > first && text.size() - first <= 9) {
        std::int32_t magnitude = 0;
        std::size_t i = first;
        for (; i < text.size(); ++i) {
            const auto digit = static_cast<unsigned char>(text[i] - '0');
            if (digit > 9) break;
            magnitude = magnitude * 10 + digit;
        }
        if (i == text.size()) return text[0] == '-' ? -magnitude : magnitude;
    }
    DigitRun run;
    for (char c : text)
        if (!run.take(static_cast<unsigned char>(c))) return std::nullopt;
    return run.value();
}

NameFault checkName(std::string_view bytes) {
    if (bytes.empty()) return NameFault::empty;
    if (bytes.find('\0') != std::string_view::npos) return NameFault::nul;
    if (std::any_of(bytes.begin(), bytes.end(), isControlByte)) return NameFault::control;
    if (bytes.size() > kNameMax) return NameFault::tooLong;
    return NameFault::none;
}

} // namespace records
