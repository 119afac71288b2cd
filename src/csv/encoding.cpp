// UTF-8 decoded and encoded by hand, and the single-byte code pages by their tables: code
// points of the bytes 0x80 to 0xFF, 0 where the code page leaves a byte undefined. Below 0x80
// every one of them is ASCII.
#include "csv/encoding.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace csv {
namespace {

using UpperHalf = std::array<std::uint16_t, 128>;

// Eight bytes a row, 0x80 first.
// clang-format off
constexpr UpperHalf kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// Every one of the 128 entries is filled, so no byte is undefined in this code page. It shares
// many places with 437 but not all: byte 0x9B is U+00F8 here and U+00A2 there, so reading a name
// by the wrong one of the two raises no error and gives other characters.
constexpr UpperHalf kCp850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};
// The five zeros stand at 0x81, 0x8D, 0x8F, 0x90 and 0x9D, the bytes that make toUtf8 refuse a
// text in this code page. From 0xA0 up each entry equals its own byte, as in Latin-1.
constexpr UpperHalf kCp1252 = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
// clang-format on

// The table of a single-byte code page; null for UTF-8 and for Latin-1, whose bytes are their
// own code points.
const UpperHalf* tableOf(Encoding encoding) {
    switch (encoding) {
    case Encoding::cp437:
        return &kCp437;
    case Encoding::cp850:
        return &kCp850;
    case Encoding::cp1252:
        return &kCp1252;
    // UTF-8 and Latin-1 both end here, so a null table alone does not tell them apart: callers
    // must deal with UTF-8 before they take null to mean Latin-1.
    default:
        return nullptr;
    }
}

} // namespace

std::string lowered(std::string_view s) {
    std::string out(s);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Picks the shortest form by the size of the code point. Neither surrogates nor the upper limit
// are checked here; that is left to the caller.
void appendUtf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: the top four bits, then two groups of six.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // toUtf8 never gets here, since its code points come from 16-bit tables or single bytes.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<Encoding> encodingNamed(std::string_view name) {
    const std::string n = lowered(name);
    // The names that spreadsheets, editors and iconv give them, in any case.
    if (n == "utf-8" || n == "utf8") return Encoding::utf8;
    if (n == "cp437" || n == "ibm437" || n == "437") return Encoding::cp437;
    if (n == "cp850" || n == "ibm850" || n == "850") return Encoding::cp850;
    // "ansi" means 1252 here, whatever code page the system itself uses.
    if (n == "cp1252" || n == "windows-1252" || n == "1252" || n == "ansi") return Encoding::cp1252;
    if (n == "latin1" || n == "latin-1" || n == "iso-8859-1" || n == "iso8859-1" ||
        n == "iso_8859-1" || n == "l1")
        return Encoding::latin1;
    return std::nullopt;
}

std::optional<Encoding> encodingOfCodePage(unsigned codePage) {
    switch (codePage) {
    case 65001:
        return Encoding::utf8;
    case 437:
        return Encoding::cp437;
    case 850:
        return Encoding::cp850;
    case 1252:
        return Encoding::cp1252;
    case 28591:
        return Encoding::latin1;
    default:
        return std::nullopt;
    }
}

// Each name given here is one that encodingNamed accepts, so a name shown in a message can be
// typed back as the option. Keep the two in step when adding an encoding.
std::string_view nameOf(Encoding encoding) {
    switch (encoding) {
    case Encoding::utf8:
        return "utf-8";
    case Encoding::cp437:
        return "cp437";
    case Encoding::cp850:
        return "cp850";
    case Encoding::cp1252:
        return "cp1252";
    case Encoding::latin1:
        return "latin1";
    }
    return "utf-8";
}

std::optional<CsvEncoding> csvEncodingNamed(std::string_view name) {
    using Utf16 = CsvEncoding::Utf16;
    const std::string n = lowered(name);
    if (n == "utf-16" || n == "utf16" || n == "utf-16le" || n == "utf16le" || n == "unicode")
        return CsvEncoding{Encoding::utf8, Utf16::little};
    if (n == "utf-16be" || n == "utf16be") return CsvEncoding{Encoding::utf8, Utf16::big};
    if (const auto bytes = encodingNamed(name)) return CsvEncoding{*bytes, Utf16::no};
    return std::nullopt;
}

