// Export: the record pass over the data file, each record's fields written as the reports show
// them, the name converted to UTF-8 and quoted where CSV wants it.
#include <string>
#include <string_view>
#include <vector>

#include "console/output.hpp"
#include "csv/commands.hpp"
#include "csv/rfc4180.hpp"
#include "csv/tell.hpp"
#include "platform/file.hpp"
#include "records/record_reader.hpp"
#include "records/student_record.hpp"

namespace csv {
namespace {

// The encodings other than `tried` in which a name's bytes are valid, for the message that
// stops an export: "cp437, cp850 or cp1252".
std::string readableIn(std::string_view bytes, Encoding tried) {
    std::vector<std::string_view> names;
    for (Encoding e : kEncodings) {
        std::string converted;
        if (e != tried && toUtf8(e, bytes, converted)) names.push_back(nameOf(e));
    }
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

} // namespace

int exportRecords(const ExportOptions& options) {
    platform::File file;
    if (!file.open(options.dataPath, platform::File::Mode::read)) {
        tellFileFailure("read", options.dataPath, file.error());
        return 1;
    }
    auto& out = console::out();
    if (options.byteOrderMark) out.text("\xEF\xBB\xBF");
    out.text(kHeader);
    out.text("\r\n");
    records::RecordReader reader(file);
    std::string name;
    std::string utf8;
    while (const unsigned char* bytes = reader.nextBytes()) {
        const records::studentRecord rec = records::decode(bytes);
        utf8.clear();
        if (!toUtf8(options.encoding, records::nameOf(rec), utf8)) {
            // Never half converted: what is written so far is whole rows, and the rest stays
            // unwritten.
            out.flush();
            const std::string others = readableIn(records::nameOf(rec), options.encoding);
            tell("the name of roll no " + std::to_string(rec.rollno) + " is not valid " +
                 std::string(nameOf(options.encoding)) + "; the export stops there" +
                 (others.empty() ? "" : " (--encoding " + others + " may read it)"));
            return 1;
        }
        name.clear();
        appendField(name, utf8);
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
        tellFileFailure("read", options.dataPath, reader.error());
        return 1;
    }
    long long size = 0;
    if (file.size(size) && size % static_cast<long long>(records::kRecordSize) != 0)
        tell(shown(options.dataPath) + " ends in a piece of " +
             std::to_string(size % static_cast<long long>(records::kRecordSize)) +
             " bytes, shorter than a record: it is no record and was left out");
    out.flush();
    return 0;
}

} // namespace csv
