// Delete and modify, end to end: what they remove and retype, what they leave in "temp.dat", and
// that no failure on the way changes a stored record.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The prompts of one whole form. Piped input isn't echoed, so nothing stands between them in the
// output; a modify that matches n records shows this text n times.
const std::string kModifyForm = "enter roll no for record\nenter name\nenter age\n"
                                "enter maths marks\nenter physics marks\nenter chemistry marks\n";

// Ann, Cid and Eve share roll number 7, so one delete or modify of 7 has several matches; Bob (3)
// and Dee (9) must come through untouched.
const store::studentRecord kAnn = makeRecord(7, "Ann", 20, 100, 90, 60);
const store::studentRecord kBob = makeRecord(3, "Bob", 21, 50, 50, 50);
const store::studentRecord kCid = makeRecord(7, "Cid", 22, 1, 2, 3);
const store::studentRecord kDee = makeRecord(9, "Dee", 23, 4, 5, 6);
const store::studentRecord kEve = makeRecord(7, "Eve", 24, 7, 8, 9);

using Rewrite = ProgramTest;

TEST_F(Rewrite, DeletingTheOnlyRecordLeavesTwoEmptyFiles) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn}));
    // The session picks 2 for delete, logs in, gives roll number 7, and leaves with 8.
    Result r = runPiped(dir, "2\nabc123\n7\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), "");
    EXPECT_EQ(dir.read("temp.dat"), "");
    // The full list of names also shows that the rewrite left no sibling or lock file behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "temp.dat"}));
}

TEST_F(Rewrite, DeletingRemovesEveryRecordOfTheRollNumberAndKeepsTheOrder) {
    // The matches stand first, in the middle and last, so the two kept records close up from both
    // sides of a gap.
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob, kCid, kDee, kEve}) + "cut");
    ::chmod(dir.file("ROLLBOOK.DAT").c_str(), 0640);
    Result r = runPiped(dir, "2\nabc123\n7\n6\n8\n");
    const std::string listing =
        kListingHead +
        "\nrollno:3\tname:Bob\tage:21\ttotal:150\n\nrollno:9\tname:Dee\tage:23\ttotal:15\n" +
        kClosing;
    // The piece shorter than a record at the end is no record; the rewrite drops it and says so.
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt +
                            "\nROLLBOOK.DAT ended in 3 bytes that are no whole record; they are "
                            "dropped" +
                            menu() + listing + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob, kDee}));
    EXPECT_EQ(dir.read("temp.dat"), bytesOf({kBob, kDee}));
    // Zeroed, so that a failed stat leaves mode 0 and the check below fails rather than reading
    // garbage.
    struct stat st {};
    ::stat(dir.file("ROLLBOOK.DAT").c_str(), &st);
    // The delete puts a new file in place of the old one, so the mode set above survives if it is
    // carried over to the new file. Under Wine the bits are not compared.
    if (!wrapped()) { // the data file keeps its permissions
        EXPECT_EQ(st.st_mode & 0777, 0640U);
    }
}

TEST_F(Rewrite, ModifyRetypesEachMatchInItsPlaceAndTheMarksheetShowsIt) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob, kCid}));
    // Two records match, so two forms are answered in file order. The second gives Cid a new roll
    // number, 8, and negative marks, which are stored as typed. "4 7" then answers the menu and
    // the roll number prompt from one line and finds Ann: 100 + 100 + 50 = 250, and 250 / 3 shows
    // as 83.000000 because the division drops the fraction.
    Result r = runPiped(dir, "3\nabc123\n7\n7 Ann 20 100 100 50\n8 Cyd 30 -1 -1 -2\n4 7\n8\n");
    const auto newAnn = makeRecord(7, "Ann", 20, 100, 100, 50);
    const auto newCid = makeRecord(8, "Cyd", 30, -1, -1, -2);
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kModifyPrompt + kModifyForm + kModifyForm +
                            menu() + kRollPrompt +
                            "\n========================================================\n\n"
                            "\t\t Student Marksheet of 7\n\n"
                            "========================================================\n\n"
                            "rollno:7\tname:Ann\tmaths:100\tphysics:100\tchemistry:50\ttotal:250\t"
                            "average:83.000000\n"
                            "========================================================\n\n" +
                            menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({newAnn, kBob, newCid}));
    EXPECT_EQ(dir.read("temp.dat"), bytesOf({newAnn, kBob, newCid}));
}

