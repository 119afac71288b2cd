// Several sessions on one folder at once. Each interleaving is made certain rather than left to
// luck: one session is held inside its form, or at its wait for the lock, while another runs.
// No interleaving may lose a record, undo another session's change or show a success that is
// not stored.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The records of a data file, one 40-byte string each.
std::vector<std::string> recordsOf(const std::string& bytes) {
    std::vector<std::string> recs;
    for (std::size_t at = 0; at + store::kRecordSize <= bytes.size(); at += store::kRecordSize)
        recs.push_back(bytes.substr(at, store::kRecordSize));
    return recs;
}

using Sessions = ProgramTest;

const store::studentRecord kAnn = makeRecord(1, "Ann", 20, 100, 90, 60);
const store::studentRecord kBob = makeRecord(2, "Bob", 21, 50, 50, 50);
const store::studentRecord kCid = makeRecord(3, "Cid", 22, 1, 2, 3);

TEST_F(Sessions, AnAddHeldInItsFormAndOneThatRunsMeanwhileBothStay) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn}));
    Session held(dir, Stdio::pipes);
    ASSERT_TRUE(held.answer(menu(), "1\nabc123\n"));
    ASSERT_TRUE(held.expect(kLoginOk + "\nenter roll no for record\n"));
    Result other = runPiped(dir, "1\nabc123\n2 Bob 21 50 50 50\n8\n");
    EXPECT_TRUE(other.output.ends_with(kAdded + menu()));
    held.typeKeys("3 Cid 22 1 2 3\n8\n");
    Result r = held.finish();
    EXPECT_TRUE(r.output.ends_with("enter chemistry marks\n" + kAdded + menu())) << r.output;
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn, kBob, kCid}));
}

TEST_F(Sessions, AnAddAcrossAnotherSessionsDeleteGoesIntoTheNewFile) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    Session adding(dir, Stdio::pipes);
    ASSERT_TRUE(adding.answer(menu(), "1\nabc123\n"));
    ASSERT_TRUE(adding.expect(kLoginOk + "\nenter roll no for record\n"));
    // The delete replaces the file that the add opened before its form.
    Result del = runPiped(dir, "2\nabc123\n1\n8\n");
    EXPECT_EQ(del.output, banner() + menu() + kLoginOk + kDeletePrompt + menu());
    adding.typeKeys("3 Cid 22 1 2 3\n8\n");
    Result r = adding.finish();
    EXPECT_TRUE(r.output.ends_with(kAdded + menu()));
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob, kCid}));
}

// Every change waits while another session holds the file's change lock, tells why once, and
// then goes on: the lock is the one that sessions of both platforms take.
struct WaitCase {
    const char* name;
    const char* locked; // the file whose lock is held
    std::string input;  // the whole session, typed at once
    std::string waited; // what the session shows when it waits, after its last prompt
    std::string stored; // ROLLBOOK.DAT, or password.txt, afterwards
};
void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionWaits : public ProgramTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(SessionWaits, ForALockThatAnotherSessionHolds) {
    const WaitCase& c = GetParam();
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    HeldLock held(dir, c.locked);
    Session s(dir, Stdio::pipes);
    s.typeKeys(c.input);
    const std::string notice = held.notice(c.locked);
    ASSERT_TRUE(s.expect(c.waited + notice));
    held.release();
    s.typeKeys("8\n");
    EXPECT_EQ(s.finish().status, 0);
    EXPECT_EQ(dir.read(c.locked), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionWaits,
    testing::Values(
        WaitCase{"add", "ROLLBOOK.DAT", "1\nabc123\n3 Cid 22 1 2 3\n", "enter chemistry marks\n",
                 bytesOf({kAnn, kBob, kCid})},
        WaitCase{"delete", "ROLLBOOK.DAT", "2\nabc123\n1\n", kDeletePrompt, bytesOf({kBob})},
        WaitCase{"modify", "ROLLBOOK.DAT", "3\nabc123\n2\n2 Bob 21 1 1 1\n",
                 "enter chemistry marks\n", bytesOf({kAnn, makeRecord(2, "Bob", 21, 1, 1, 1)})},
        WaitCase{"passwordChange", "password.txt", "7\nabc123\nnew456\nnew456\n",
                 "\nre-enter password******", "new456"}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Sessions that reach one data file by two names, through a link of the user's own or a hard
// link in another folder, take one lock: a change through either name waits while one is
// under way through the other, and no lock file is left anywhere.
TEST_F(Sessions, TwoNamesOfOneFileShareOneLock) {
    struct Case {
        const char* name;
        bool hardLink;
        bool heldThroughOther; // the lock held through the other name, the change in `dir`
        std::string input;
        std::string waited;
        std::string stored;
    };
    const std::string add = "1\nabc123\n2 Bob 21 50 50 50\n";
    for (const Case& c : {Case{"linkAdd", false, false, add, kAddForm, bytesOf({kAnn, kBob})},
                          Case{"linkDelete", false, true, "2\nabc123\n1\n", kDeletePrompt, ""},
                          Case{"hardLinkAdd", true, false, add, kAddForm, bytesOf({kAnn, kBob})}}) {
        SCOPED_TRACE(c.name);
        // Windows cannot tell a Unix link's owner under Wine, so it follows none (links_test).
        if (wrapped() && !c.hardLink) continue;
        TempDir other;
        other.write("password.txt", "abc123");
        fs::remove(dir.file("ROLLBOOK.DAT"));
        dir.write("ROLLBOOK.DAT", bytesOf({kAnn}));
        if (c.hardLink)
            fs::create_hard_link(dir.file("ROLLBOOK.DAT"), other.file("ROLLBOOK.DAT"));
        else
            fs::create_symlink(dir.file("ROLLBOOK.DAT"), other.file("ROLLBOOK.DAT"));
        HeldLock held(c.heldThroughOther ? other : dir, "ROLLBOOK.DAT");
        Session s(c.heldThroughOther ? dir : other, Stdio::pipes);
        s.typeKeys(c.input);
        ASSERT_TRUE(s.expect(kLoginOk + c.waited + held.notice()));
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn}));
        held.release();
        s.typeKeys("8\n");
        EXPECT_EQ(s.finish().status, 0);
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), c.stored);
        EXPECT_EQ(other.read("ROLLBOOK.DAT"), c.stored);
        for (const TempDir* d : {&dir, &other})
            for (const std::string& name : d->names())
                EXPECT_EQ(name.find(".lock"), std::string::npos) << name;
    }
}

