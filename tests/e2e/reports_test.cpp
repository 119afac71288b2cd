// The listing, the search and the marksheet over fixture data files, end to end.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {
namespace {

store::studentRecord noZeroName() {
    store::studentRecord rec = makeRecord(3, "", 17, 1, 2, 3);
    rec.name.fill('Z');
    return rec;
}

class Reports : public testing::Test {
protected:
    void SetUp() override {
        dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60),
                                           makeRecord(2, "Abcdefghijk", 19, -10, 5, 0),
                                           makeRecord(7, "Bob", 21, 1, 2, 4), noZeroName()}) +
                                      "partial");
        before = dir.read("ROLLBOOK.DAT");
    }
    void TearDown() override { EXPECT_EQ(dir.read("ROLLBOOK.DAT"), before); }
    TempDir dir;
    std::string before;
};

TEST_F(Reports, ListingShowsEveryWholeRecordInFileOrder) {
    Result r = runPiped(dir, "6\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kListingHead +
                            "\nrollno:7\tname:Ann\tage:20\ttotal:250\n"
                            "\nrollno:2\tname:Abcdefghijk\tage:19\ttotal:-5\n"
                            "\nrollno:7\tname:Bob\tage:21\ttotal:7\n"
                            "\nrollno:3\tname:ZZZZZZZZZZZZ\tage:17\ttotal:6\n" +
                            kClosing + menu());
}

TEST_F(Reports, SearchShowsEveryMatchUnderItsOwnHeading) {
    Result r = runPiped(dir, "5\n7\n5 3\n8\n");
    const std::string head = kOpening + "\t\t Student Record of 7\n\n" + kClosing;
    EXPECT_EQ(r.output, banner() + menu() + kRollPrompt + head +
                            "rollno:7\tname:Ann\tage:20\ttotal:250\n" + kClosing + head +
                            "rollno:7\tname:Bob\tage:21\ttotal:7\n" + kClosing + menu() +
                            kRollPrompt + kOpening + "\t\t Student Record of 3\n\n" + kClosing +
                            "rollno:3\tname:ZZZZZZZZZZZZ\tage:17\ttotal:6\n" + kClosing + menu());
}

TEST_F(Reports, MarksheetShowsMarksTotalAndTruncatedAverage) {
    Result r = runPiped(dir, "4 7\n4 2\n8\n");
    auto sheet = [](const std::string& roll, const std::string& body) {
        return kOpening + "\t\t Student Marksheet of " + roll + "\n\n" + kClosing + body + kClosing;
    };
    EXPECT_EQ(r.output,
              banner() + menu() + kRollPrompt +
                  sheet("7", "rollno:7\tname:Ann\tmaths:100\tphysics:90\tchemistry:60\t"
                             "total:250\taverage:83.000000\n") +
                  sheet("7", "rollno:7\tname:Bob\tmaths:1\tphysics:2\tchemistry:4\t"
                             "total:7\taverage:2.000000\n") +
                  menu() + kRollPrompt +
                  sheet("2", "rollno:2\tname:Abcdefghijk\tmaths:-10\tphysics:5\tchemistry:0\t"
                             "total:-5\taverage:-1.000000\n") +
                  menu());
}

TEST_F(Reports, UnknownRollNumberIsToldOnceAfterTheWholeFile) {
    Result r = runPiped(dir, "5\n99\n4\n-7\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kRollPrompt + kNoneToShow + menu() + kRollPrompt +
                            kNoneToShow + menu());
}

