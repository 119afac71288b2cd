// Adding a record to the data file.
#include "records/add.hpp"

#include "console/output.hpp"
#include "platform/file.hpp"
#include "records/entry_form.hpp"
#include "records/student_record.hpp"

namespace records {

void add() {
    // Opened before the form, so that a file that cannot take a record is known at once.
    platform::File file;
    if (!file.open(kDataFile, platform::File::Mode::update)) {
        console::showFileFailure("open", kDataFile, file.error(), "; no record was added");
        return;
    }
    studentRecord rec;
    fillRecord(rec, "\nenter roll no for record");

    RecordBytes bytes{};
    encode(rec, bytes.data());
    // The record goes at the end, on a record boundary: a piece shorter than a record, left by
    // a write that was cut off, is no record and is overwritten, so that it can never shift
    // this record and every later one out of place.
    long long size = 0;
    bool ok = file.size(size) && file.seek(size - size % static_cast<long long>(kRecordSize)) &&
              file.write(bytes.data(), bytes.size()) && file.sync();
    int err = file.error();
    if (!file.close() && ok) {
        ok = false;
        err = file.error();
    }
    if (!ok) {
        console::showFileFailure("write", kDataFile, err, "; the record was not added");
        return;
    }
    console::showAsIs("\nrecord successfully added");
}

} // namespace records