// A replacement under way whose sibling's lock is held (as a Windows session holds it through
// its rename, after letting go of the old file) is waited for by a change that finds the old
// file's lock free; the sibling of a running change is never removed as stale, while one that
// no change holds is.
TEST_F(Sessions, AReplacementUnderWayIsWaitedForAndItsSiblingKept) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn}));
    const std::string running = "ROLLBOOK.DAT.rollbook-new.Abc123";
    HeldLock held(dir, running);
    Session s(dir, Stdio::pipes);
    s.typeKeys("1\nabc123\n2 Bob 21 50 50 50\n");
    const std::string notice = held.notice();
    ASSERT_TRUE(s.expect(kLoginOk + kAddForm + notice));
    held.release();
    ASSERT_TRUE(s.expect(notice + kAdded + menu()));
    s.typeKeys("8\n");
    EXPECT_EQ(s.finish().status, 0);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn, kBob}));
    // The scratch file's siblings: the one whose lock is held stays, the stale one goes.
    const std::string runningTemp = "temp.dat.rollbook-new.Run123";
    dir.write("temp.dat.rollbook-new.Old123", "stale");
    HeldLock tempHeld(dir, runningTemp);
    Result r = runPiped(dir, "2\nabc123\n1\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob}));
    EXPECT_TRUE(dir.exists(runningTemp));
    EXPECT_FALSE(dir.exists("temp.dat.rollbook-new.Old123"));
    EXPECT_FALSE(dir.exists(running));
}

// A modify asks for its forms without the lock: an add, and another modify of other records,
// run to their end meanwhile without waiting, and every change stays.
TEST_F(Sessions, ChangesWhileAModifysFormIsOpenRunWithoutWaitingAndAllStay) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob, kCid}));
    Session first(dir, Stdio::pipes);
    holdAt(first, "3", kModifyPrompt, "1\n", "enter roll no for record\n");
    Result added = runPiped(dir, "1\nabc123\n4 Dan 23 4 4 4\n8\n");
    EXPECT_EQ(added.output, banner() + menu() + kLoginOk + kAddForm + kAdded + menu());
    Result modified = runPiped(dir, "3\nabc123\n3\n3 Cid 22 30 30 30\n8\n");
    EXPECT_EQ(modified.output.find("another session"), std::string::npos);
    first.typeKeys("1 Ann 20 10 10 10\n8\n");
    Result r = first.finish();
    EXPECT_TRUE(r.output.ends_with("enter chemistry marks\n" + menu())) << r.output;
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
              bytesOf({makeRecord(1, "Ann", 20, 10, 10, 10), kBob,
                       makeRecord(3, "Cid", 22, 30, 30, 30), makeRecord(4, "Dan", 23, 4, 4, 4)}));
}

