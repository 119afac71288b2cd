// The encodings that names may be stored in, and their conversion to and from UTF-8, the
// encoding of every CSV file rollbook-csv writes or reads. A name is bytes in the data file:
// typed in a Windows console they are in its code page (OEM 437 or 850, or 1252), elsewhere
// nearly always UTF-8. The single-byte code pages are small tables of their upper halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace csv {

enum class Encoding { utf8, cp437, cp850, cp1252, latin1 };

inline constexpr Encoding kEncodings[] = {Encoding::utf8, Encoding::cp437, Encoding::cp850,
                                          Encoding::cp1252, Encoding::latin1};

// The encoding of a name as given to --encoding (any case; "utf8" and "iso-8859-1" too).
std::optional<Encoding> encodingNamed(std::string_view name);
// The encoding of a Windows code page number, where it is one of those above.
std::optional<Encoding> encodingOfCodePage(unsigned codePage);
// The encoding's name as --encoding takes it.
std::string_view nameOf(Encoding encoding);

// Appends the UTF-8 form of bytes in the encoding to out; false, with out unchanged, when a
// byte (or, for UTF-8, a sequence) is not valid in it.
bool toUtf8(Encoding encoding, std::string_view bytes, std::string& out);

// The bytes in the encoding of a UTF-8 text, into out (replacing what it held).
enum class FromUtf8 {
    done,
    invalid,    // the text is no valid UTF-8
    unmappable, // a character of it has no byte in the encoding
};
FromUtf8 fromUtf8(Encoding encoding, std::string_view utf8, std::string& out);

// Whether bytes are valid UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The code point whose UTF-8 form starts at text[at], and the length of that form; a length of
// 0 where the bytes there are no valid UTF-8.
struct CodePoint {
    std::uint32_t value = 0;
    std::size_t length = 0;
};
CodePoint decodeUtf8(std::string_view text, std::size_t at);

// Whether a code point is a control character: C0, DEL or C1 (U+0080 to U+009F, which
// terminals also take as controls).
constexpr bool isControlCharacter(std::uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

// Whether valid UTF-8 holds a control character.
bool holdsControlCharacter(std::string_view utf8);

} // namespace csv