std::string_view nameOf(CsvEncoding encoding) {
    switch (encoding.utf16) {
    case CsvEncoding::Utf16::little:
        return "utf-16le";
    case CsvEncoding::Utf16::big:
        return "utf-16be";
    case CsvEncoding::Utf16::no:
        break;
    }
    return nameOf(encoding.bytes);
}

std::optional<std::string> misreadUtf8(std::string_view utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::nullopt;
    std::string bytes;
    for (Encoding e : {Encoding::cp1252, Encoding::latin1})
        if (fromUtf8(e, utf8, bytes) == FromUtf8::done && isValidUtf8(bytes)) return bytes;
    return std::nullopt;
}

bool holdsControlCharacter(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        const CodePoint d = decodeUtf8(utf8, at);
        // A length of 0 must end the loop, as `at` would otherwise never advance. A control
        // character that stands before the bad sequence has already given true.
        if (d.length == 0) return false; // not UTF-8: no character of it is anything
        if (isControlCharacter(d.value)) return true;
        at += d.length;
    }
    return false;
}

bool toUtf8(Encoding encoding, std::string_view bytes, std::string& out) {
    if (encoding == Encoding::utf8) {
        // Checked as a whole before anything is appended, which is what keeps `out` unchanged on
        // failure.
        if (!isValidUtf8(bytes)) return false;
        out += bytes;
        return true;
    }
    const UpperHalf* table = tableOf(encoding);
    // `out` may hold text from before the call, so a failure cuts back to this length instead of
    // clearing it.
    const std::size_t start = out.size();
    for (char c : bytes) {
        // Where char is signed, a byte such as 0x82 would be negative and miss the test for the
        // upper half.
        const auto b = static_cast<unsigned char>(c);
        std::uint32_t cp = b;
        // In cp437 byte 0x82 reads entry 2, U+00E9. With no table, Latin-1, the byte stays its own
        // code point.
        if (b >= 0x80 && table != nullptr) cp = (*table)[b - 0x80U];
        // A zero from the table marks an undefined byte, while a real zero byte is U+0000 and
        // passes.
        if (cp == 0 && b != 0) {
            out.resize(start);
            return false;
        }
        appendUtf8(cp, out);
    }
    return true;
}

// Converts one character at a time and stops at the first that fails, leaving in `out` what was
// converted before it; only `done` means the result is whole. As `out` is cleared first, `utf8`
// must not be a view of it. An empty text gives `done` and an empty `out`.
FromUtf8 fromUtf8(Encoding encoding, std::string_view utf8, std::string& out) {
    out.clear();
    const UpperHalf* table = tableOf(encoding);
    for (std::size_t at = 0; at < utf8.size();) {
        const CodePoint d = decodeUtf8(utf8, at);
        if (d.length == 0) return FromUtf8::invalid;
        at += d.length;
        // ASCII is the same in all the encodings, and for UTF-8 the sequence just decoded is
        // copied as it stands. `at` is already past it, hence the step back.
        if (encoding == Encoding::utf8 || d.value < 0x80) {
            out.append(utf8.substr(at - d.length, d.length));
            continue;
        }
        if (table == nullptr) { // Latin-1: the code points up to U+00FF are its bytes
            if (d.value > 0xFF) return FromUtf8::unmappable;
            out += static_cast<char>(d.value);
            continue;
        }
        // The reverse lookup is a linear search of 128 entries. The zeros of undefined bytes
        // cannot match, because values below 0x80 were handled above. For cp437, U+00E9 is found
        // at index 2 and becomes byte 0x82.
        const auto* found = std::find(table->begin(), table->end(), d.value);
        if (found == table->end()) return FromUtf8::unmappable;
        out += static_cast<char>(0x80 + (found - table->begin()));
    }
    return FromUtf8::done;
}

} // namespace csv