// A modify whose records another session changed while its forms were typed stores nothing,
// and says so, rather than undo that change.
TEST_F(Sessions, AModifyWhoseRecordsChangedMeanwhileChangesNothing) {
    struct Case {
        const char* name;
        std::string other; // the other session's change of roll number 1
        std::string after; // the data file afterwards
        std::string before = bytesOf({kAnn, kBob});
    };
    const auto newAnn = makeRecord(1, "Ann", 20, 9, 9, 9);
    const auto twin = makeRecord(1, "Twin", 1, 1, 1, 1);
    const auto newCid = makeRecord(3, "Cid", 22, 5, 5, 5);
    for (const Case& c :
         {Case{"deleted", "2\nabc123\n1\n8\n", bytesOf({kBob})},
          Case{"retyped", "3\nabc123\n1\n1 Ann 20 9 9 9\n8\n", bytesOf({newAnn, kBob})},
          Case{"oneMore", "1\nabc123\n1 Twin 1 1 1 1\n8\n", bytesOf({kAnn, kBob, twin})},
          // Two replacements of the file, the first retyping another record to roll number 1,
          // at the same size: a file system that hands a freed inode number out again gives
          // the file its first identity back.
          Case{"anotherRetypedToItAcrossTwoReplacements",
               "3\nabc123\n2\n1 Twin 1 1 1 1\n3\nabc123\n3\n3 Cid 22 5 5 5\n8\n",
               bytesOf({kAnn, twin, newCid}), bytesOf({kAnn, kBob, kCid})}}) {
        SCOPED_TRACE(c.name);
        dir.write("ROLLBOOK.DAT", c.before);
        Session late(dir, Stdio::pipes);
        holdAt(late, "3", kModifyPrompt, "1\n", "enter roll no for record\n");
        EXPECT_EQ(runPiped(dir, c.other).status, 0);
        late.typeKeys("1 Late 1 2 3 4\n8\n");
        Result r = late.finish();
        EXPECT_TRUE(r.output.ends_with("enter chemistry marks\n\nthe records of roll no 1 were "
                                       "changed by another session meanwhile; nothing was "
                                       "changed" +
                                       menu()))
            << r.output;
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), c.after);
    }
}

// Another program writes the data file in place, at its size, while a modify's form is open:
// a change to the form's record is found and nothing is stored; a change to any other record
// stays beside the modify's.
TEST_F(Sessions, AModifyAcrossAWriteInPlaceUndoesNothing) {
    struct Case {
        const char* name;
        std::string written; // what the other program writes over the file
        std::string after;   // the data file afterwards
        bool refused;
    };
    const auto newAnn = makeRecord(1, "Ann", 20, 9, 9, 9);
    const auto newBob = makeRecord(2, "Bob", 21, 7, 7, 7);
    const auto late = makeRecord(1, "Late", 1, 2, 3, 4);
    for (const Case& c :
         {Case{"itsRecord", bytesOf({newAnn, kBob}), bytesOf({newAnn, kBob}), true},
          Case{"another", bytesOf({kAnn, newBob}), bytesOf({late, newBob}), false}}) {
        SCOPED_TRACE(c.name);
        dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
        Session s(dir, Stdio::pipes);
        holdAt(s, "3", kModifyPrompt, "1\n", "enter roll no for record\n");
        dir.write("ROLLBOOK.DAT", c.written);
        s.typeKeys("1 Late 1 2 3 4\n8\n");
        Result r = s.finish();
        EXPECT_EQ(r.output.find("changed by another session meanwhile") != std::string::npos,
                  c.refused)
            << r.output;
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), c.after);
    }
}

// A search waiting at its prompt keeps no file open that a delete must replace (Windows cannot
// replace an open file), and then reads the file as it is when the number is typed.
TEST_F(Sessions, ADeleteWhileAnotherSessionWaitsAtTheSearchPrompt) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    Session searching(dir, Stdio::pipes);
    ASSERT_TRUE(searching.answer(menu(), "5\n"));
    ASSERT_TRUE(searching.expect(kRollPrompt));
    Result del = runPiped(dir, "2\nabc123\n1\n8\n");
    EXPECT_EQ(del.output, banner() + menu() + kLoginOk + kDeletePrompt + menu());
    searching.typeKeys("1\n8\n");
    Result r = searching.finish();
    EXPECT_TRUE(r.output.ends_with("\nEnter the student roll no:\nSorry No Record Found" + menu()));
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob}));
}

