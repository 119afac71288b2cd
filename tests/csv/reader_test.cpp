// The CSV reader on its own: rows split in place and a byte at a time agree for every separator
// over files larger than its buffer, and the separator that a header chooses holds for the rows
// after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "csv/rfc4180.hpp"
#include "platform/file.hpp"

namespace {

// A file of the test's own, removed when the object goes.
class TempFile {
public:
    explicit TempFile(std::string_view bytes)
        : path_(testing::TempDir() + "rollbook-reader-" + std::to_string(::getpid()) + "-" +
                std::to_string(++count_) + ".csv") {
        platform::File file;
        EXPECT_TRUE(file.open(path_.c_str(), platform::File::Mode::readWriteCreate) &&
                    file.truncate(0) && file.write(bytes.data(), bytes.size()) && file.close());
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    static inline int count_ = 0;
    std::string path_;
};

struct ReadRow {
    std::vector<std::string> fields;
    long line;
    bool operator==(const ReadRow&) const = default;
};
void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.line << ":";
    for (const std::string& f : row.fields)
        *os << " [" << f << "]";
}

std::vector<ReadRow> readAll(const TempFile& file, csv::ReaderOptions options,
                             std::vector<char>* separators = nullptr) {
    platform::File in;
    EXPECT_TRUE(in.open(file.path(), platform::File::Mode::read));
    csv::CsvReader reader(in, options);
    std::vector<ReadRow> rows;
    std::vector<std::string_view> fields;
    long line = 0;
    while (reader.next(fields, line)) {
        rows.push_back({std::vector<std::string>(fields.begin(), fields.end()), line});
        if (separators != nullptr) separators->push_back(reader.separator());
    }
    EXPECT_FALSE(reader.failed());
    return rows;
}

// Rows of plain and quoted fields that hold every separator, and line ends of both kinds,
// enough of them that rows cross the reader's buffer.
std::string randomSheet(std::mt19937& random, char separator) {
    const std::string pieces[] = {"a", "12", "", " x ", ",", ";", "\t", "\"q\"\"\"", "\"a\nb\""};
    std::string sheet;
    while (sheet.size() < 300 * 1024) {
        const int fields = 1 + static_cast<int>(random() % 12);
        for (int f = 0; f < fields; ++f) {
            if (f > 0) sheet += separator;
            const std::string& piece = pieces[random() % std::size(pieces)];
            // A separator within an unquoted field splits it, as it should; both ways alike.
            sheet += piece;
        }
        sheet += random() % 2 == 0 ? "\r\n" : "\n";
    }
    return sheet;
}

TEST(CsvReader, InPlaceAndByteAtATimeAgreeForEverySeparator) {
    std::mt19937 random(20270101);
    for (char separator : csv::kSeparators) {
        SCOPED_TRACE(static_cast<int>(separator));
        const TempFile file(randomSheet(random, separator));
        csv::ReaderOptions options;
        options.separator = separator;
        const auto inPlace = readAll(file, options);
        options.inPlace = false;
        EXPECT_EQ(inPlace, readAll(file, options));
        EXPECT_GT(inPlace.size(), 10000U);
    }
}

TEST(CsvReader, TheHeaderChoosesTheSeparatorForTheRowsAfterIt) {
    const TempFile file("\r\n"
                        "Class 5B;term 1\r\n"
                        "\"Name\"; RollNo ;\"x,y\";Age\r\n"
                        "Ann;7;5,5;20\r\n"
                        "Bo,b;8;;21\r\n");
    csv::ReaderOptions options;
    options.separator = csv::kChosenByHeader;
    options.headerKey = "rollno";
    for (bool inPlace : {true, false}) {
        options.inPlace = inPlace;
        std::vector<char> separators;
        const auto rows = readAll(file, options, &separators);
        // Rows before the header are split at commas, and the choice waits for the header.
        EXPECT_EQ(rows, (std::vector<ReadRow>{{{""}, 1},
                                              {{"Class 5B;term 1"}, 2},
                                              {{"Name", " RollNo ", "x,y", "Age"}, 3},
                                              {{"Ann", "7", "5,5", "20"}, 4},
                                              {{"Bo,b", "8", "", "21"}, 5}}));
        EXPECT_EQ(separators, (std::vector<char>{0, 0, ';', ';', ';'}));
    }
}

TEST(CsvReader, AHeaderThatNamesNoKeyLeavesCommas) {
    const TempFile file("a;b\tc,d\r\ne;f\r\n");
    csv::ReaderOptions options;
    options.separator = csv::kChosenByHeader;
    options.headerKey = "rollno";
    EXPECT_EQ(readAll(file, options), (std::vector<ReadRow>{{{"a;b\tc", "d"}, 1}, {{"e;f"}, 2}}));
}

} // namespace

namespace {

// Rows longer than the reader's buffer, in an encoding that it decodes: every byte of the rows
// after them is still decoded, wherever the buffer's end falls.
TEST(CsvReader, RowsLongerThanTheBufferAreDecodedWhole) {
    for (std::size_t length : {65530U, 65531U, 65532U, 65533U, 65534U, 65535U, 65536U, 70000U}) {
        SCOPED_TRACE(length);
        std::string utf16 = "\xff\xfe";
        const std::string text = std::string(length, 'x') + "\nab,c\n";
        for (char c : text) {
            utf16 += c;
            utf16 += '\0';
        }
        const TempFile file(utf16);
        const auto rows = readAll(file, {});
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[0].fields, std::vector<std::string>{std::string(256, 'x')});
        EXPECT_EQ(rows[1], (ReadRow{{"ab", "c"}, 2}));
    }
}

} // namespace
