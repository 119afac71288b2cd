// The rewrite pass shared by delete and modify.
#include "records/rewrite.hpp"

#include <cstdint>
#include <string_view>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "console/output.hpp"
#include "platform/file.hpp"
#include "records/data_file.hpp"
#include "records/entry_form.hpp"
#include "records/record_pass.hpp"

namespace records {
namespace {

enum class Change { remove, retype };

constexpr std::string_view kUnchanged = "; ROLLBOOK.DAT is unchanged";

// Rewrites the data file without, or with retyped, records of the roll number asked for.
void rewrite(std::string_view prompt, Change change) {
    platform::File temp;
    bool tempOpened = temp.open(kTempFile, platform::File::Mode::write);
    platform::File data;
    DataOpen opened = openDataFile(data);

    // The roll number is asked even when a file failed, so that values typed ahead still
    // answer the questions they were meant for.
    std::int32_t wanted = console::askNumber(console::in(), prompt, false);
    if (!tempOpened) {
        console::showFileFailure("create", kTempFile, temp.error(), kUnchanged);
        return;
    }
    if (opened == DataOpen::failed) {
        console::showFileFailure("read", kDataFile, data.error(), kUnchanged);
        return;
    }

    platform::Replacement next;
    if (opened == DataOpen::opened && !next.begin(kDataFile, 0666, true)) {
        console::showFileFailure("write a new", kDataFile, next.error(), kUnchanged);
        return;
    }
    RecordWriter<platform::File> toTemp(temp);
    RecordWriter<platform::Replacement> toNext(next);
    bool found = false;
    if (opened == DataOpen::opened) {
        RecordReader reader(data);
        while (const unsigned char* bytes = reader.nextBytes()) {
            // Every record that stays is carried over byte for byte.
            RecordBytes retyped{};
            if (rollnoOf(bytes) == wanted) {
                found = true;
                if (change == Change::remove) continue;
                studentRecord rec;
                fillRecord(rec, "enter roll no for record");
                encode(rec, retyped.data());
                bytes = retyped.data();
            }
            if (!toNext.putBytes(bytes)) {
                console::showFileFailure("write a new", kDataFile, next.error(), kUnchanged);
                return;
            }
            if (!toTemp.putBytes(bytes)) {
                console::showFileFailure("write", kTempFile, temp.error(), kUnchanged);
                return;
            }
        }
        if (reader.failed()) {
            console::showFileFailure("read", kDataFile, reader.error(), kUnchanged);
            return;
        }
        data.close();
    }
    if (!toNext.flush()) {
        console::showFileFailure("write a new", kDataFile, next.error(), kUnchanged);
        return;
    }
    if (!toTemp.flush() || !temp.close()) {
        console::showFileFailure("write", kTempFile, temp.error(), kUnchanged);
        return;
    }
    if (!found) {
        // The new version is dropped unused; the data file was never touched.
        console::showLine("Sorry No Record Found\n");
        return;
    }
    if (!next.commit()) {
        console::showFileFailure("write a new", kDataFile, next.error(), kUnchanged);
        return;
    }
}

} // namespace

void del() {
    rewrite("\nEnter student roll no you want to Delete:", Change::remove);
}

void modify() {
    rewrite("\nEnter student roll no you want to Modify:", Change::retype);
}

} // namespace records
