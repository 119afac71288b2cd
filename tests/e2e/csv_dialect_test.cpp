// rollbook-csv, end to end, on the files that spreadsheets and shells write: any separator, a
// byte-order mark or the text a spreadsheet made of one, UTF-16 with or without its mark, the
// "#TYPE" line of PowerShell, and every header that cannot serve told with what it read and
// its likely cause; names that a spreadsheet read as cp1252 told as such.
#include <filesystem>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {
namespace {

// The arguments, with the names' encoding given as UTF-8 where the default is another: the
// Windows build takes its console's code page, an OEM one under Wine.
std::vector<std::string> utf8Names(std::vector<std::string> args) {
    // The two words go in after the first argument, the command, so {"import", "in.csv"} becomes
    // {"import", "--encoding", "utf-8", "in.csv"} and the file's name stays last. The list must
    // hold at least the command, because begin() + 1 is out of range for an empty one.
    if (wrapped()) args.insert(args.begin() + 1, {"--encoding", "utf-8"});
    return args;
}

// UTF-8 text as UTF-16 of either byte order, without a mark.
std::string utf16(std::string_view utf8, bool little) {
    // The input must be whole, valid UTF-8: lengths come from lead bytes alone, so a sequence cut
    // short would be read past the end of the view. Cases that need broken UTF-16 add the stray
    // bytes after the call.
    std::string out;
    // Appends one code unit of at most 0xFFFF as two bytes; a larger code point has to be split in
    // two before it comes here.
    auto unit = [&](unsigned u) {
        const char low = static_cast<char>(u & 0xFF);
        const char high = static_cast<char>(u >> 8);
        // The braces build a string of exactly two characters, so a zero byte is kept rather than
        // ending the text: "r" becomes 72 00 in little-endian order and 00 72 in big-endian.
        out += little ? std::string{low, high} : std::string{high, low};
    };
    // The loop header has no step because characters differ in length; the last line of the body
    // moves on by the bytes just read.
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The lead byte gives the length of the sequence: below 0xC0 one byte, from 0xC0 two, from
        // 0xE0 three, from 0xF0 four.
        const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // The shifted mask strips the length bits from the lead byte, leaving 0x1F for two bytes,
        // 0x0F for three and 0x07 for four. For C3 A9 the lead gives 3, and the next byte adds its
        // low six bits: (3 << 6) | 0x29 is 0xE9, the accented e.
        unsigned cp = n == 1 ? lead : lead & (0x7FU >> n);
        for (std::size_t i = 1; i < n; ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3FU);
        // A code point above 0xFFFF does not fit one unit and becomes a surrogate pair, the high
        // half first in either byte order. For U+1F600 the remainder is 0xF600, whose upper bits
        // give D83D and whose lower ten bits give DE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
        at += n;
    }
    return out;
}
// The marks are kept apart from utf16(), which writes none, so that a case can join a mark to the
// text, leave it out, or pair it with an encoding option that disagrees.
const std::string kLe = "\xff\xfe";
const std::string kBe = "\xfe\xff";
const std::string kUtf8Mark = "\xef\xbb\xbf";
// EF BB BF taken byte by byte are the characters U+00EF, U+00BB and U+00BF, and each of them takes
// two bytes in UTF-8, so three bytes become six.
const std::string kMarkAsText = "\xc3\xaf\xc2\xbb\xc2\xbf"; // the mark read as cp1252, in UTF-8

// The one letter outside ASCII makes a wrong decoding visible in the stored bytes. It is spelled
// as escapes so that the value does not depend on the encoding of this source. The strings below
// that are built from it must stay below it, since these constants are initialised in the order
// they are defined.
const std::string kJose = "Jos\xc3\xa9";
const std::string kComma = "rollno,name,age,maths,physics,chemistry\r\n";
const std::string kSemi = "rollno;name;age;maths;physics;chemistry\r\n";
const std::string kTab = "rollno\tname\tage\tmaths\tphysics\tchemistry\r\n";
const std::string kJoseRow = "7," + kJose + ",20,1,2,3\r\n";
// The type line stands above the header, and the numbers are quoted like the name. The row still
// has to give the same record as the plain comma row.
const std::string kPowerShell =
    "#TYPE System.Management.Automation.PSCustomObject\r\n"
    "\"rollno\",\"name\",\"age\",\"maths\",\"physics\",\"chemistry\"\r\n"
    "\"7\",\"" +
    kJose + "\",\"20\",\"1\",\"2\",\"3\"\r\n";

