// The reports: the listing built from each record's bytes in place in the output buffer, and
// the blocks of the search and the marksheet under their rules.
#include "menu/reports.hpp"

#include <algorithm>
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

namespace records {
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
    console::showFileFailure("read", kDataFile, err);
}

// The records of one roll number, found on the pass's threads: each chunk is looked at for
// the roll number alone, and only one that holds it is walked again, in file order, to show
// the block of each record that does.
class Matches final : public RollnoPass {
public:
    Matches(std::int32_t wanted, void (*block)(console::Output&, const studentRecord&),
            unsigned workers)
        : RollnoPass(wanted, workers), block_(block) {}
    bool found() const { return found_; }

private:
    bool onMatch(const unsigned char* record, long long /*at*/) override {
        found_ = true;
        block_(console::out(), decode(record));
        return true;
    }
    void (*block_)(console::Output&, const studentRecord&);
    bool found_ = false;
};

// Shows the common part of a search and a marksheet: asks for a roll number, then shows the
// block of every record that holds it, in file order, or the not-found text once.
void showMatches(void (*block)(console::Output&, const studentRecord&)) {
    // The data file is opened before the prompt, so that one that cannot be read is known from
    // the start, and closed again: held open while someone types, it would keep other sessions
    // from replacing it where an open file cannot be replaced. The pass opens what the name
    // gives once the number is typed. The roll number is asked even when the file cannot be
    // read, so that values typed ahead still answer the questions they were meant for.
    platform::File file;
    DataOpen opened = openDataFile(file);
    file.close();
    std::int32_t wanted =
        console::askNumber(console::in(), "\nEnter the student roll no:", console::Prompt::asIs);
    if (opened != DataOpen::failed) opened = openDataFile(file);
    long long bytes = 0;
    if (opened == DataOpen::failed || (opened == DataOpen::opened && !file.size(bytes))) {
        showReadFailure(file.error());
        return;
    }
    const unsigned workers = passWorkers(bytes, RollnoPass::kChunkRecords);
    Matches matches(wanted, block, workers);
    int err = 0;
    if (opened == DataOpen::opened &&
        !passInChunks(file, RollnoPass::kChunkRecords, 0, workers, matches, err)) {
        showReadFailure(err);
        return;
    }
    if (!matches.found()) console::out().text(kNotFound);
}

// The lead byte of the UTF-8 form of a C1 control (U+0080 to U+009F: C2 80 to C2 9F).
constexpr unsigned char kC1Lead = 0xC2;

// Makes each control character of the n name bytes at `at` a '?' for each of its bytes, so
// that no stored name can write escape sequences to the reader's terminal: a C0 byte or DEL,
// and where names are UTF-8 a C1 control in its UTF-8 form; every other byte shows as it is.
void defuse(char* at, std::size_t n) {
    const bool utf8 = defaultNameText() == NameText::utf8;
    for (std::size_t i = 0; i < n; ++i) {
        if (isControlByte(at[i])) {
            at[i] = '?';
        } else if (utf8 && static_cast<unsigned char>(at[i]) == kC1Lead && i + 1 < n &&
                   isControlCharacter(static_cast<unsigned char>(at[i + 1]))) {
            at[i] = '?';
            at[++i] = '?';
        }
    }
}

// Whether the first n bytes of a word, least significant first, hold a control byte (below
// 0x20, or 0x7f) or the lead byte of a C1 control's UTF-8 form: eight bytes at a time, by the
// borrows of a subtraction. A byte flagged past a real one may be a false flag, but never one
// before it, so a flag within the n bytes is always a real one or follows one.
bool controlIn(std::uint64_t word, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    auto equalTo = [&](std::uint64_t byte) {
        const std::uint64_t x = word ^ (kOnes * byte);
        return (x - kOnes) & ~x & kHighs;
    };
    const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;
    const std::uint64_t within = n >= 8 ? ~0ULL : (std::uint64_t{1} << (8 * n)) - 1;
    return ((below | equalTo(0x7f) | equalTo(kC1Lead)) & within) != 0;
}

// Where the first zero byte of a word is, least significant first, or 8 where it has none:
// by the borrows of a subtraction, which flag falsely only behind a real zero.
std::size_t firstZero(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t zeros = (word - kOnes) & ~word & kHighs;
    return zeros == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
}

// A name copied whole from its twelve-byte field to `at`, which a long listing does for every
// record: its length and its control bytes found in two words rather than byte by byte, as
// most names hold none. Gives the name's length.
std::size_t putNameField(char* at, const char* field) {
    std::memcpy(at, field, kNameSize);
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, field, sizeof low);
        std::memcpy(&high, field + sizeof low, sizeof high);
        n = firstZero(low);
        if (n == sizeof low) n += std::min(firstZero(high), sizeof high);
        if (!controlIn(low, n) && (n <= sizeof low || !controlIn(high, n - sizeof low))) return n;
    } else {
        n = nameLength(field);
    }
    defuse(at, n);
    return n;
}

