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
#include "report/listing_line.hpp"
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
            at = report::putListingLine(at, chunk.bytes + i * store::kRecordSize);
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
    field(out, report::kRollnoLabel.substr(1), rec.rollno); // under a rule: no newline first
    out.text(report::kNameLabel);
    std::string_view name = store::nameOf(rec);
    char shown[store::kNameSize];
    std::memcpy(shown, name.data(), name.size());
    report::defuse(shown, name.size());
    out.text(std::string_view(shown, name.size()));
}

} // namespace

// Only the fuzzer shows a listing line from a decoded record; the listing itself works on the
// record's bytes.
void showListingLine(output::Output& out, const store::studentRecord& rec) {
    store::RecordBytes bytes{};
    store::encode(rec, bytes.data());
    out.commit(report::putListingLine(out.claim(report::kListingLineRoom), bytes.data()));
}

void showRecordBlock(output::Output& out, const store::studentRecord& rec) {
    blockHead(out, "Record", rec);
    field(out, report::kAgeLabel, rec.age);
    field(out, report::kTotalLabel, rec.total);
    out.text("\n");
    out.line(kClosingRule);
}

void showMarksheetBlock(output::Output& out, const store::studentRecord& rec) {
    blockHead(out, "Marksheet", rec);
    field(out, "\tmaths:", rec.maths);
    field(out, "\tphysics:", rec.physics);
    field(out, "\tchemistry:", rec.chemistry);
    field(out, report::kTotalLabel, rec.total);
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
        if (!store::passRecords(file, kListingChunk, report::kListingLineRoom, lines, end)) {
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