TEST(ReportsWithoutData, AMissingDataFileReadsAsEmpty) {
    TempDir dir;
    Result r = runPiped(dir, "6\n5\n1\n4\n1\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kListingHead + kClosing + menu() + kRollPrompt +
                            kNoneToShow + menu() + kRollPrompt + kNoneToShow + menu());
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

// A stored name with control bytes (a hand-made file, an import) never writes them to the
// terminal: each shows as '?', every other byte as it is.
TEST(ReportsOfOddNames, ShowEachControlByteOfANameAsAQuestionMark) {
    TempDir dir;
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "A\x1b]0;x\x07Z", 20, 1, 2, 3),
                                       makeRecord(8, "B\x1b[2J\x7f\xc3\xa9", 21, 1, 1, 1)}));
    Result r = runPiped(dir, "6\n4\n8\n8\n"); // the listing, and the marksheet of 8
    const std::string listing = kListingHead + "\nrollno:7\tname:A?]0;x?Z\tage:20\ttotal:6\n" +
                                "\nrollno:8\tname:B?[2J?\xc3\xa9\tage:21\ttotal:3\n" + kClosing;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
    EXPECT_NE(r.output.find(listing), std::string::npos);
    EXPECT_NE(r.output.find("rollno:8\tname:B?[2J?\xc3\xa9\tmaths:1\t"), std::string::npos)
        << r.output;
}

// Where names are UTF-8, a C1 control in its UTF-8 form (CSI, NEL) is a control character too:
// each of its two bytes shows as '?', in the listing's quick way and in the marksheet alike.
TEST(ReportsOfOddNames, ShowAC1ControlAsQuestionMarks) {
    if (wrapped()) GTEST_SKIP() << "a console's code page shows every byte as a character";
    TempDir dir;
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(9,
                                                  "C\xc2\x9b"
                                                  "1m\xc2\x85",
                                                  20, 1, 2, 3),
                                       makeRecord(10, "\xc2\xa0Ok", 21, 1, 1, 1)}));
    Result r = runPiped(dir, "6\n4\n9\n8\n");
    EXPECT_NE(r.output.find(kListingHead + "\nrollno:9\tname:C??1m??\tage:20\ttotal:6\n" +
                            "\nrollno:10\tname:\xc2\xa0Ok\tage:21\ttotal:3\n" + kClosing),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("rollno:9\tname:C??1m??\tmaths:1\t"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\xc2\x9b"), std::string::npos);
}

// A file large enough that the reports read it in many chunks on several threads: every line
// in file order, exact to the byte, the matches of a search in order across chunk edges, and
// a trailing piece left out.
TEST(ReportsOfALargeFile, ShowEveryRecordInFileOrderAcrossChunks) {
    TempDir dir;
    std::vector<store::studentRecord> recs;
    std::string listing = kListingHead;
    std::string found;
    const std::string head = kOpening + "\t\t Student Record of 77\n\n" + kClosing;
    // Some ten megabytes: a pass takes a thread for every hundred or so chunks.
    constexpr int kRecords = 260011;
    for (int i = 0; i < kRecords; ++i) {
        // Every 9973rd record holds the searched number, some at the edges of chunks.
        const bool match =
            i % 9973 == 0 || i == 599 || i == 600 || i == 1199 || i == 1200 || i == kRecords - 1;
        const int roll = match ? 77 : 100000 + i;
        std::string name = i % 7 == 0 ? "Elevenbytes" : std::to_string(i);
        if (i % 5 == 0 && i % 7 != 0) name.push_back('\x1b');
        recs.push_back(makeRecord(roll, name, i % 90, i % 100, 1, -i % 50));
        const store::studentRecord& rec = recs.back();
        std::string shown = name;
        for (char& c : shown)
            if (c == '\x1b') c = '?';
        std::string line = "rollno:";
        line.append(std::to_string(roll)).append("\tname:").append(shown);
        line.append("\tage:").append(std::to_string(rec.age));
        line.append("\ttotal:").append(std::to_string(rec.total)).append("\n");
        listing.append("\n").append(line);
        if (roll == 77) found.append(head).append(line).append(kClosing);
    }
    listing += kClosing;
    dir.write("ROLLBOOK.DAT", bytesOf(recs) + "tail");
    Result r = runPiped(dir, "6\n5\n77\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + listing + menu() + kRollPrompt + found + menu());
}

} // namespace
} // namespace e2e