TEST_F(Sessions, NoNoticeWhenNothingHasToWait) {
    Result r = runPiped(dir, "1\nabc123\n1 Ann 20 100 90 60\n2\nabc123\n1\n8\n");
    EXPECT_EQ(r.output.find("another session"), std::string::npos);
}

TEST_F(Sessions, ManySessionsAddingAtOnceKeepEveryRecord) {
    constexpr int kCount = 40;
    std::vector<pid_t> pids;
    std::vector<std::string> want;
    for (int i = 0; i < kCount; ++i) {
        pids.push_back(
            startPiped(dir, "1\nabc123\n" + std::to_string(100 + i) + " S 1 2 3 4\n8\n"));
        want.push_back(bytesOf({makeRecord(100 + i, "S", 1, 2, 3, 4)}));
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> got = recordsOf(dir.read("ROLLBOOK.DAT"));
    EXPECT_EQ(dir.read("ROLLBOOK.DAT").size(), kCount * store::kRecordSize);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// Adds, deletes and modifies of distinct roll numbers, all at once: the end state is known
// whatever order they run in.
TEST_F(Sessions, AMixedCrowdOfSessionsReachesTheKnownEndState) {
    std::string data;
    for (int roll = 1; roll <= 20; ++roll)
        data += bytesOf({makeRecord(roll, "Old", roll, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", data);
    std::vector<pid_t> pids;
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i) { // adds of 101..110
        pids.push_back(
            startPiped(dir, "1\nabc123\n" + std::to_string(101 + i) + " New 1 1 1 1\n8\n"));
        want.push_back(bytesOf({makeRecord(101 + i, "New", 1, 1, 1, 1)}));
    }
    for (int roll = 1; roll <= 5; ++roll) // deletes of 1..5
        pids.push_back(startPiped(dir, "2\nabc123\n" + std::to_string(roll) + "\n8\n"));
    for (int roll = 6; roll <= 10; ++roll) // modifies of 6..10 into 206..210
        pids.push_back(startPiped(dir, "3\nabc123\n" + std::to_string(roll) + "\n" +
                                           std::to_string(200 + roll) + " Mod 2 2 2 2\n8\n"));
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int roll = 6; roll <= 10; ++roll)
        want.push_back(bytesOf({makeRecord(200 + roll, "Mod", 2, 2, 2, 2)}));
    for (int roll = 11; roll <= 20; ++roll)
        want.push_back(bytesOf({makeRecord(roll, "Old", roll, 1, 1, 1)}));
    std::vector<std::string> got = recordsOf(dir.read("ROLLBOOK.DAT"));
    // The records that were there keep their order; the added ones follow them in some order.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < 15; ++i)
        EXPECT_EQ(got[i], want[10 + i]) << "record " << i;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "temp.dat"}));
}

// A listing taken while another session deletes record after record shows one whole version
// of the file every time: the records from some roll number up to the last, never a cut or a
// mixed file.
TEST_F(Sessions, ListingsDuringRewritesShowWholeVersions) {
    constexpr int kRecords = 3000;
    constexpr int kDeletes = 40;
    std::string data;
    for (int roll = 1; roll <= kRecords; ++roll)
        data += bytesOf({makeRecord(roll, "R", 1, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", data);
    std::string deletes;
    for (int roll = 1; roll <= kDeletes; ++roll)
        deletes += "2\nabc123\n" + std::to_string(roll) + "\n";
    pid_t deleting = startPiped(dir, deletes + "8\n");
    std::string sixes;
    for (int i = 0; i < 60; ++i)
        sixes += "6\n";
    Result listings = runPiped(dir, sixes + "8\n");
    ::waitpid(deleting, nullptr, 0);
    std::size_t at = 0;
    int seen = 0;
    while ((at = listings.output.find(kListingHead, at)) != std::string::npos) {
        at += kListingHead.size();
        std::size_t end = listings.output.find(kClosing, at);
        ASSERT_NE(end, std::string::npos);
        std::string body = listings.output.substr(at, end - at);
        int first = std::atoi(body.c_str() + std::string_view("\nrollno:").size());
        std::string want;
        for (int roll = first; roll <= kRecords; ++roll)
            want += "\nrollno:" + std::to_string(roll) + "\tname:R\tage:1\ttotal:3\n";
        EXPECT_TRUE(sameBytes(body, want)) << "listing " << seen;
        ++seen;
    }
    EXPECT_EQ(seen, 60);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), data.substr(kDeletes * store::kRecordSize));
}

// A member's hard link of the data file under a sibling's name is no change under way: every
// change goes ahead at once and the planted name goes, so that a delete finds one name. A
// sibling that a killed session left goes with the next change too, an add among them.
TEST_F(Sessions, ASiblingNameGivenToTheDataFileStallsNoChange) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn}));
    fs::create_hard_link(dir.file("ROLLBOOK.DAT"), dir.file("ROLLBOOK.DAT.rollbook-new.AAAAAA"));
    dir.write("ROLLBOOK.DAT.rollbook-new.Stale1", "left by a killed session");
    Result r = runPiped(dir, "1\nabc123\n2 Bob 21 50 50 50\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + kAdded + menu());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt"}));
    fs::create_hard_link(dir.file("ROLLBOOK.DAT"), dir.file("ROLLBOOK.DAT.rollbook-new.BBBBBB"));
    if (wrapped()) {
        // Under Wine a name of a file held open goes only once the file is closed: the first
        // delete still counts two names and says so, and the next one goes ahead.
        r = runPiped(dir, "2\nabc123\n1\n8\n");
        EXPECT_NE(r.output.find("it has 2 names (hard links)"), std::string::npos) << r.output;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt"}));
    }
    r = runPiped(dir, "2\nabc123\n1\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob}));
}

