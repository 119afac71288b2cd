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

#include "store/fields.hpp"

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

// The text with its ASCII letters in lower case, as the names of encodings and of columns are
// compared in any case.
std::string lowered(std::string_view text);

// A CSV file's own encoding where no byte-order mark gives it: UTF-8, one of the single-byte
// encodings above, or UTF-16 in either byte order.
struct CsvEncoding {
    enum class Utf16 { no, little, big };
    Encoding bytes = Encoding::utf8; // where utf16 is `no`
    Utf16 utf16 = Utf16::no;
};
// The CSV encoding of a name as given to --csv-encoding: those of encodingNamed(), and
// "utf-16" (little-endian, as Windows writes it), "utf-16le" and "utf-16be".
std::optional<CsvEncoding> csvEncodingNamed(std::string_view name);
// Its name, as messages give it.
std::string_view nameOf(CsvEncoding encoding);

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

// The UTF-8 rules are the store's, the same as the form's.
using store::CodePoint;
using store::decodeUtf8;
using store::isControlCharacter;
using store::isValidUtf8;

// The text that a UTF-8 text was before a program read its bytes as cp1252 (or Latin-1) and
// wrote what it read as UTF-8 again ("Jos\u00C3\u00A9" for "Jos\u00E9"); nothing where the
// text holds nothing above U+007F or its bytes in cp1252 and Latin-1 are no valid UTF-8.
std::optional<std::string> misreadUtf8(std::string_view utf8);

// Appends the UTF-8 form of a code point (below U+110000) to out.
void appendUtf8(std::uint32_t cp, std::string& out);

// Whether valid UTF-8 holds a control character.
bool holdsControlCharacter(std::string_view utf8);

} // namespace csv
