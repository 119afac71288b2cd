// Every outcome told as it is: the program runs over a file layer whose replies may be lost (a
// call takes effect and still fails, as on a network folder whose server never answers), and
// after each failed step it tells what the files hold: done, unchanged, or not known.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

const store::studentRecord kAnn = makeRecord(7, "Ann", 20, 100, 90, 60);
const store::studentRecord kBob = makeRecord(3, "Bob", 21, 50, 50, 50);
const store::studentRecord kNew = makeRecord(2, "New", 2, 2, 2, 2);

struct OutcomeCase {
    const char* name;
    const char* faults;
    bool dataFile;      // whether ROLLBOOK.DAT holds Ann and Bob first, else it is missing
    std::string input;  // rollbook's whole input; empty for an import of kNew
    std::string told;   // what rollbook shows after its banner and menu, or what
                        // rollbook-csv writes to the standard error
    std::string stored; // ROLLBOOK.DAT afterwards
    int status = 0;     // rollbook-csv's
    std::string password{"abc123"};
};
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class Outcomes : public ProgramTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, AreToldAsTheyAre) {
    const OutcomeCase& c = GetParam();
    if (!faultsInjectable()) GTEST_SKIP() << "needs a native build without the sanitizers";
    if (c.dataFile) dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    Limits faults{.faults = c.faults};
    if (c.input.empty()) {
        dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,New,2,2,2,2\n");
        ToolRun run = runCsv(dir, {"import", "in.csv"}, {}, faults);
        EXPECT_EQ(run.err, c.told);
        EXPECT_EQ(run.status, c.status);
    } else {
        Result r = runPiped(dir, c.input, faults);
        EXPECT_EQ(r.output, banner() + menu() + c.told);
    }
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), c.stored);
    EXPECT_EQ(dir.read("password.txt"), c.password);
    for (const std::string& name : dir.names())
        EXPECT_EQ(name.find(".rollbook-new."), std::string::npos) << name;
}

const std::string kLost = "Software caused connection abort";
const std::string kFolder = "Input/output error";
const std::string kAdd = "1\nabc123\n2 New 2 2 2 2\n8\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    testing::Values(
        // A rename whose reply is lost: the new version is in place, and so it is done.
        OutcomeCase{"deleteRenamed", "rename-lost", true, "2\nabc123\n7\n8\n",
                    kLoginOk + kDeletePrompt + menu(), bytesOf({kBob})},
        OutcomeCase{"modifyRenamed", "rename-lost", true, "3\nabc123\n3\n3 Zed 1 1 1 1\n8\n",
                    kLoginOk + kModifyPrompt + kAddForm.substr(1) + menu(),
                    bytesOf({kAnn, makeRecord(3, "Zed", 1, 1, 1, 1)})},
        OutcomeCase{"passwordRenamed", "rename-lost", true, "7\nabc123\nnew456\nnew456\n8\n",
                    kLoginOk + kNewPasswordPrompt + "******\nre-enter password******" + kChanged +
                        menu(),
                    bytesOf({kAnn, kBob}), 0, "new456"},
        OutcomeCase{"importRenamed", "rename-lost", true, "",
                    "rollbook-csv: 1 record added to ROLLBOOK.DAT\n", bytesOf({kAnn, kBob, kNew})},
        // An add's sync whose reply is lost: cut back, the record is known not to be there.
        OutcomeCase{"addCutBack", "fsync-lost", true, kAdd,
                    kLoginOk + kAddForm + "\ncannot write ROLLBOOK.DAT: " + kLost +
                        "; the record was not added" + menu(),
                    bytesOf({kAnn, kBob})},
        // ... and where it can neither be cut back nor looked at, it may be there.
        OutcomeCase{"addNotKnown", "fsync-lost,truncate-fails,fstat-fails", true, kAdd,
                    kLoginOk + kAddForm + "\ncannot write ROLLBOOK.DAT: " + kLost +
                        "; the record may have been added: look for roll no 2 before adding "
                        "it again" +
                        menu(),
                    bytesOf({kAnn, kBob, kNew})},
        // A folder that cannot be synced after the change: made, but it may not last.
        OutcomeCase{"deleteFolderUnsynced", "folder-sync-eio", true, "2\nabc123\n7\n8\n",
                    kLoginOk + kDeletePrompt + "\nROLLBOOK.DAT is changed, but the folder of " +
                        "ROLLBOOK.DAT could not be synced (" + kFolder +
                        "): it may not survive a power cut" + menu(),
                    bytesOf({kBob})},
        OutcomeCase{"importFolderUnsynced", "folder-sync-eio", true, "",
                    "rollbook-csv: 1 record added to ROLLBOOK.DAT, but the folder of "
                    "ROLLBOOK.DAT could not be synced (" +
                        kFolder + "): it may not survive a power cut\n",
                    bytesOf({kAnn, kBob, kNew}), 1},
        // The add that makes the data file syncs its folder; one that appends has no need.
        OutcomeCase{"addMakesTheFile", "folder-sync-eio", false, kAdd,
                    kLoginOk + kAddForm + "\nthe record is added, but the folder of " +
                        "ROLLBOOK.DAT could not be synced (" + kFolder +
                        "): it may not survive a power cut" + menu(),
                    bytesOf({kNew})},
        OutcomeCase{"addAppends", "folder-sync-eio", true, kAdd,
                    kLoginOk + kAddForm + kAdded + menu(), bytesOf({kAnn, kBob, kNew})}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// A temp.dat that cannot be renamed over is left as it was, never removed first: the delete is