// The fixed texts of a listing line, and the most room one line can take: its texts, three
// numbers, the name's twelve bytes, and what the last number may scribble past its end.
constexpr std::string_view kRollnoLabel = "\nrollno:";
constexpr std::string_view kNameLabel = "\tname:";
constexpr std::string_view kAgeLabel = "\tage:";
constexpr std::string_view kTotalLabel = "\ttotal:";
constexpr std::size_t kListingLineRoom = kRollnoLabel.size() + kNameLabel.size() +
                                         kAgeLabel.size() + kTotalLabel.size() + 1 + kNameSize +
                                         2 * console::kIntMost + console::kIntScribble;

// The listing's line of one record, written at `at` (with room for kListingLineRoom bytes):
// a long listing spends its time here. The name is given as its field's twelve bytes. Gives
// the end of the line.
char* putListingLine(char* at, std::int32_t rollno, const char* name, std::int32_t age,
                     std::int32_t total) {
    using console::putInt;
    using console::putText;
    at = putText(at, kRollnoLabel);
    at = putInt(at, rollno);
    at = putText(at, kNameLabel);
    // All twelve bytes go in at once; only the name's own length counts.
    at += putNameField(at, name);
    at = putText(at, kAgeLabel);
    at = putInt(at, age);
    at = putText(at, kTotalLabel);
    at = putInt(at, total);
    return putText(at, "\n");
}

// Records per chunk of a listing: six hundred, so that the lines of a chunk, which go out one
// chunk at a time, are many at once, and twelve threads' buffers stay under 600 KB.
constexpr std::size_t kListingChunk = 600;

// The listing's lines, built on the pass's threads, each chunk's in its thread's own buffer,
// and shown in file order. The lines are built from the buffer's start, over the records at
// its end: a line is at most kListingLineRoom bytes and a record kRecordSize, so with room for
// a line per record, a line never reaches a record not yet read.
class ListingLines final : public ChunkWork {
public:
    static constexpr std::size_t kBufferEach = kListingChunk * kListingLineRoom;

    explicit ListingLines(unsigned workers) : length_(slotsFor(workers)) {}
    void scan(const Chunk& chunk) override {
        char* at = chunk.buffer;
        for (std::size_t i = 0; i < chunk.count; ++i) {
            const unsigned char* bytes = chunk.bytes + i * kRecordSize;
            char name[kNameSize];
            std::memcpy(name, nameFieldOf(bytes), kNameSize);
            at = putListingLine(at, rollnoOf(bytes), name, ageOf(bytes), totalOf(bytes));
        }
        length_[chunk.slot].value = static_cast<std::size_t>(at - chunk.buffer);
    }
    bool deliver(const Chunk& chunk) override {
        console::out().bulk({chunk.buffer, length_[chunk.slot].value});
        return true;
    }

private:
    // Each thread's on a line of the cache of its own.
    struct alignas(64) Length {
        std::size_t value = 0;
    };
    std::vector<Length> length_;
};

// A label and its number, as "label%d" shows them.
void field(console::Output& out, std::string_view label, std::int32_t value) {
    out.text(label);
    out.integer(value);
}

// The part that a search block and a marksheet share: the heading "Student <kind> of %d"
// between its rules, then the roll number and the name of the record.
void blockHead(console::Output& out, std::string_view kind, const studentRecord& rec) {
    out.line(kOpeningRule);
    out.text("\t\t Student ");
    out.text(kind);
    out.text(" of ");
    out.integer(rec.rollno);
    out.text("\n\n");
    out.line(kClosingRule);
    field(out, kRollnoLabel.substr(1), rec.rollno); // under a rule: no newline first
    out.text(kNameLabel);
    std::string_view name = nameOf(rec);
    char shown[kNameSize];
    std::memcpy(shown, name.data(), name.size());
    defuse(shown, name.size());
    out.text(std::string_view(shown, name.size()));
}

} // namespace

// Only the fuzzer shows a listing line from a decoded record; the listing itself works on the
// record's bytes.
void showListingLine(console::Output& out, const studentRecord& rec) {
    out.commit(putListingLine(out.claim(kListingLineRoom), rec.rollno, rec.name.data(), rec.age,
                              rec.total));
}

void showRecordBlock(console::Output& out, const studentRecord& rec) {
    blockHead(out, "Record", rec);
    field(out, kAgeLabel, rec.age);
    field(out, kTotalLabel, rec.total);
    out.text("\n");
    out.line(kClosingRule);
}

void showMarksheetBlock(console::Output& out, const studentRecord& rec) {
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
    DataOpen opened = openDataFile(file);
    long long bytes = 0;
    if (opened == DataOpen::failed || (opened == DataOpen::opened && !file.size(bytes))) {
        showReadFailure(file.error());
        return;
    }
    auto& out = console::out();
    out.line(kOpeningRule);
    out.line(kListingTitle);
    out.line(kClosingRule);
    if (opened == DataOpen::opened) {
        const unsigned workers = passWorkers(bytes, kListingChunk);
        ListingLines lines(workers);
        int err = 0;
        if (!passInChunks(file, kListingChunk, ListingLines::kBufferEach, workers, lines, err)) {
            showReadFailure(err);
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

} // namespace records
