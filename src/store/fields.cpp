// The field rules: the digit rule over a whole text, and the name's bytes against its field.
#include "store/fields.hpp"

#include "platform/file.hpp"
#include "store/student_record.hpp"

namespace store {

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

CodePoint decodeUtf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0; // the smallest code point of that length: shorter is overlong
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1FU;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0FU;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07U;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (next & 0x3FU);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const CodePoint d = decodeUtf8(bytes, at);
        if (d.length == 0) return false;
        at += d.length;
    }
    return true;
}

NameText defaultNameText() {
    return platform::consoleCodePage() == 0 ? NameText::utf8 : NameText::codePage;
}

NameFault checkName(std::string_view bytes, NameText text) {
    if (bytes.empty()) return NameFault::empty;
    if (bytes.find('\0') != std::string_view::npos) return NameFault::nul;
    if (std::any_of(bytes.begin(), bytes.end(), isControlByte)) return NameFault::control;
    if (text == NameText::utf8) {
        for (std::size_t at = 0; at < bytes.size();) {
            const CodePoint d = decodeUtf8(bytes, at);
            if (d.length == 0) return NameFault::notText;
            if (isControlCharacter(d.value)) return NameFault::control;
            at += d.length;
        }
    }
    if (bytes.size() > kNameMax) return NameFault::tooLong;
    return NameFault::none;
}

} // namespace store
