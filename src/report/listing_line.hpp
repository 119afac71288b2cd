// The listing's line of one record, made fast: built straight from the record's 40 bytes, the
// fixed texts stored as whole words, small numbers with their labels copied from tables, and the
// name's field compared sixteen bytes at once. What it produces is stated plainly, and built so,
// by listingLinePlain (listing_line.cpp), which the tests hold it to. Every byte of a name that
// could act on a terminal (a C0 control, DEL, a C1 control in UTF-8) is shown as '?'.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "output/decimal.hpp"
#include "store/fields.hpp"
#include "store/student_record.hpp"

namespace report {

// The line as the listing shows it, stated plainly: "\nrollno:%d\tname:%s\tage:%d\ttotal:%d\n"
// with the record's own numbers and its name as stored, each byte of the name that could act on
// a terminal shown as '?' (defuse).
std::string listingLinePlain(const store::studentRecord& rec);

// The lead byte of the UTF-8 form of a C1 control (U+0080 to U+009F: C2 80 to C2 9F).
inline constexpr unsigned char kC1Lead = 0xC2;

// Makes each control character of the n name bytes at `at` a '?' for each of its bytes, so
// that no stored name can write escape sequences to the reader's terminal: a C0 byte or DEL,
// and where names are UTF-8 a C1 control in its UTF-8 form; every other byte shows as it is.
inline void defuse(char* at, std::size_t n) {
    const bool utf8 = store::defaultNameText() == store::NameText::utf8;
    for (std::size_t i = 0; i < n; ++i) {
        if (store::isControlByte(at[i])) {
            at[i] = '?';
        } else if (utf8 && static_cast<unsigned char>(at[i]) == kC1Lead && i + 1 < n &&
                   store::isControlCharacter(static_cast<unsigned char>(at[i + 1]))) {
            at[i] = '?';
            at[++i] = '?';
        }
    }
}

// The sixteen bytes from a name field's start (its twelve and four of the field behind it), as
// a vector that the compiler handles a lane a byte at once.
using NameBytes = unsigned char __attribute__((vector_size(16)));
using NameHalves = std::uint64_t __attribute__((vector_size(16)));

// Where the first byte is, among a name field's twelve at `field`, that ends the name or may
// act on a terminal: a zero or another byte below 0x20, DEL, or 0xC2, the lead byte of a C1
// control's UTF-8 form (and of other characters, which a closer look lets be); 12 where there
// is none. All sixteen bytes are compared at once, and the flags of the two halves counted,
// each half's lowest byte first: for little-endian platforms only.
inline std::size_t firstStop(const char* field) {
    NameBytes bytes;
    std::memcpy(&bytes, field, sizeof bytes);
    const auto stops = reinterpret_cast<NameBytes>(bytes < 0x20) |
                       reinterpret_cast<NameBytes>(bytes == 0x7f) |
                       reinterpret_cast<NameBytes>(bytes == kC1Lead);
    const auto halves = reinterpret_cast<NameHalves>(stops);
    constexpr std::size_t kHalf = sizeof(std::uint64_t);
    const std::uint64_t low = halves[0];
    const std::uint64_t high = halves[1] | std::uint64_t{0xff} << (8 * (store::kNameSize - kHalf));
    const auto inLow = static_cast<std::size_t>(std::countr_zero(low)) / 8;
    return low != 0 ? inLow : kHalf + static_cast<std::size_t>(std::countr_zero(high)) / 8;
}

// A word of up to eight bytes of text, in the order they lie in memory, to be stored at once.
constexpr std::uint64_t wordOf(std::string_view text) {
    std::array<char, sizeof(std::uint64_t)> bytes{};
    for (std::size_t i = 0; i < text.size() && i < bytes.size(); ++i)
        bytes[i] = text[i];
    return std::bit_cast<std::uint64_t>(bytes);
}

// Stores a text of up to eight bytes as one word, which may scribble on the bytes behind it.
inline char* putWord(char* at, std::uint64_t word, std::size_t size) {
    std::memcpy(at, &word, sizeof word);
    return at + size;
}

// The fixed texts of a listing line, and the most room one line can take: its texts, three
// numbers, the name's twelve bytes, and what the last number may scribble past its end.
inline constexpr std::string_view kRollnoLabel = "\nrollno:";
inline constexpr std::string_view kNameLabel = "\tname:";
inline constexpr std::string_view kAgeLabel = "\tage:";
inline constexpr std::string_view kTotalLabel = "\ttotal:";
inline constexpr std::size_t kListingLineRoom =
    kRollnoLabel.size() + kNameLabel.size() + kAgeLabel.size() + kTotalLabel.size() + 1 +
    store::kNameSize + 2 * output::kIntMost + output::kIntScribble;
inline constexpr std::uint64_t kRollnoWord = wordOf(kRollnoLabel);
inline constexpr std::uint64_t kNameWord = wordOf(kNameLabel);
inline constexpr std::uint64_t kAgeWord = wordOf(kAgeLabel);
inline constexpr std::uint64_t kTotalWord = wordOf(kTotalLabel);

// A label, a number below 1000 as "%d" shows it and a text after it, as one piece of up to 15
// bytes, with its length in the sixteenth: what most ages and totals take, at one copy each.
struct SmallPieces {
    static constexpr std::uint32_t kBelow = 1000;
    static constexpr std::size_t kSize = 16;
    std::array<std::array<char, kSize>, kBelow> entry{};
};

constexpr SmallPieces piecesOf(std::string_view label, std::string_view after) {
    SmallPieces pieces;
    for (std::uint32_t v = 0; v < SmallPieces::kBelow; ++v) {
        auto& e = pieces.entry[v];
        std::size_t n = 0;
        for (const char c : label)
            e[n++] = c;
        const std::uint32_t digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
        for (std::uint32_t d = digits, rest = v; d > 0; --d, rest /= 10)
            e[n + d - 1] = static_cast<char>('0' + rest % 10);
        n += digits;
        for (const char c : after)
            e[n++] = c;
        e[SmallPieces::kSize - 1] = static_cast<char>(n);
    }
    return pieces;
}

inline constexpr SmallPieces kAgePieces = piecesOf(kAgeLabel, "");
inline constexpr SmallPieces kTotalPieces = piecesOf(kTotalLabel, "\n");
static_assert(kTotalLabel.size() + 3 + 1 < SmallPieces::kSize);
// A piece copied where a total's label starts stays within the room of the line.
static_assert(SmallPieces::kSize <= kTotalLabel.size() + output::kIntScribble);

// A label and a number, with the text after it: one piece for a number below 1000, else the
// label and the number's digits. Takes as much room as putInt after the label.
inline char* putLabelled(char* at, const SmallPieces& pieces, std::uint64_t labelWord,
                         std::string_view label, std::int32_t value, std::string_view after) {
    const auto small = static_cast<std::uint32_t>(value);
    if (small < SmallPieces::kBelow) {
        const auto& e = pieces.entry[small];
        std::memcpy(at, e.data(), SmallPieces::kSize);
        return at + static_cast<unsigned char>(e[SmallPieces::kSize - 1]);
    }
    at = output::putInt(putWord(at, labelWord, label.size()), value);
    return output::putText(at, after);
}

// The listing's line of the record whose bytes are at `record`, written at `at` (with room for
// kListingLineRoom bytes): a long listing spends its time here. Every field is read before any
// byte is written, as the line may be written over the record itself. The texts go in as
// whole words and the name as its field's bytes at once, each piece scribbling on what the
// next writes over, and only the name's own length counts: most names hold no byte that must
// be shown as '?', which two words tell. Gives the end of the line. Inlined into the loop
// over a chunk's records, so that nothing is saved and restored around each line.
[[gnu::always_inline]] inline char* putListingLine(char* at, const unsigned char* record) {
    using output::putInt;
    const std::int32_t rollno = store::rollnoOf(record);
    const std::int32_t age = store::ageOf(record);
    const std::int32_t total = store::totalOf(record);
    char name[sizeof(NameBytes)]; // the name's field, and four bytes of the field behind it
    std::memcpy(name, store::nameFieldOf(record), sizeof name);

    at = putWord(at, kRollnoWord, kRollnoLabel.size());
    at = putInt(at, rollno);
    at = putWord(at, kNameWord, kNameLabel.size());
    std::memcpy(at, name, sizeof name);
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Where the first stop byte is a zero, or there is none, the name is clean and ends
        // there; anything else is looked at byte by byte.
        n = firstStop(name);
        if (n < store::kNameSize && name[n] != '\0') {
            n = store::nameLength(at);
            defuse(at, n);
        }
    } else {
        n = store::nameLength(at);
        defuse(at, n);
    }
    at += n;
    at = putLabelled(at, kAgePieces, kAgeWord, kAgeLabel, age, "");
    return putLabelled(at, kTotalPieces, kTotalWord, kTotalLabel, total, "\n");
}

} // namespace report