TEST_F(Sessions, TwoPasswordChangesAtOnceLeaveOneWholePassword) {
    pid_t a = startPiped(dir, "7\nabc123\naaaaaa\naaaaaa\n8\n");
    pid_t b = startPiped(dir, "7\nabc123\nbbbbbb\nbbbbbb\n8\n");
    ::waitpid(a, nullptr, 0);
    ::waitpid(b, nullptr, 0);
    std::string now = dir.read("password.txt");
    EXPECT_TRUE(now == "aaaaaa" || now == "bbbbbb") << now;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"password.txt"}));
}

TEST_F(Sessions, ALockIsFreedAtOnceWhenItsHolderIsKilled) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn}));
    HeldLock held(dir, "ROLLBOOK.DAT");
    Session adding(dir, Stdio::pipes);
    ASSERT_TRUE(adding.answer(menu(), "1\nabc123\n2 Bob 21 50 50 50\n"));
    const std::string notice = held.notice();
    ASSERT_TRUE(adding.expect(notice));
    held.release(); // by SIGKILL
    ASSERT_TRUE(adding.expect(notice + kAdded + menu()));
    adding.typeKeys("8\n");
    EXPECT_EQ(adding.finish().status, 0);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn, kBob}));
}

// A login prompt shown before another session changed the password takes only the new one.
TEST_F(Sessions, AfterAnotherSessionsPasswordChangeTheOldOneOpensNothing) {
    Session waiting(dir, Stdio::pipes);
    ASSERT_TRUE(waiting.answer(menu(), "1\n"));
    ASSERT_TRUE(waiting.expect(kPasswordPrompt));
    Result changed = runPiped(dir, "7\nabc123\nnew456\nnew456\n8\n");
    EXPECT_NE(changed.output.find(kChanged), std::string::npos);
    waiting.typeKeys("abc123\nnew456\n5 Eve 1 1 1 1\n8\n");
    Result r = waiting.finish();
    EXPECT_TRUE(r.output.ends_with(kLoginFailed + kLoginOk + kAddForm + kAdded + menu()))
        << r.output;
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(5, "Eve", 1, 1, 1, 1)}));
}

// Two sessions that logged in with one password both change it: the later one finds that the
// password is no longer the one it logged in with, and leaves the earlier change in force.
TEST_F(Sessions, TwoChangesFromOnePasswordNeverUndoEachOther) {
    Session late(dir, Stdio::pipes);
    ASSERT_TRUE(late.answer(menu(), "7\nabc123\n"));
    ASSERT_TRUE(late.expect(kLoginOk + kNewPasswordPrompt));
    Result first = runPiped(dir, "7\nabc123\nfirst1\nfirst1\n8\n");
    EXPECT_NE(first.output.find(kChanged), std::string::npos);
    late.typeKeys("later2\nlater2\n8\n");
    Result r = late.finish();
    EXPECT_TRUE(r.output.ends_with("\nthe password was changed by another session meanwhile; it "
                                   "stays as that session set it" +
                                   menu()))
        << r.output;
    EXPECT_EQ(dir.read("password.txt"), "first1");
}

} // namespace
} // namespace e2e