// A file that the passes read in many chunks on several threads: a delete leaves out every
// match, at the edges of chunks too, and a modify retypes each in its place, the rest byte for
// byte, with a trailing piece dropped.
TEST_F(Rewrite, DeleteAndModifyOfALargeFileAcrossChunks) {
    auto named = [](std::string prefix, std::size_t i) { return prefix.append(std::to_string(i)); };
    std::vector<store::studentRecord> recs;
    // Some ten megabytes: a pass takes a thread for every hundred or so chunks.
    constexpr int kRecords = 260011;
    for (int i = 0; i < kRecords; ++i) {
        // Nine records match: the six multiples of 49999 from 0 to 249995, the neighbours 1199 and
        // 1200, and the last one. The others get roll numbers from 100001 up, so none of them can
        // be taken for 7 or for the retyped 8.
        const bool match = i % 49999 == 0 || i == 1199 || i == 1200 || i == kRecords - 1;
        recs.push_back(makeRecord(match ? 7 : 100000 + i, named("R", i), i % 90, 1, 2, 3));
    }
    std::vector<store::studentRecord> kept;
    std::vector<store::studentRecord> retyped = recs;
    std::string forms;
    std::string typed;
    // One pass builds both expected files and the typed answers, so the answers come in file
    // order, as the forms do. The index in each name ties a form to its record: record 1199 is
    // answered with "8 New1199 1 1 1 1", and a form applied to the wrong match would show up in
    // the comparison.
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].rollno != 7) {
            kept.push_back(recs[i]);
            continue;
        }
        retyped[i] = makeRecord(8, named("New", i), 1, 1, 1, 1);
        typed.append(named("8 New", i)).append(" 1 1 1 1\n");
        forms += kModifyForm;
    }
    const std::string piece = "cut";
    dir.write("ROLLBOOK.DAT", bytesOf(recs) + piece);
    Result modified = runPiped(dir, "3\nabc123\n7\n" + typed + "8\n");
    EXPECT_TRUE(modified.output.ends_with(kModifyPrompt + forms +
                                          "\nROLLBOOK.DAT ended in 3 bytes that are no whole "
                                          "record; they are dropped" +
                                          menu()));
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf(retyped));
    // The modify left no record with roll number 7, so the original records go back before the
    // delete, this time without the trailing piece.
    dir.write("ROLLBOOK.DAT", bytesOf(recs));
    EXPECT_EQ(runPiped(dir, "2\nabc123\n7\n8\n").status, 0);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf(kept));
    EXPECT_EQ(dir.read("temp.dat"), bytesOf(kept));
}

TEST_F(Rewrite, NoMatchLeavesTheDataFileByteForByteAndACopyInTemp) {
    const std::string data = bytesOf({kAnn, kBob}) + "piece";
    dir.write("ROLLBOOK.DAT", data);
    dir.write("temp.dat", "old scratch content");
    // One session tries both changes, with a login for each. The modify shows no form, since
    // nothing matches 5.
    Result r = runPiped(dir, "2\nabc123\n5\n3\nabc123\n5\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt + kNoneToChange + menu() +
                            kLoginOk + kModifyPrompt + kNoneToChange + menu());
    // With no match the file isn't replaced, so even the five trailing bytes stay and no message
    // about dropping them appears.
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), data);
    // The copy holds whole records alone: the old scratch content and the trailing piece are both
    // gone.
    EXPECT_EQ(dir.read("temp.dat"), bytesOf({kAnn, kBob}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "temp.dat"}));
}

TEST_F(Rewrite, WithoutADataFileTheRollNumberIsAskedAndNotFound) {
    Result r = runPiped(dir, "2\nabc123\n5\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt + kNoneToChange + menu());
    // A delete that finds no data file must not create one.
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
    EXPECT_EQ(dir.read("temp.dat"), "");
}

TEST_F(Rewrite, AReplacementThatCannotBeWrittenChangesNothing) {
    // Records enough for several blocks of writes; the size limit stops the new version
    // part-way.
    std::string data;
    // 5000 records of 40 bytes make 200000 bytes, so the limit below is 100000. Deleting roll
    // number 3 removes 500 records and leaves 180000 bytes to write, which is sure to pass the
    // limit.
    for (int i = 0; i < 5000; ++i)
        data += bytesOf({makeRecord(i % 10, "Many", i, i, 1, 2)});
    dir.write("ROLLBOOK.DAT", data);
    Result r = runPiped(dir, "2\nabc123\n3\n8\n",
                        Limits{.fileSize = static_cast<long long>(data.size()) / 2});
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt +
                            "\ncannot write a new ROLLBOOK.DAT: " + reason("File too large") +
                            "; ROLLBOOK.DAT is unchanged" + menu());
    EXPECT_TRUE(sameBytes(dir.read("ROLLBOOK.DAT"), data));
    // Neither the half-written new version nor a temp.dat stays behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt"}));
}

TEST_F(Rewrite, EndOfInputInsideAModifyAbandonsIt) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob, kCid}));
    // The first form is complete; the second breaks off after the name. That name has no newline
    // but still counts as typed, so the input ends at the age prompt.
    Result r = runPiped(dir, "3\nabc123\n7\n7 Zed 1 1 1 1\n7 Zed");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.ends_with(
        kModifyForm + "enter roll no for record\nenter name\nenter age\n" + kInputEnded));
    EXPECT_EQ(r.errors, kInputEndedMessage);
    // The finished first form isn't stored either: a modify stores all of its forms or none.
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn, kBob, kCid}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt"}));
}

} // namespace
} // namespace e2e