// One file, the options it is imported with and the exact outcome. The fields are filled by
// position, so a new one placed in the middle would shift the values of the cases below.
struct Dialect {
    const char* name;
    std::string csv;
    std::vector<std::string> options; // before the file's name
    // Lines are parted by a newline and the last needs none, since the test adds the prefix and
    // the line end itself.
    std::string told;                 // the standard error, each line after "rollbook-csv: "
    // The list also decides the expected exit status, so an import that succeeds with no records
    // cannot be written as a case here. The default lets a refused case simply leave the field
    // out.
    std::vector<store::studentRecord> stored{}; // none: refused, nothing written
};
// GoogleTest finds this overload through the namespace of Dialect and shows the case by its name;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const Dialect& c, std::ostream* os) {
    *os << c.name;
}

// The fixture gives the directory the program runs in, and the interface adds GetParam() for the
// case at hand.
class CsvDialects : public ProgramTest, public testing::WithParamInterface<Dialect> {};

TEST_P(CsvDialects, AreReadOrRefusedWithTheirCause) {
    const Dialect& c = GetParam();
    dir.write("in.csv", c.csv);
    std::vector<std::string> args = {"import"};
    // The options follow the command and precede the file's name, the place where utf8Names() may
    // put its own pair as well.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("in.csv");
    ToolRun r = runCsv(dir, utf8Names(args));
    std::string told;
    std::string_view rest = c.told;
    // Rebuilds the full standard error from the short form: "a\nb" becomes "rollbook-csv:
    // a\nrollbook-csv: b\n". An empty text gives no line at all.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        told += "rollbook-csv: " + std::string(rest.substr(0, end)) + "\n";
        // On the last line find() returns npos, and npos + 1 would wrap to 0, remove nothing and
        // keep the loop running; taking the whole rest ends it instead.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    // The whole text is compared, so an extra notice fails the case just as a missing one does.
    EXPECT_EQ(r.err, told);
    EXPECT_EQ(r.out, "");
    if (c.stored.empty()) {
        EXPECT_EQ(r.status, 1);
        // The test wrote no data file, so one that exists now could only come from the refused
        // import.
        EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
    } else {
        EXPECT_EQ(r.status, 0);
        // Comparing the file as bytes checks the number and order of the records along with their
        // fields.
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf(c.stored));
    }
}

// The same record is expected from files in many separators and encodings, so a difference points
// to the reading of the CSV and not to its data.
const auto kJoseRecord = makeRecord(7, kJose, 20, 1, 2, 3);
const std::string kOneAdded = "1 record added to ROLLBOOK.DAT";
// It begins with a newline because it follows the line that tells the cause; a notice that comes
// before kOneAdded brings its own line end instead.
const std::string kRefused = "\nnothing was added: 1 row was refused";
// The bytes C3 A9 read as cp1252 are U+00C3 and U+00A9, which UTF-8 writes as C3 83 C2 A9. The
// text ends in a space because advice follows on the same line, and that advice depends on whether
// cp1252 was named. This is a notice, not a refusal: the record is stored with the misread name.
const std::string kMisread = "in.csv:2: the name \"Jos\xc3\x83\xc2\xa9\" looks like \"" + kJose +
                             "\" in UTF-8 that a spreadsheet read as cp1252; it is taken "
                             "as it stands. ";
// Starts in the middle of a sentence, after "To" or "else, to", and ends the line so that
// kOneAdded can follow.
const std::string kMisreadFix =
    "keep names whole, open the CSV as UTF-8 (see SPREADSHEETS in the manual of rollbook-csv)\n";

