// Export: the record pass over the data file, each record's fields written as the reports show
// them, the name quoted where CSV wants it.
#include <string>

#include "console/output.hpp"
#include "csv/rfc4180.hpp"
#include "csv/tell.hpp"
#include "csv/transfer.hpp"
#include "platform/file.hpp"
#include "records/record_pass.hpp"
#include "records/student_record.hpp"

namespace csv {

int exportRecords(const char* dataPath) {
    platform::File file;
    if (!file.open(dataPath, platform::File::Mode::read)) {
        tellFileFailure("read", dataPath, file.error());
        return 1;
    }
    auto& out = console::out();
    out.text(kHeader);
    out.text("\r\n");
    records::RecordReader reader(file);
    std::string name;
    while (const unsigned char* bytes = reader.nextBytes()) {
        const records::studentRecord rec = records::decode(bytes);
        name.clear();
        appendField(name, records::nameOf(rec));
        out.integer(rec.rollno);
        out.text(",");
        out.text(name);
        for (std::int32_t value : {rec.age, rec.maths, rec.physics, rec.chemistry, rec.total}) {
            out.text(",");
            out.integer(value);
        }
        out.text(",");
        out.fixed6(static_cast<double>(rec.average));
        out.text("\r\n");
    }
    if (reader.failed()) {
        tellFileFailure("read", dataPath, reader.error());
        return 1;
    }
    long long size = 0;
    if (file.size(size) && size % static_cast<long long>(records::kRecordSize) != 0)
        tell(std::string(dataPath) + " ends in a piece of " +
             std::to_string(size % static_cast<long long>(records::kRecordSize)) +
             " bytes, shorter than a record: it is no record and was left out");
    out.flush();
    return 0;
}

} // namespace csv
