// The reports: the listing built from each record's bytes in place in the output buffer, and
// the blocks of the search and the marksheet under their rules.
#include "menu/reports.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "output/decimal.hpp"
#include "platform/file.hpp"
#include "store/chunk_pass.hpp"
#include "store/data_file.hpp"
#include "store/fields.hpp"

namespace menu {
namespace {

// Each shown as a line, so an empty line follows it.
constexpr std::string_view kOpeningRule =
    "\n========================================================\n";
constexpr std::string_view kClosingRule =
    "========================================================\n";
constexpr std::string_view kListingTitle = "\t\t All Student Details\n";
constexpr std::string_view kNotFound = "\nSorry No Record Found";

// Tells the user that the data file could not be read, and why.
void showReadFailure(int err) {
    output::showFileFailure("read", store::kDataFile, err);
}

// The records of one roll number, found on the pass's threads: each chunk is looked at for
// the roll number alone, and only one that holds it is walked again, in file order, to show
// the block of each record that does.
class Matches final : public store::RollnoPass {
public:
    Matches(std::int32_t wanted, void (*block)(output::Output&, const store::studentRecord&))
        : store::RollnoPass(wanted), block_(block) {}
    bool found() const { return found_; }

private:
    bool onMatch(const unsigned char* record, long long /*at*/) override {
        found_ = true;
        block_(output::out(), store::decode(record));
        return true;
    }
    void (*block_)(output::Output&, const store::studentRecord&);
    bool found_ = false;
};

// Shows the common part of a search and a marksheet: asks for a roll number, then shows the
// block of every record that holds it, in file order, or the not-found text once.
void showMatches(void (*block)(output::Output&, const store::studentRecord&)) {
    // The data file is opened before the prompt, so that one that cannot be read is known from
    // the start, and closed again: held open while someone types, it would keep other sessions
    // from replacing it where an open file cannot be replaced. The pass opens what the name
    // gives once the number is typed. The roll number is asked even when the file cannot be
    // read, so that values typed ahead still answer the questions they were meant for.
    platform::File file;
    store::DataOpen opened = store::openDataFile(file);
    file.close();
    std::int32_t wanted =
        console::askNumber(console::in(), "\nEnter the student roll no:", console::Prompt::asIs);
    if (opened != store::DataOpen::failed) opened = store::openDataFile(file);
    long long bytes = 0;
    if (opened == store::DataOpen::failed ||
        (opened == store::DataOpen::opened && !file.size(bytes))) {
        showReadFailure(file.error());
        return;
    }
    Matches matches(wanted, block);
    store::PassEnd end;
    if (opened == store::DataOpen::opened &&
        !store::passRecords(file, store::RollnoPass::kChunkRecords, 0, matches, end)) {
        showReadFailure(end.err);
        return;
    }
    if (!matches.found()) output::out().text(kNotFound);
}

// The lead byte of the UTF-8 form of a C1 control (U+0080 to U+009F: C2 80 to C2 9F).
constexpr unsigned char kC1Lead = 0xC2;

// Makes each control character of the n name bytes at `at` a '?' for each of its bytes, so
// that no stored name can write escape sequences to the reader's terminal: a C0 byte or DEL,
// and where names are UTF-8 a C1 control in its UTF-8 form; every other byte shows as it is.
void defuse(char* at, std::size_t n) {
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
std::size_t firstStop(const char* field) {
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
char* putWord(char* at, std::uint64_t word, std::size_t size) {
    std::memcpy(at, &word, sizeof word);
    return at + size;
}

// The fixed texts of a listing line, and the most room one line can take: its texts, three
// numbers, the name's twelve bytes, and what the last number may scribble past its end.
constexpr std::string_view kRollnoLabel = "\nrollno:";
constexpr std::string_view kNameLabel = "\tname:";
constexpr std::string_view kAgeLabel = "\tage:";
constexpr std::string_view kTotalLabel = "\ttotal:";
constexpr std::size_t kListingLineRoom =
    kRollnoLabel.size() + kNameLabel.size() + kAgeLabel.size() + kTotalLabel.size() + 1 +
    store::kNameSize + 2 * output::kIntMost + output::kIntScribble;
constexpr std::uint64_t kRollnoWord = wordOf(kRollnoLabel);
constexpr std::uint64_t kNameWord = wordOf(kNameLabel);
constexpr std::uint64_t kAgeWord = wordOf(kAgeLabel);
constexpr std::uint64_t kTotalWord = wordOf(kTotalLabel);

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

constexpr SmallPieces kAgePieces = piecesOf(kAgeLabel, "");
constexpr SmallPieces kTotalPieces = piecesOf(kTotalLabel, "\n");
static_assert(kTotalLabel.size() + 3 + 1 < SmallPieces::kSize);
// A piece copied where a total's label starts stays within the room of the line.
static_assert(SmallPieces::kSize <= kTotalLabel.size() + output::kIntScribble);

// A label and a number, with the text after it: one piece for a number below 1000, else the
// label and the number's digits. Takes as much room as putInt after the label.
char* putLabelled(char* at, const SmallPieces& pieces, std::uint64_t labelWord,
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

// Records per chunk of a listing: six hundred, so that the lines of a chunk, which go out one
// chunk at a time, are many at once, and twelve threads' buffers stay under 600 KB.
constexpr std::size_t kListingChunk = 600;

// The listing's lines, built on the pass's threads, each chunk's in its thread's own buffer,
// and shown in file order. The lines are built from the buffer's start, over the records at
// its end: a line is at most kListingLineRoom bytes and a record kRecordSize, so with room for
// a line per record, a line never reaches a record not yet read.
// Each chunk's part is the length of its lines.
class ListingLines final : public store::Fold<std::size_t> {
    void scan(const store::Chunk& chunk, std::size_t& length) override {
        char* at = chunk.buffer;
        for (std::size_t i = 0; i < chunk.count; ++i) {
            at = putListingLine(at, chunk.bytes + i * store::kRecordSize);
        }
        length = static_cast<std::size_t>(at - chunk.buffer);
    }
    bool deliver(const store::Chunk& chunk, const std::size_t& length) override {
        output::out().bulk({chunk.buffer, length});
        return true;
    }
};

// A label and its number, as "label%d" shows them.
void field(output::Output& out, std::string_view label, std::int32_t value) {
    out.text(label);
    out.integer(value);
}

// The part that a search block and a marksheet share: the heading "Student <kind> of %d"
// between its rules, then the roll number and the name of the record.
void blockHead(output::Output& out, std::string_view kind, const store::studentRecord& rec) {
    out.line(kOpeningRule);
    out.text("\t\t Student ");
    out.text(kind);
    out.text(" of ");
    out.integer(rec.rollno);
    out.text("\n\n");
    out.line(kClosingRule);
    field(out, kRollnoLabel.substr(1), rec.rollno); // under a rule: no newline first
    out.text(kNameLabel);
    std::string_view name = store::nameOf(rec);
    char shown[store::kNameSize];
    std::memcpy(shown, name.data(), name.size());
    defuse(shown, name.size());
    out.text(std::string_view(shown, name.size()));
}

} // namespace

// Only the fuzzer shows a listing line from a decoded record; the listing itself works on the
// record's bytes.
void showListingLine(output::Output& out, const store::studentRecord& rec) {
    store::RecordBytes bytes{};
    store::encode(rec, bytes.data());
    out.commit(putListingLine(out.claim(kListingLineRoom), bytes.data()));
}

void showRecordBlock(output::Output& out, const store::studentRecord& rec) {
    blockHead(out, "Record", rec);
    field(out, kAgeLabel, rec.age);
    field(out, kTotalLabel, rec.total);
    out.text("\n");
    out.line(kClosingRule);
}

void showMarksheetBlock(output::Output& out, const store::studentRecord& rec) {
    blockHead(out, "Marksheet", rec);
    field(out, "\tmaths:", rec.maths);
    field(out, "\tphysics:", rec.physics);
    field(out, "\tchemistry:", rec.chemistry);
    field(out, kTotalLabel, rec.total);
    out.text("\taverage:");
    out.fixed6(static_cast<double>(rec.average));
    out.text("\n");
    out.line(kClosingRule);
}

void displayAll() {
    platform::File file;
    store::DataOpen opened = store::openDataFile(file);
    long long bytes = 0;
    if (opened == store::DataOpen::failed ||
        (opened == store::DataOpen::opened && !file.size(bytes))) {
        showReadFailure(file.error());
        return;
    }
    auto& out = output::out();
    out.line(kOpeningRule);
    out.line(kListingTitle);
    out.line(kClosingRule);
    if (opened == store::DataOpen::opened) {
        ListingLines lines;
        store::PassEnd end;
        if (!store::passRecords(file, kListingChunk, kListingLineRoom, lines, end)) {
            showReadFailure(end.err);
            return;
        }
    }
    out.line(kClosingRule);
}

void record() {
    showMatches(showRecordBlock);
}

void marksheet() {
    showMatches(showMarksheetBlock);
}

} // namespace menu