// made, and the notice says temp.dat could not be written.
TEST(ScratchRename, ThatFailsLeavesTheOldTempDatWhole) {
    if (!faultsInjectable()) GTEST_SKIP() << "needs a native build without the sanitizers";
    TempDir dir;
    dir.write("password.txt", "abc123");
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    // A mode of its own, so that it is replaced rather than written over in place.
    dir.write("temp.dat", "an old copy");
    ::chmod(dir.file("temp.dat").c_str(), 0604);
    Result r = runPiped(dir, "2\nabc123\n7\n8\n", Limits{.faults = "scratch-rename-fails"});
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt +
                            "\ncannot write temp.dat: Input/output error; it is only a copy that "
                            "nothing reads: ROLLBOOK.DAT is changed all the same" +
                            menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob}));
    EXPECT_EQ(dir.read("temp.dat"), "an old copy");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "temp.dat"}));
}

// A read that fails in the middle of the data file, past many chunks read on four threads: the
// reports show every record of the chunks before the bad block's in file order and then say so,
// and a delete or a modify changes nothing.
TEST(ReadErrors, InTheMiddleOfTheFileStopThePassThere) {
    if (!faultsInjectable()) GTEST_SKIP() << "needs a native build without the sanitizers";
    TempDir dir;
    dir.write("password.txt", "abc123");
    std::vector<store::studentRecord> recs;
    for (int i = 0; i < 300; ++i)
        recs.push_back(
            makeRecord(i % 3 == 0 ? 5 : i, std::string("R").append(std::to_string(i)), 1, 1, 1, 1));
    const std::string data = bytesOf(recs);
    dir.write("ROLLBOOK.DAT", data);
    // Inside the chunk of seven records that starts at record 147, which is lost whole.
    const long long bad = 150 * static_cast<long long>(store::kRecordSize) + 13;
    Limits failing{.readFailsAt = bad};
    const std::string failure = "cannot read ROLLBOOK.DAT: Input/output error";
    // Every record of roll number 5 before the bad block, in order, and then the failure.
    Result search = runPiped(dir, "5\n5\n8\n", failing);
    std::size_t shown = 0;
    for (std::size_t at = search.output.find("rollno:5\t"); at != std::string::npos;
         at = search.output.find("rollno:5\t", at + 1))
        ++shown;
    EXPECT_EQ(shown, 50U) << search.output; // records 0, 3, ... 144, and record 5 itself
    EXPECT_NE(search.output.find(failure), std::string::npos) << search.output;
    Result listing = runPiped(dir, "6\n8\n", failing);
    EXPECT_NE(listing.output.find("name:R146\t"), std::string::npos);
    EXPECT_EQ(listing.output.find("name:R147\t"), std::string::npos);
    for (int i = 1; i <= 146; ++i)
        ASSERT_LT(listing.output.find("name:R" + std::to_string(i - 1) + "\t"),
                  listing.output.find("name:R" + std::to_string(i) + "\t"));
    EXPECT_NE(listing.output.find(failure), std::string::npos) << listing.output;
    for (const char* change : {"2\nabc123\n5\n8\n", "3\nabc123\n5\n8\n"}) {
        Result r = runPiped(dir, change, failing);
        const std::string told = std::string("\n").append(failure).append(kUnchanged);
        EXPECT_NE(r.output.find(told), std::string::npos) << r.output;
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), data);
    }
}

} // namespace
} // namespace e2e
