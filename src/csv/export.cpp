// Export: the record pass over the data file, each record's fields written as the reports show
// them, the name converted to UTF-8 and quoted where CSV wants it.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/commands.hpp"
#include "csv/rfc4180.hpp"
#include "csv/tell.hpp"
#include "output/output.hpp"
#include "platform/file.hpp"
#include "store/chunk_pass.hpp"
#include "store/data_file.hpp"
#include "store/fields.hpp"
#include "store/student_record.hpp"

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

// A data file that cannot be opened. Where a bare name is missing, the folder it was looked
// for in is named, as the menu names it for a missing password file: an export run outside
// the records' folder is the usual cause.
void tellUnreadable(std::string_view path, int err) {
    if (err != ENOENT || path.find_first_of("/\\") != std::string_view::npos) {
        tellFileFailure("read", path, err);
        return;
    }
    tell("cannot read " + shown(path) + ": " + platform::errorText(err) + "; this folder (" +
         platform::currentFolder() +
         ") has none: run rollbook-csv in the records' folder, or name the data file");
}

// Makes each control character (C0, DEL, C1) of a name in valid UTF-8 a '?' for each of its
// bytes, for a terminal that would take it for one; false where the name is no valid UTF-8.
bool defused(std::string& utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        const store::CodePoint cp = store::decodeUtf8(utf8, at);
        if (cp.length == 0) return false;
        if (store::isControlCharacter(cp.value)) utf8.replace(at, cp.length, cp.length, '?');
        at += cp.length;
    }
    return true;
}

// Writes the row of the record whose bytes are given, with `name` and `utf8` for room; false,
// told, where its name is not valid in the encoding, so that the export stops before it.
[[gnu::always_inline]] inline bool putRow(output::Output& out, const ExportOptions& options,
                                          const unsigned char* bytes, std::string& name,
                                          std::string& utf8) {
    const std::string_view separator(&options.separator, 1);
    const store::studentRecord rec = store::decode(bytes);
    utf8.clear();
    if (!toUtf8(options.encoding, store::nameOf(rec), utf8) ||
        (options.toTerminal && !defused(utf8))) {
        // Never half converted: what is written so far is whole rows, and the rest stays
        // unwritten.
        out.flush();
        const std::string others = readableIn(store::nameOf(rec), options.encoding);
        tell("the name of roll no " + std::to_string(rec.rollno) + " is not valid " +
             std::string(nameOf(options.encoding)) + "; the export stops there" +
             (others.empty() ? "" : " (--encoding " + others + " may read it)"));
        return false;
    }
    name.clear();
    appendField(name, utf8, options.separator);
    out.integer(rec.rollno);
    out.text(separator);
    out.text(name);
    for (std::int32_t value : {rec.age, rec.maths, rec.physics, rec.chemistry, rec.total}) {
        out.text(separator);
        out.integer(value);
    }
    out.text(separator);
    out.fixed6(static_cast<double>(rec.average));
    out.text("\r\n");
    return true;
}

// The rows of the data file into `out`: 0, or 1 where a failure was told.
int writeRows(const ExportOptions& options, output::Output& out) {
    platform::File file;
    if (!file.open(options.dataPath, platform::File::Mode::read)) {
        tellUnreadable(options.dataPath, file.error());
        return 1;
    }
    if (options.byteOrderMark) out.text("\xEF\xBB\xBF");
    std::string header = kHeader;
    std::replace(header.begin(), header.end(), ',', options.separator);
    out.text(header);
    out.text("\r\n");
    std::string name;
    std::string utf8;
    bool stopped = false;
    store::PassEnd end;
    const bool read = store::forEachRecord(
        file,
        [&](const unsigned char* bytes) {
            stopped = !putRow(out, options, bytes, name, utf8);
            return !stopped;
        },
        end);
    if (stopped) return 1;
    if (!read) {
        tellFileFailure("read", options.dataPath, end.err);
        return 1;
    }
    if (end.piece != 0)
        tell(shown(options.dataPath) + " ends in a piece of " + std::to_string(end.piece) +
             " bytes, shorter than a record: it is no record and was left out");
    out.flush();
    return 0;
}

// The export into a new version of the output file, put in its place only when whole.
int exportToFile(const ExportOptions& options) {
    using platform::Replacement;
    const std::string target = shown(options.outputPath);
    // An existing file keeps its owner, group and mode; a new one gets the program's own. One
    // that is the data file is refused, as the export would take the records' place.
    platform::FileAccess access{platform::newFileMode()};
    platform::File existing;
    if (existing.open(options.outputPath, platform::File::Mode::read)) {
        if (store::isTheDataFile(existing, options.dataPath)) {
            tell(target + " is the data file " + shown(options.dataPath) +
                 " itself; nothing was written");
            return 1;
        }
        (void)existing.access(access);
        existing.close();
    }
    Replacement next;
    if (!next.begin(options.outputPath, Replacement::Target::usersFile, access)) {
        tellFileFailure("write", target, next.error());
        return 1;
    }
    bool written = true;
    auto out = std::make_unique<output::Output>([&](const char* bytes, std::size_t n) {
        if (written && !next.write(bytes, n)) written = false;
    });
    const int status = writeRows(options, *out);
    out->flush();
    if (status != 0) return status; // the sibling goes with `next`
    if (!written || !next.commit()) {
        tellFileFailure("write", target, next.error());
        if (next.outcome() == Replacement::Outcome::unknown)
            tell(target + " may hold the export after all: look at it before exporting again");
        return 1;
    }
    if (next.folderSyncError() != 0)
        tell(target + " is written, but its folder could not be synced (" +
             platform::errorText(next.folderSyncError()) + "): it may not survive a power cut");
    return next.folderSyncError() == 0 ? 0 : 1;
}

} // namespace

int exportRecords(const ExportOptions& options) {
    if (options.outputPath != nullptr) return exportToFile(options);
    ExportOptions onScreen = options;
    onScreen.toTerminal = platform::standardOutputIsTerminal();
    return writeRows(onScreen, output::out());
}

} // namespace csv
