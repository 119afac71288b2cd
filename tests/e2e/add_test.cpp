// Adding records, end to end: the form, the stored bytes and the refused values.
#include <filesystem>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using Add = ProgramTest;

TEST_F(Add, FirstAddCreatesExactlyOneFortyByteRecord) {
    Result r = runPiped(dir, "1\nabc123\n7\nAnn\n20\n100\n90\n60\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + kAdded + menu());
    EXPECT_EQ(r.status, 0);
    // Written out by hand: age, rollno, the marks, total 250, "Ann", average 83.0f.
    const std::string expected("\x14\0\0\0\x07\0\0\0\x64\0\0\0\x5a\0\0\0\x3c\0\0\0\xfa\0\0\0"
                               "Ann\0\0\0\0\0\0\0\0\0"
                               "\0\0\xa6\x42",
                               40);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), expected);
}

TEST_F(Add, RecordsWithTheSameRollNumberAreBothKeptInOrder) {
    Result r = runPiped(dir, "1\nabc123\n7 Ann 20 100 90 60\n1\nabc123\n7 Bob 21 -5 0 0\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + kAdded + menu() + kLoginOk +
                            kAddForm + kAdded + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
              bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60), makeRecord(7, "Bob", 21, -5, 0, 0)}));
}

// The field holds 11 bytes of name: "Zoë-Müller" is 10 characters in 12 bytes of UTF-8, and the
// notice says that the limit counts bytes.
TEST_F(Add, AnElevenByteNameIsStoredWholeAndALongerOneAskedAgain) {
    Result r = runPiped(
        dir,
        "1\nabc123\n5\nAbcdefghijkl 99\nZo\xc3\xab-M\xc3\xbcller\nAbcdefghijk\n1\n2\n3\n4\n8\n");
    const std::string refused =
        "a name holds at most 11 bytes (a letter with an accent takes two or more); "
        "please type it again\nenter name\n";
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + "\nenter roll no for record\nenter name\n" +
                            refused + refused +
                            "enter age\nenter maths marks\nenter physics marks\n" +
                            "enter chemistry marks\n" + kAdded + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(5, "Abcdefghijk", 1, 2, 3, 4)}));
}

TEST_F(Add, AnAbandonedFormInAnEmptyFolderLeavesNoFile) {
    Result r = runPiped(dir, "1\nabc123\n7 Ann 20");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"password.txt"}));
}

TEST_F(Add, RefusedNumbersAreAskedAgainAndNeverStored) {
    Result r = runPiped(dir, "1\nabc123\nseven\n7\nAnn\n20x\n20\n100\n90\n60\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + "\nenter roll no for record\n" +
                            kNotANumber + "\nenter roll no for record\nenter name\nenter age\n" +
                            kNotANumber + "enter age\nenter maths marks\nenter physics marks\n" +
                            "enter chemistry marks\n" + kAdded + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60)}));
}

TEST_F(Add, MarksWhoseSumLeavesTheRangeAreAskedAgain) {
    Result r = runPiped(dir, "1\nabc123\n7 Ann 20\n2147483647 1 0\n2147483647 1 -1\n8\n");
    const std::string marks = "enter maths marks\nenter physics marks\nenter chemistry marks\n";
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk +
                            "\nenter roll no for record\nenter name\nenter age\n" + marks +
                            "the three marks must add up to a total from -2147483648 to "
                            "2147483647; please type them again\n" +
                            marks + kAdded + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(7, "Ann", 20, INT32_MAX, 1, -1)}));
}

TEST_F(Add, EndOfInputInTheFormStoresNothing) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)}));
    Result r = runPiped(dir, "1\nabc123\n7 Ann 20 100");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.ends_with("enter physics marks\n" + kInputEnded));
    EXPECT_EQ(r.errors, kInputEndedMessage);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)}));
}

TEST_F(Add, ATrailingPieceIsOverwrittenSoRecordsStayInPlace) {
    std::string old = bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", old + "xyz");
    runPiped(dir, "1\nabc123\n2 New 2 2 2 2\n8\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), old + bytesOf({makeRecord(2, "New", 2, 2, 2, 2)}));
}

TEST_F(Add, AFailedWriteIsNeverShownAsSuccess) {
    std::string old = bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", old);
    Result r = runPiped(dir, "1\nabc123\n2 New 2 2 2 2\n8\n", Limits{.fileSize = 40});
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + "\ncannot write ROLLBOOK.DAT: " +
                            reason("File too large") + "; the record was not added" + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), old);
}

// The entry form refuses a name with a control character, as it refuses an overlong one: a C0
// byte anywhere, and where names are UTF-8 (POSIX) a C1 control or bytes that are no UTF-8, so
// that every name it stores comes back from an export and an import as it went.
TEST_F(Add, ANameThatIsNoPrintableTextIsAskedAgain) {
    struct Case {
        const char* name;
        std::string typed;
        std::string notice;
        bool utf8Only;
    };
    const std::string control = "a name holds no control characters; please type it again\n";
    for (const Case& c :
         {Case{"c0", "A\x1b[2J", control, false}, Case{"c1", "A\xc2\x85Z", control, true},
          Case{"notUtf8", "Ren\xe9",
               "a name is UTF-8 text, which these bytes are not; please "
               "type it again\n",
               true}}) {
        SCOPED_TRACE(c.name);
        if (c.utf8Only && wrapped()) continue; // a console's code page takes every byte
        fs::remove(dir.file("ROLLBOOK.DAT"));
        Result r = runPiped(dir, "1\nabc123\n4 " + c.typed + "\nAnn 20 1 1 1\n8\n");
        EXPECT_EQ(r.output, banner() + menu() + kLoginOk +
                                "\nenter roll no for record\nenter name\n" + c.notice +
                                "enter name\nenter age\nenter maths marks\n" +
                                "enter physics marks\nenter chemistry marks\n" + kAdded + menu());
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(4, "Ann", 20, 1, 1, 1)}));
    }
}

// A piece shorter than a record at the end of the file is no record: the add lands on the
// record boundary over it, and says so.
TEST_F(Add, APieceShorterThanARecordIsDroppedAndTold) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)}) + std::string(17, 'x'));
    Result r = runPiped(dir, "1\nabc123\n2 New 2 2 2 2\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm +
                            "\nROLLBOOK.DAT ended in 17 bytes that are no whole record; they are "
                            "dropped" +
                            kAdded + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
              bytesOf({makeRecord(1, "Old", 1, 1, 1, 1), makeRecord(2, "New", 2, 2, 2, 2)}));
}

} // namespace
} // namespace e2e
