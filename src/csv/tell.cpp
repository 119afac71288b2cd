// Messages on the standard error, each written whole in one call, and texts from files made
// safe to show.
#include "csv/tell.hpp"

#include "csv/encoding.hpp"
#include "output/output.hpp"
#include "platform/file.hpp"

namespace csv {

void tell(std::string_view text) {
    std::string line = "rollbook-csv: ";
    line += text;
    line += '\n';
    platform::writeStandardError(line);
}

void tellFileFailure(std::string_view action, std::string_view file, int err) {
    // Only the file name passes through shown(); the action is printed as given.
    tell(output::fileFailureText(action, shown(file), err));
}

std::string shown(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    auto escape = [&](std::string_view bytes) {
        for (char c : bytes) {
            // Where char is signed, a byte from 0x80 up would be negative and index outside kHex.
            // Byte 0x1b gives \x1b.
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint cp = decodeUtf8(text, at);
        // A length of 0 marks bytes that don't decode; stepping over one byte keeps the loop
        // moving and tries again at the next.
        const std::size_t length = cp.length == 0 ? 1 : cp.length;
        const bool control = cp.length == 0 || isControlCharacter(cp.value);
        if (control)
            escape(text.substr(at, length));
        else
            out += text.substr(at, length);
        at += length;
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += shown(text);
    out += '"';
    return out;
}

} // namespace csv