// No name generator is given, so the tests are numbered by position and PrintTo supplies the
// readable name. A quoted "A;b, c" shows that a separator inside quotes does not split the field.
// In the long header, "rollno," and 113 letters make 120 characters shown out of 207. The two
// misread cases start from different bytes, UTF-8 read as cp1252 and text already encoded twice,
// yet store the same name and differ only in the advice told.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvDialects,
    testing::Values(
        // Separators, chosen by the header or given.
        Dialect{"semicolons",
                kSemi + "7;\"" + kJose + "\";20;1;2;3\r\n8;\"A;b, c\";1;1;1;1\r\n",
                {},
                "2 records added to ROLLBOOK.DAT",
                {kJoseRecord, makeRecord(8, "A;b, c", 1, 1, 1, 1)}},
        Dialect{"semicolonsBelowEmptiedRows",
                kUtf8Mark + ";;;;;\r\n \t;\r\n" + kSemi + "7;" + kJose + ";20;1;2;3\r\n;;;;;\r\n",
                {},
                kOneAdded,
                {kJoseRecord}},
        Dialect{"tabs", kTab + "7\t" + kJose + "\t20\t1\t2\t3\r\n", {}, kOneAdded, {kJoseRecord}},
        Dialect{"semicolonsGiven",
                kSemi + "7;" + kJose + ";20;1;2;3\r\n",
                {"--separator", ";"},
                kOneAdded,
                {kJoseRecord}},
        Dialect{"tabGiven",
                kTab + "7\t" + kJose + "\t20\t1\t2\t3\r\n",
                {"--separator=tab"},
                kOneAdded,
                {kJoseRecord}},
        Dialect{"anotherSeparatorGiven",
                kSemi + "7;" + kJose + ";20;1;2;3\r\n",
                {"--separator", ","},
                "in.csv:1: the header has no column \"rollno\": the header reads "
                "\"rollno;name;age;maths;physics;chemistry\"; the fields are separated by \";\", "
                "not \",\": give --separator ';', or leave the option out" +
                    kRefused},
        Dialect{"aSeparatorNoneTakes",
                "rollno|name|age|maths|physics|chemistry\r\n",
                {},
                "in.csv:1: the header has no column \"rollno\": the header reads "
                "\"rollno|name|age|maths|physics|chemistry\"; its fields are separated by none "
                "of comma, semicolon and tab, the separators that rollbook-csv takes" +
                    kRefused},
        // Windows PowerShell 5.1: Export-Csv -Encoding UTF8, and ConvertTo-Csv > (UTF-16LE).
        Dialect{"exportCsv", kUtf8Mark + kPowerShell, {}, kOneAdded, {kJoseRecord}},
        Dialect{
            "convertToCsvRedirected", kLe + utf16(kPowerShell, true), {}, kOneAdded, {kJoseRecord}},
        // Marks decide the encoding, whatever is named.
        Dialect{"utf8MarkOverCp1252",
                kUtf8Mark + kComma + kJoseRow,
                {"--csv-encoding", "cp1252"},
                "in.csv begins with a UTF-8 byte-order mark: it is read as UTF-8, not as "
                "cp1252\n" +
                    kOneAdded,
                {kJoseRecord}},
        Dialect{"utf16MarkOverCp1252",
                kBe + utf16(kComma + kJoseRow, false),
                {"--csv-encoding", "cp1252"},
                "in.csv begins with a UTF-16BE byte-order mark: it is read as UTF-16BE, not as "
                "cp1252\n" +
                    kOneAdded,
                {kJoseRecord}},
        Dialect{"utf8MarkNamed",
                kUtf8Mark + kComma + kJoseRow,
                {"--csv-encoding", "utf-8"},
                kOneAdded,
                {kJoseRecord}},
        Dialect{"markAsText",
                kMarkAsText + kComma + kJoseRow,
                {},
                "in.csv begins with \"\xc3\xaf\xc2\xbb\xc2\xbf\", a UTF-8 byte-order mark that a "
                "spreadsheet read as cp1252 text: it is taken as the mark\n" +
                    kOneAdded,
                {kJoseRecord}},
        Dialect{"markAsTextAfterABlankLine",
                "\r\n" + kMarkAsText + kComma + kJoseRow,
                {},
                "in.csv:2: the header has no column \"rollno\": the header reads "
                "\"\xc3\xaf\xc2\xbb\xc2\xbfrollno,name,age,maths,physics,chemistry\"; it begins "
                "with a byte-order mark that a program turned into text: delete those "
                "characters before rollno" +
                    kRefused},
        // UTF-16 without a mark, named or not.
        Dialect{"utf16Named",
                utf16(kComma + kJoseRow, true),
                {"--csv-encoding", "utf-16"},
                kOneAdded,
                {kJoseRecord}},
        Dialect{"utf16beNamed",
                utf16(kSemi + "7;" + kJose + ";20;1;2;3\r\n", false),
                {"--csv-encoding", "UTF-16BE"},
                kOneAdded,
                {kJoseRecord}},
        Dialect{"utf16Unnamed",
                utf16("rollno,name\r\n", true),
                {},
                "in.csv:1: the header has no column \"rollno\": the header reads "
                "\"r\\x00o\\x00l\\x00l\\x00n\\x00o\\x00,\\x00n\\x00a\\x00m\\x00e\\x00\\x0d\\x00\"; "
                "the file looks like UTF-16 without a byte-order mark: read it with "
                "--csv-encoding utf-16 (or utf-16be)" +
                    kRefused},
        // UTF-16 cut at its end, as in its middle.
        Dialect{"utf16EndsInAnOddByte",
                kLe + utf16(kComma + "7,Ann,20,1,2,3", true) + "\n",
                {},
                "in.csv:2: the file ends in the middle of a UTF-16 character" + kRefused},
        Dialect{"utf16HeaderEndsInAnOddByte",
                kLe + utf16("rollno,name", true) + "e",
                {},
                "in.csv:1: the file ends in the middle of a UTF-16 character: the header reads "
                "\"rollno,name\\xfe\"" +
                    kRefused},
        Dialect{"utf16EndsInAHighSurrogate",
                kLe + utf16(kComma + "7,Ann,20,1,2,3", true) + "\x3d\xd8",
                {},
                "in.csv:2: the file ends in the middle of a UTF-16 character" + kRefused},
        Dialect{"utf16LoneSurrogateInside",
                kLe + utf16(kComma + "7,Ann", true) + "\x3d\xd8" + utf16(",20,1,2,3\r\n", true),
                {},
                "in.csv:2: the row holds half of a UTF-16 surrogate pair, which is no character" +
                    kRefused},
        Dialect{"cp1252UndefinedByte",
                kComma + "7,Jos\x81,20,1,2,3\r\n",
                {"--csv-encoding", "cp1252"},
                "in.csv:2: the row holds a byte that cp1252 leaves undefined" + kRefused},
        // Other headers that cannot serve.
        Dialect{"titleLine",
                "\x1b]0;Class 5B\x07,,,\r\n" + kComma + kJoseRow,
                {},
                "in.csv:1: the header has no column \"rollno\": the header reads "
                "\"\\x1b]0;Class 5B\\x07,,,\"; the first row that is not blank must be the "
                "header: delete any title line or rows that a spreadsheet put above it" +
                    kRefused},
        Dialect{"notUtf8",
                "Sch\xfcler\r\n" + kComma,
                {},
                "in.csv:1: the header has no column \"rollno\": the header reads "
                "\"Sch\\xfcler\"; the file is no UTF-8: name its encoding with --csv-encoding "
                "(cp1252 for Excel's \"CSV (Comma delimited)\")" +
                    kRefused},
        Dialect{"aColumnMissing",
                "rollno;name;age;maths;physics\r\n",
                {},
                "in.csv:1: the header has no column \"chemistry\": the header reads "
                "\"rollno;name;age;maths;physics\"; the header must name rollno, name, age, "
                "maths, physics and chemistry, once each" +
                    kRefused},
        Dialect{"aLongHeader",
                "rollno," + std::string(200, 'x') + "\r\n",
                {},
                "in.csv:1: the header has no column \"name\": the header reads \"rollno," +
                    std::string(113, 'x') +
                    "\" (its start); the header must name rollno, name, age, maths, physics "
                    "and chemistry, once each" +
                    kRefused},
        // A name that a spreadsheet read as cp1252, saved as cp1252 or as UTF-8.
        Dialect{"misreadSavedAsCp1252",
                kComma + kJoseRow,
                {"--csv-encoding", "cp1252"},
                kMisread + "Where the CSV is UTF-8, leave out --csv-encoding; else, to " +
                    kMisreadFix + kOneAdded,
                {makeRecord(7, "Jos\xc3\x83\xc2\xa9", 20, 1, 2, 3)}},
        Dialect{"misreadSavedAsUtf8",
                kComma + "7,Jos\xc3\x83\xc2\xa9,20,1,2,3\r\n",
                {},
                kMisread + "To " + kMisreadFix + kOneAdded,
                {makeRecord(7, "Jos\xc3\x83\xc2\xa9", 20, 1, 2, 3)}}));

