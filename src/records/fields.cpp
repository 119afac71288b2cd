// The field rules: the digit rule over a whole text, and the name's bytes against its field.
#include "records/fields.hpp"

#include "records/student_record.hpp"

namespace records {

std::optional<std::int32_t> wholeNumber(std::string_view text) {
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
