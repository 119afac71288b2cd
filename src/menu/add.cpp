// Adding a record: the form first, then the record appended under the lock.
#include "menu/add.hpp"

#include <string>

#include "menu/dropped_piece.hpp"
#include "menu/entry_form.hpp"
#include "menu/waiting_notice.hpp"
#include "output/output.hpp"
#include "platform/file.hpp"
#include "store/append.hpp"
#include "store/data_file.hpp"
#include "store/student_record.hpp"

namespace menu {

void add() {
    // An existing data file is opened before the form, so that one that cannot take a record
    // is known from the start, and closed again: held open through a long form, it would keep
    // other sessions from replacing it where an open file cannot be replaced. The failure is
    // told after the form, so that values typed ahead answer the questions they were typed
    // for. A missing file is made only when the record is written, so that an abandoned form
    // leaves no file behind.
    platform::File probe;
    store::DataOpen opened = store::openDataFile(probe, platform::File::Mode::readWrite);
    const int openError = probe.error();
    probe.close();
    store::studentRecord rec;
    fillRecord(rec, "\nenter roll no for record");
    if (opened == store::DataOpen::failed) {
        output::showFileFailure("open", store::kDataFile, openError, "; no record was added");
        return;
    }
    store::RecordBytes bytes{};
    store::encode(rec, bytes.data());
    using Stage = store::AppendOutcome::Stage;
    store::AppendOutcome outcome = store::appendRecords(
        [&](store::RecordWriter<platform::File>& out) { return out.putBytes(bytes.data()); },
        store::kDataFile, waitingNotice());
    if (outcome.stage == Stage::open) {
        output::showFileFailure("open", outcome.file, outcome.err, "; no record was added");
        return;
    }
    if (outcome.stage == Stage::unknown) {
        output::showFileFailure("write", outcome.file, outcome.err,
                                "; the record may have been added: look for roll no " +
                                    std::to_string(rec.rollno) + " before adding it again");
        return;
    }
    if (outcome.stage != Stage::done && outcome.stage != Stage::notDurable) {
        output::showFileFailure("write", outcome.file, outcome.err, "; the record was not added");
        return;
    }
    showDroppedPiece(outcome.dropped);
    if (outcome.stage == Stage::notDurable)
        output::showNotDurable("the record is added", outcome.file, outcome.err);
    else
        output::showAsIs("\nrecord successfully added");
}

} // namespace menu
