// The reports and the texts they show.
#include "records/reports.hpp"

#include <cstdint>
#include <string_view>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "platform/file.hpp"
#include "records/data_file.hpp"
#include "records/record_pass.hpp"

namespace records {
namespace {

// Each shown as a line, so an empty line follows it.
constexpr std::string_view kOpeningRule =
    "\n========================================================\n";
constexpr std::string_view kClosingRule =
    "========================================================\n";
constexpr std::string_view kListingTitle = "\t\t All Student Details\n";
constexpr std::string_view kNotFound = "\nSorry No Record Found";

void line(console::Output& out, std::string_view s) {
    out.text(s);
    out.text("\n");
}

// Shows the common part of a search and a marksheet: asks for a roll number, then shows the
// block of every record that holds it, in file order, or the not-found text once.
void showMatches(void (*block)(console::Output&, const studentRecord&)) {
    platform::File file;
    DataOpen opened = openDataFile(file);
    if (opened == DataOpen::failed) return;
    std::int32_t wanted = console::askNumber(console::in(), "\nEnter the student roll no:", false);
    auto& out = console::out();
    bool found = false;
    if (opened == DataOpen::opened) {
        RecordReader reader(file);
        studentRecord rec;
        while (reader.next(rec)) {
            if (rec.rollno != wanted) continue;
            found = true;
            block(out, rec);
        }
        if (reader.failed()) {
            console::showFileFailure("read", kDataFile, reader.error());
            return;
        }
    }
    if (!found) out.text(kNotFound);
}

} // namespace

void showListingLine(console::Output& out, const studentRecord& rec) {
    out.text("\nrollno:");
    out.integer(rec.rollno);
    out.text("\tname:");
    out.text(nameOf(rec));
    out.text("\tage:");
    out.integer(rec.age);
    out.text("\ttotal:");
    out.integer(rec.total);
    out.text("\n");
}

void showRecordBlock(console::Output& out, const studentRecord& rec) {
    line(out, kOpeningRule);
    out.text("\t\t Student Record of ");
    out.integer(rec.rollno);
    out.text("\n\n");
    line(out, kClosingRule);
    out.text("rollno:");
    out.integer(rec.rollno);
    out.text("\tname:");
    out.text(nameOf(rec));
    out.text("\tage:");
    out.integer(rec.age);
    out.text("\ttotal:");
    out.integer(rec.total);
    out.text("\n");
    line(out, kClosingRule);
}

void showMarksheetBlock(console::Output& out, const studentRecord& rec) {
    line(out, kOpeningRule);
    out.text("\t\t Student Marksheet of ");
    out.integer(rec.rollno);
    out.text("\n\n");
    line(out, kClosingRule);
    out.text("rollno:");
    out.integer(rec.rollno);
    out.text("\tname:");
    out.text(nameOf(rec));
    out.text("\tmaths:");
    out.integer(rec.maths);
    out.text("\tphysics:");
    out.integer(rec.physics);
    out.text("\tchemistry:");
    out.integer(rec.chemistry);
    out.text("\ttotal:");
    out.integer(rec.total);
    out.text("\taverage:");
    out.fixed6(static_cast<double>(rec.average));
    out.text("\n");
    line(out, kClosingRule);
}

void displayAll() {
    platform::File file;
    DataOpen opened = openDataFile(file);
    if (opened == DataOpen::failed) return;
    auto& out = console::out();
    line(out, kOpeningRule);
    line(out, kListingTitle);
    line(out, kClosingRule);
    if (opened == DataOpen::opened) {
        RecordReader reader(file);
        studentRecord rec;
        while (reader.next(rec))
            showListingLine(out, rec);
        if (reader.failed()) {
            console::showFileFailure("read", kDataFile, reader.error());
            return;
        }
    }
    line(out, kClosingRule);
}

void record() {
    showMatches(showRecordBlock);
}

void marksheet() {
    showMatches(showMarksheetBlock);
}

} // namespace records
