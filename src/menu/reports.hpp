// The three read-only reports over the data file: the listing of all records, the search by roll
// number and the marksheet of a roll number. None asks for the password, and none writes.
#pragma once

#include "output/output.hpp"
#include "store/student_record.hpp"

namespace menu {

void displayAll(); // menu option 6
void record();     // menu option 5
void marksheet();  // menu option 4

// The text each report shows for one record. The listing's line is built from a record's bytes
// inside displayAll; this form of it, from a decoded record, serves the fuzzer.
void showListingLine(output::Output& out, const store::studentRecord& rec);
void showRecordBlock(output::Output& out, const store::studentRecord& rec);
void showMarksheetBlock(output::Output& out, const store::studentRecord& rec);

} // namespace menu