// An export writes commas unless told otherwise, quoting a field that holds its separator; an
// import chooses the separator by the header and gives the records back.
TEST_F(ProgramTest, AnExportTakesASeparatorAndComesBack) {
    // The first name holds both a semicolon and a comma, so it must be quoted in the semicolon
    // export and stays bare in the tab one.
    const std::string data = bytesOf({makeRecord(1, "A;b, c", 20, 1, 2, 3), kJoseRecord});
    struct Case {
        const char* separator;
        std::string csv;
    };
    // Total and average are worked out by the export: 1, 2 and 3 give 6 and 2.000000. The import
    // then meets these two extra columns and must still give back the plain records.
    for (const Case& c :
         {Case{";", "rollno;name;age;maths;physics;chemistry;total;average\r\n"
                    "1;\"A;b, c\";20;1;2;3;6;2.000000\r\n7;" +
                        kJose + ";20;1;2;3;6;2.000000\r\n"},
          Case{"tab", "rollno\tname\tage\tmaths\tphysics\tchemistry\ttotal\taverage\r\n"
                      "1\tA;b, c\t20\t1\t2\t3\t6\t2.000000\r\n7\t" +
                          kJose + "\t20\t1\t2\t3\t6\t2.000000\r\n"}}) {
        // Names the separator in a failure, as both passes run the same checks.
        SCOPED_TRACE(c.separator);
        dir.write("ROLLBOOK.DAT", data);
        ToolRun out = runCsv(dir, utf8Names({"export", "--separator", c.separator}));
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out, c.csv);
        // The exported text goes back in just as it was printed, and the import below is given no
        // separator, so it has to find it in the header.
        dir.write("records.csv", out.out);
        // The second pass needs a fresh target: the copy left by the first already holds roll
        // numbers 1 and 7, and an import adds to the file it finds. On the first pass there is
        // nothing to remove, which is no error.
        std::filesystem::remove(dir.file("copy.dat"));
        ToolRun in = runCsv(dir, utf8Names({"import", "records.csv", "copy.dat"}));
        EXPECT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(dir.read("copy.dat"), data);
    }
    // A wrong option value is a usage error with status 2, unlike the status 1 of a file that is
    // refused.
    ToolRun wrong = runCsv(dir, {"export", "--separator", "|"});
    EXPECT_EQ(wrong.status, 2);
    // Only the start is compared, up to "usage:", so the wording of the usage text can change
    // without breaking this test.
    EXPECT_TRUE(wrong.err.starts_with(
        "rollbook-csv: unknown separator \"|\"; rollbook-csv takes ',', ';' and tab\nusage:"))
        << wrong.err;
}

} // namespace
} // namespace e2e
