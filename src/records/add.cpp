// Adding a record to the data file.
#include "records/add.hpp"

#include <cerrno>

#include "console/output.hpp"
#include "platform/file.hpp"
#include "records/data_file.hpp"
#include "records/entry_form.hpp"
#include "records/student_record.hpp"

namespace records {
namespace {

// Writes the record at the end of the file that the data file's name gives when it is written,
// under the lock, and makes it durable. Gives 0, or the reason it failed; a write cut short
// (a full disk, the size limit) leaves no piece of the record behind.
int append(const studentRecord& rec) {
    platform::File file;
    if (openDataFileLocked(file, platform::File::Mode::readWriteCreate) != DataOpen::opened)
        return file.error();
    RecordBytes bytes{};
    encode(rec, bytes.data());
    // The record goes on a record boundary: a piece shorter than a record, left by a write
    // that was cut off, is no record and is overwritten, so that it can never shift this
    // record and every later one out of place.
    long long size = 0;
    if (!file.size(size)) return file.error();
    const long long boundary = size - size % static_cast<long long>(kRecordSize);
    if (file.seek(boundary) && file.write(bytes.data(), bytes.size()) && file.sync())
        return file.close() ? 0 : file.error();
    int err = file.error();
    (void)(file.truncate(boundary) && file.sync());
    return err;
}

} // namespace

void add() {
    // An existing data file is opened before the form, so that one that cannot take a record
    // is known from the start, and closed again: held open through a long form, it would keep
    // other sessions from replacing it where an open file cannot be replaced. The failure is
    // told after the form, so that values typed ahead answer the questions they were typed
    // for. A missing file is made only when the record is written, so that an abandoned form
    // leaves no file behind.
    platform::File probe;
    DataOpen opened = openDataFile(probe, platform::File::Mode::readWrite);
    const int openError = probe.error();
    probe.close();
    studentRecord rec;
    fillRecord(rec, "\nenter roll no for record");
    if (opened == DataOpen::failed) {
        console::showFileFailure("open", kDataFile, openError, "; no record was added");
        return;
    }
    if (int err = append(rec); err != 0) {
        console::showFileFailure("write", kDataFile, err, "; the record was not added");
        return;
    }
    console::showAsIs("\nrecord successfully added");
}

} // namespace records
