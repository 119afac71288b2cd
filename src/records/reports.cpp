// The reports: the listing built from each record's bytes in place in the output buffer, and
// the blocks of the search and the marksheet under their rules.
#include "records/reports.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/decimal.hpp"
#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "platform/file.hpp"
#include "records/data_file.hpp"
#include "records/record_reader.hpp"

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
    if (opened == DataOpen::failed) {
        showReadFailure(file.error());
        return;
    }
    auto& out = console::out();
    bool found = false;
    if (opened == DataOpen::opened) {
        RecordReader reader(file);
        // Only the roll number of each record is looked at; a match is decoded whole.
        while (const unsigned char* bytes = reader.nextBytes()) {
            if (rollnoOf(bytes) != wanted) continue;
            found = true;
            block(out, decode(bytes));
        }
        if (reader.failed()) {
            showReadFailure(reader.error());
            return;
        }
    }
    if (!found) out.text(kNotFound);
}

// Makes each control byte of the n name bytes at `at` a '?', so that no stored name can write
// escape sequences to the reader's terminal; every other byte shows as it is.
void defuse(char* at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (isControlByte(at[i])) at[i] = '?';
}

// Whether the first n bytes of a word, least significant first, hold a control byte (below
// 0x20, or 0x7f): eight bytes at a time, by the borrows of a subtraction. A byte flagged past
// a real one may be a false flag, but never one before it, so a flag within the n bytes is
// always a real one or follows one.
bool controlIn(std::uint64_t word, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;
    const std::uint64_t del = ((word ^ (kOnes * 0x7f)) - kOnes) & ~(word ^ (kOnes * 0x7f)) & kHighs;
    const std::uint64_t within = n >= 8 ? ~0ULL : (std::uint64_t{1} << (8 * n)) - 1;
    return ((below | del) & within) != 0;
}

// defuse for a name copied whole from its twelve-byte field, which a long listing shows for
// every record: most names hold no control byte, and two words say so.
void defuseField(char* at, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, at, sizeof low);
        std::memcpy(&high, at + sizeof low, sizeof high);
        if (!controlIn(low, n) && (n <= sizeof low || !controlIn(high, n - sizeof low))) return;
    }
    defuse(at, n);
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

// The listing's line of one record, built in place in one claim: a long listing spends its time
// here. The name is given as its field's twelve bytes.
void listingLine(console::Output& out, std::int32_t rollno, const char* name, std::int32_t age,
                 std::int32_t total) {
    using console::putInt;
    using console::putText;
    char* at = out.claim(kListingLineRoom);
    at = putText(at, kRollnoLabel);
    at = putInt(at, rollno);
    at = putText(at, kNameLabel);
    // All twelve bytes go in at once; only the name's own length counts.
    std::memcpy(at, name, kNameSize);
    const std::size_t length = nameLength(name);
    defuseField(at, length);
    at += length;
    at = putText(at, kAgeLabel);
    at = putInt(at, age);
    at = putText(at, kTotalLabel);
    at = putInt(at, total);
    at = putText(at, "\n");
    out.commit(at);
}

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
    listingLine(out, rec.rollno, rec.name.data(), rec.age, rec.total);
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
    if (opened == DataOpen::failed) {
        showReadFailure(file.error());
        return;
    }
    auto& out = console::out();
    out.line(kOpeningRule);
    out.line(kListingTitle);
    out.line(kClosingRule);
    if (opened == DataOpen::opened) {
        RecordReader reader(file);
        // Straight from the record's bytes: only four fields are shown.
        while (const unsigned char* bytes = reader.nextBytes())
            listingLine(out, rollnoOf(bytes), nameFieldOf(bytes), ageOf(bytes), totalOf(bytes));
        if (reader.failed()) {
            showReadFailure(reader.error());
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
