// Files as their owners keep them: links, permissions, owners, entries that are no plain file,
// the file size limit, and a standard output that cannot be written. Tests that need another
// user run the program as "nobody" and are skipped where the test is not root.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const store::studentRecord kAnn = makeRecord(7, "Ann", 20, 100, 90, 60);
const store::studentRecord kBob = makeRecord(3, "Bob", 21, 50, 50, 50);

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A member who trades the names `name` and `bait` (RENAME_EXCHANGE) without end, as the user
// `uid`, from the moment this returns: the process, which the caller kills, or -1.
pid_t startSwapping(const std::string& name, const std::string& bait, uid_t uid, gid_t gid) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(1);
        (void)!::write(ready[1], "y", 1);
        for (;;)
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, bait.c_str(), RENAME_EXCHANGE);
    }
    char go = 0;
    const bool started = swapper > 0 && ::read(ready[0], &go, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    return started ? swapper : -1;
}

using Files = ProgramTest;

// ---- The scratch file is never written through -------------------------------------------

struct ScratchCase {
    const char* name;
    const char* link;   // what temp.dat is made: "symlink", "dangling", "data" or "hardlink"
    std::string input;  // a delete that matches, one that does not, or one abandoned
    std::string stored; // ROLLBOOK.DAT afterwards
};
void PrintTo(const ScratchCase& c, std::ostream* os) {
    *os << c.name;
}

class ScratchLinks : public Files, public testing::WithParamInterface<ScratchCase> {};

TEST_P(ScratchLinks, AreReplacedAndNeverFollowed) {
    const ScratchCase& c = GetParam();
    std::string link = c.link;
    if (wrapped() && (link == "data" || link == "hardlink"))
        GTEST_SKIP() << "Wine refuses to replace a name of the open data file: the delete is "
                        "refused and nothing changes";
    TempDir outside;
    outside.write("victim", "precious");
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    const std::string temp = dir.file("temp.dat");
    if (link == "symlink") fs::create_symlink(outside.file("victim"), temp);
    if (link == "dangling") fs::create_symlink(outside.file("nothing"), temp);
    if (link == "data") fs::create_symlink("ROLLBOOK.DAT", temp);
    if (link == "hardlink") fs::create_hard_link(dir.file("ROLLBOOK.DAT"), temp);
    runPiped(dir, c.input);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), c.stored);
    EXPECT_EQ(outside.read("victim"), "precious");
    EXPECT_FALSE(outside.exists("nothing"));
    if (c.input.ends_with("8\n")) { // a completed pass leaves a plain scratch file
        EXPECT_TRUE(S_ISREG(statOf(temp).st_mode));
        EXPECT_EQ(dir.read("temp.dat"), c.stored);
    }
}

const std::string kBoth = bytesOf({kAnn, kBob});
INSTANTIATE_TEST_SUITE_P(
    Cases, ScratchLinks,
    testing::Values(ScratchCase{"symlinkOut", "symlink", "2\nabc123\n7\n8\n", bytesOf({kBob})},
                    ScratchCase{"dangling", "dangling", "2\nabc123\n7\n8\n", bytesOf({kBob})},
                    ScratchCase{"toDataFound", "data", "2\nabc123\n7\n8\n", bytesOf({kBob})},
                    ScratchCase{"toDataNotFound", "data", "2\nabc123\n5\n8\n", kBoth},
                    ScratchCase{"toDataAbandoned", "data", "2\nabc123\n", kBoth},
                    ScratchCase{"hardLinkFound", "hardlink", "2\nabc123\n7\n8\n", bytesOf({kBob})},
                    ScratchCase{"hardLinkAbandoned", "hardlink", "2\nabc123\n", kBoth}),
    [](const testing::TestParamInfo<ScratchCase>& info) { return std::string(info.param.name); });

// A data file whose name is a link to temp.dat is temp.dat itself: a delete or modify is
// refused before anything is written, rather than write the scratch copy over the data file.
TEST_F(Files, ADataFileThatIsTheScratchFileIsRefused) {
    if (wrapped()) GTEST_SKIP() << "symbolic links are followed on POSIX";
    dir.write("temp.dat", bytesOf({kAnn, kBob}));
    fs::create_symlink("temp.dat", dir.file("ROLLBOOK.DAT"));
    const std::string refused = "\ncannot write temp.dat: it is another name of the file being "
                                "changed, which it must not be written over" +
                                kUnchanged;
    Result r = runPiped(dir, "2\nabc123\n7\n3\nabc123\n3\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt + refused + menu() + kLoginOk +
                            kModifyPrompt + refused + menu());
    EXPECT_EQ(dir.read("temp.dat"), bytesOf({kAnn, kBob}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "temp.dat"}));
}

// Files the program makes are closed to the machine's other users whatever the umask leaves
// them: the data file, and temp.dat after it; a folder's group shares them.
TEST_F(Files, NewFilesAreClosedToOthers) {
    if (wrapped()) GTEST_SKIP() << "POSIX permission bits";
    const mode_t former = ::umask(0022);
    runPiped(dir, "1\nabc123\n7 Ann 20 100 90 60\n2\nabc123\n9\n8\n");
    ::umask(former);
    EXPECT_EQ(statOf(dir.file("ROLLBOOK.DAT")).st_mode & 0777, 0640U);
    EXPECT_EQ(statOf(dir.file("temp.dat")).st_mode & 0777, 0640U);
}

TEST_F(Files, TheScratchFileGetsNoWiderAccessThanTheDataFile) {
    if (wrapped()) GTEST_SKIP() << "POSIX permission bits";
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    ::chmod(dir.file("ROLLBOOK.DAT").c_str(), 0600);
    ::umask(0022);
    runPiped(dir, "2\nabc123\n7\n8\n");
    EXPECT_EQ(statOf(dir.file("temp.dat")).st_mode & 0777, 0600U);
    EXPECT_EQ(statOf(dir.file("ROLLBOOK.DAT")).st_mode & 0777, 0600U);
}

// An old temp.dat, longer than the new content, is left holding exactly that content whether it
// is written over in place (its mode is the data file's) or replaced (it is wider).
TEST_F(Files, AnOldScratchFileHoldsExactlyTheNewContentAndTheDataFilesMode) {
    if (wrapped()) GTEST_SKIP() << "POSIX permission bits";
    for (unsigned oldMode : {0600U, 0666U}) {
        dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
        ::chmod(dir.file("ROLLBOOK.DAT").c_str(), 0600);
        dir.write("temp.dat", bytesOf({kBob, kBob, kBob, kBob}));
        ::chmod(dir.file("temp.dat").c_str(), oldMode);
        runPiped(dir, "2\nabc123\n7\n8\n");
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob}));
        EXPECT_EQ(dir.read("temp.dat"), bytesOf({kBob})) << std::oct << oldMode;
        EXPECT_EQ(statOf(dir.file("temp.dat")).st_mode & 0777, 0600U) << std::oct << oldMode;
    }
}

// ---- Links to the user's files are followed, and stay ------------------------------------

TEST_F(Files, ALinkedDataFileIsChangedWhereItPointsAndTheLinkStays) {
    if (wrapped()) GTEST_SKIP() << "symbolic links are followed on POSIX";
    fs::create_directory(dir.file("store"));
    dir.write("store/real.dat", bytesOf({kAnn}));
    fs::create_symlink("store/real.dat", dir.file("ROLLBOOK.DAT"));
    runPiped(dir, "1\nabc123\n3 Bob 21 50 50 50\n2\nabc123\n7\n8\n");
    EXPECT_TRUE(fs::is_symlink(dir.file("ROLLBOOK.DAT")));
    EXPECT_EQ(dir.read("store/real.dat"), bytesOf({kBob}));
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "store", "temp.dat"}));
    EXPECT_EQ(fs::directory_iterator(dir.file("store"))->path().filename(), "real.dat");
}

TEST_F(Files, ALinkedPasswordFileIsChangedWhereItPointsAndTheLinkStays) {
    if (wrapped()) GTEST_SKIP() << "symbolic links are followed on POSIX";
    fs::remove(dir.file("password.txt"));
    fs::create_directory(dir.file("keys"));
    dir.write("keys/pw", "abc123");
    fs::create_symlink("keys/pw", dir.file("password.txt"));
    Result r = runPiped(dir, "7\nabc123\nnew456\nnew456\n8\n");
    EXPECT_NE(r.output.find("\npassword successfully changed"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(dir.file("password.txt")));
    EXPECT_EQ(dir.read("keys/pw"), "new456");
}

// ---- What this user may not write is refused, and owners are kept ------------------------

// The user "nobody", for running the program as someone other than the file's owner.
bool nobody(Limits& as) {
    if (::geteuid() != 0) return false;
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) return false;
    as.uid = static_cast<long>(pw->pw_uid);
    as.gid = static_cast<long>(pw->pw_gid);
    return true;
}

class FileAccess : public Files {
protected:
    void SetUp() override {
        if (wrapped() || !nobody(as)) GTEST_SKIP() << "needs root to run as another user";
        ::chmod(dir.path().c_str(), 0777); // a folder that everyone may write to
        ::chmod(dir.file("password.txt").c_str(), 0644);
        // The other user gets a copy of the program in a folder of its own that it may enter,
        // since the build folder may lie where only its owner can reach (a private home).
        ::chmod(bin.path().c_str(), 0755);
        as.program = bin.file("rollbook");
        fs::copy_file(programPath(), as.program);
        fs::permissions(as.program, fs::perms(0755));
        for (const std::string& path : {dir.path(), as.program})
            if (!reachableAs(as, path, X_OK))
                GTEST_SKIP() << "the user nobody cannot reach " << path
                             << ", as a folder on its way is closed to others";
    }
    void own(const std::string& name, const Limits& who, mode_t mode) const {
        ASSERT_EQ(::chown(dir.file(name).c_str(), static_cast<uid_t>(who.uid),
                          static_cast<gid_t>(who.gid)),
                  0);
        ASSERT_EQ(::chmod(dir.file(name).c_str(), mode), 0);
    }
    TempDir bin;
    Limits as;
};

TEST_F(FileAccess, AFileThisUserMayNotWriteIsNotReplaced) {
    struct Case {
        bool othersFile; // root's file in the shared folder, else nobody's own read-only one
    };
    for (Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.othersFile ? "another owner's file" : "a read-only file");
        dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
        if (c.othersFile)
            own("ROLLBOOK.DAT", Limits{.uid = 0, .gid = 0}, 0644);
        else
            own("ROLLBOOK.DAT", as, 0444);
        own("password.txt", as, 0600);
        Result r = runPiped(dir, "2\nabc123\n7\n8\n", as);
        EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt +
                                "\ncannot write ROLLBOOK.DAT: Permission denied" + kUnchanged +
                                menu());
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn, kBob}));
        EXPECT_EQ(statOf(dir.file("ROLLBOOK.DAT")).st_uid, c.othersFile ? 0U : as.uid);
    }
}

TEST_F(FileAccess, AFolderThisUserMayNotWriteTakesNoRecordAndSaysSo) {
    ::chmod(dir.path().c_str(), 0755); // root's, and closed to others
    own("password.txt", as, 0600);
    Result r = runPiped(dir, "1\nabc123\n2 New 2 2 2 2\n8\n", as);
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm +
                            "\ncannot open ROLLBOOK.DAT: Permission denied; no record was added" +
                            menu());
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

TEST_F(FileAccess, APasswordFileThisUserMayNotWriteIsNotReplaced) {
    own("password.txt", Limits{.uid = 0, .gid = 0}, 0644); // root's, readable by all
    Result r = runPiped(dir, "7\nabc123\nnew456\nnew456\n8\n", as);
    EXPECT_NE(r.output.find("\ncannot write password.txt: Permission denied; the old password "
                            "stays in force"),
              std::string::npos);
    EXPECT_EQ(dir.read("password.txt"), "abc123");
}

// Another member of a shared folder swaps the user's files with links to a file of the user's
// elsewhere, over and over, while the user deletes, modifies and changes the password: the file
// that a change replaces is only ever the one it locked and read, so the linked file never
// changes, nor its owner or mode.
TEST_F(FileAccess, ANameSwappedForALinkNeverGetsAnotherFileReplaced) {
    TempDir outside; // the user's own folder, which the other member may not write
    outside.write("secret", "precious");
    ::chmod(outside.file("secret").c_str(), 0600);
    struct Case {
        const char* name;
        const char* swapped;
        std::string input;
    };
    for (const Case& c : {Case{"delete", "ROLLBOOK.DAT", "2\nabc123\n7\n8\n"},
                          Case{"modify", "ROLLBOOK.DAT", "3\nabc123\n7\n7 Zed 1 1 1 1\n8\n"},
                          Case{"password", "password.txt", "7\nabc123\nnew456\nnew456\n8\n"}}) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 30; ++round) {
            for (const char* name : {"ROLLBOOK.DAT", "password.txt", "bait"})
                fs::remove(dir.file(name));
            dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
            dir.write("password.txt", "abc123");
            fs::create_symlink(outside.file("secret"), dir.file("bait"));
            const pid_t swapper =
                startSwapping(dir.file(c.swapped), dir.file("bait"), static_cast<uid_t>(as.uid),
                              static_cast<gid_t>(as.gid));
            ASSERT_GT(swapper, 0);
            Session s(dir, Stdio::pipes); // its end of input ends any login that fails
            s.typeKeys(c.input);
            s.closeInput();
            s.finish();
            ::kill(swapper, SIGKILL);
            ::waitpid(swapper, nullptr, 0);
            ASSERT_EQ(outside.read("secret"), "precious") << "round " << round;
            struct stat st = statOf(outside.file("secret"));
            ASSERT_EQ(st.st_mode & 07777, 0600U);
            ASSERT_EQ(st.st_uid, 0U);
        }
    }
}

// ---- A link that another member planted is never followed --------------------------------

// Another member of the shared folder (a user of the test's own) puts a link of theirs in place
// of the user's files, to a file in the user's private folder, or to a name there that no file
// has: every operation refuses, naming the link and its owner, and reads, writes and makes
// nothing through it. A link of the folder's owner is followed, as that owner could put any
// file there anyway.
TEST_F(FileAccess, ALinkAnotherMemberPlantedIsNeverFollowed) {
    constexpr uid_t kMember = 4242;
    TempDir home; // the user's own, closed to others
    ASSERT_EQ(::chown(home.path().c_str(), static_cast<uid_t>(as.uid), static_cast<gid_t>(as.gid)),
              0);
    ::chmod(home.path().c_str(), 0700);
    const std::string secret = bytesOf({kAnn}) + "the user's own bytes";
    home.write("private", secret);
    ASSERT_EQ(::chown(home.file("private").c_str(), static_cast<uid_t>(as.uid),
                      static_cast<gid_t>(as.gid)),
              0);
    ::chmod(home.file("private").c_str(), 0600);
    bin.write("rollbook-csv", TempDir::readPath(csvPath()));
    ::chmod(bin.file("rollbook-csv").c_str(), 0755);
    const std::string refused = "the symbolic link ROLLBOOK.DAT belongs to uid 4242, who is "
                                "neither you, root nor the owner of its folder, so it is not "
                                "followed";
    struct Case {
        const char* name;
        const char* target; // in the user's folder
        std::string input;  // for rollbook; "csv" runs an import instead
        std::string shown;  // what the output holds
    };
    const std::vector<Case> cases = {
        {"add", "private", "1\nabc123\n2 New 2 2 2 2\n8\n",
         kAddForm + "\ncannot open ROLLBOOK.DAT: " + refused + "; no record was added" + menu()},
        {"addToNothing", "nothing", "1\nabc123\n2 New 2 2 2 2\n8\n",
         kAddForm + "\ncannot open ROLLBOOK.DAT: " + refused + "; no record was added" + menu()},
        {"deleteNoneFound", "private", "2\nabc123\n99\n8\n",
         kDeletePrompt + "\ncannot read ROLLBOOK.DAT: " + refused + kUnchanged + menu()},
        {"modify", "private", "3\nabc123\n7\n8\n",
         kModifyPrompt + "\ncannot read ROLLBOOK.DAT: " + refused + kUnchanged + menu()},
        {"search", "private", "5\n7\n8\n", "\ncannot read ROLLBOOK.DAT: " + refused},
        {"import", "private", "csv",
         "rollbook-csv: cannot open ROLLBOOK.DAT: " + refused +
             "\nrollbook-csv: nothing was added\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.file("ROLLBOOK.DAT"));
        fs::create_symlink(home.file(c.target), dir.file("ROLLBOOK.DAT"));
        ASSERT_EQ(::lchown(dir.file("ROLLBOOK.DAT").c_str(), kMember, kMember), 0);
        own("password.txt", as, 0600);
        if (c.input == "csv") {
            dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Bob,2,2,2,2\n");
            Limits csvAs = as;
            csvAs.program = bin.file("rollbook-csv");
            ToolRun run = runCsv(dir, {"import", "in.csv"}, {}, csvAs);
            EXPECT_EQ(run.err, c.shown);
            EXPECT_EQ(run.status, 1);
            fs::remove(dir.file("in.csv"));
        } else {
            Result r = runPiped(dir, c.input, as);
            EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
        }
        EXPECT_EQ(home.read("private"), secret);
        EXPECT_EQ(statOf(home.file("private")).st_mode & 07777, 0600U);
        EXPECT_FALSE(home.exists("nothing"));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt"}));
    }
    // The folder's owner's link is followed.
    ASSERT_EQ(::chown(dir.path().c_str(), kMember, kMember), 0);
    fs::remove(dir.file("ROLLBOOK.DAT"));
    home.write("records", bytesOf({kAnn}));
    ASSERT_EQ(::chown(home.file("records").c_str(), static_cast<uid_t>(as.uid),
                      static_cast<gid_t>(as.gid)),
              0);
    fs::create_symlink(home.file("records"), dir.file("ROLLBOOK.DAT"));
    ASSERT_EQ(::lchown(dir.file("ROLLBOOK.DAT").c_str(), kMember, kMember), 0);
    Result r = runPiped(dir, "1\nabc123\n3 Bob 21 50 50 50\n8\n", as);
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + kAdded + menu());
    EXPECT_EQ(home.read("records"), bytesOf({kAnn, kBob}));
}

// A password file that another member replaced by a link of theirs is not read: no login
// goes through on what that link leads to.
TEST_F(FileAccess, APlantedPasswordLinkOpensNothing) {
    TempDir keys;
    keys.write("pw", "abc123");
    ::chmod(keys.path().c_str(), 0755);
    ::chmod(keys.file("pw").c_str(), 0644);
    fs::remove(dir.file("password.txt"));
    fs::create_symlink(keys.file("pw"), dir.file("password.txt"));
    ASSERT_EQ(::lchown(dir.file("password.txt").c_str(), 4242, 4242), 0);
    Result r = runPiped(dir, "1\nabc123\n", as);
    EXPECT_NE(r.output.find("\ncannot read password.txt: the symbolic link password.txt belongs "
                            "to uid 4242, who is neither you, root nor the owner of its folder, "
                            "so it is not followed"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(kLoginOk), std::string::npos);
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

// ---- Every link on the way is checked by the same rule ----------------------------------

constexpr uid_t kMember = 4242; // another member of the shared folder, a user of the test's own

void ownPath(const std::string& path, uid_t uid, gid_t gid, mode_t mode = 0) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    if (mode != 0) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
}

std::string untrusted(const std::string& link) {
    return "the symbolic link " + link +
           " belongs to uid 4242, who is neither you, root nor the owner of its folder, so it "
           "is not followed";
}

// The user's records lie in real/, another member's file in bait/ (open to all, and hers):
// a path given to rollbook-csv that leads along a link is followed where the link is the
// user's, root's or its folder's owner's, and refused, naming the link, where it is the
// member's, wherever on the way it stands; the member's file is never read nor written.
TEST_F(FileAccess, EveryLinkOnTheWayIsFollowedOnlyByTheOwnerRule) {
    const auto uid = static_cast<uid_t>(as.uid);
    const auto gid = static_cast<gid_t>(as.gid);
    bin.write("rollbook-csv", TempDir::readPath(csvPath()));
    ::chmod(bin.file("rollbook-csv").c_str(), 0755);
    Limits csvAs = as;
    csvAs.program = bin.file("rollbook-csv");
    fs::create_directory(dir.file("real"));
    ownPath(dir.file("real"), uid, gid, 0755);
    fs::create_directory(dir.file("bait"));
    ownPath(dir.file("bait"), kMember, kMember, 0777);
    dir.write("bait/ROLLBOOK.DAT", bytesOf({kBob}));
    ownPath(dir.file("bait/ROLLBOOK.DAT"), kMember, kMember, 0666);
    // The member's own folder, with a link of root's, of the user's and of hers.
    fs::create_directory(dir.file("m"));
    ownPath(dir.file("m"), kMember, kMember, 0777);
    for (auto [name, owner] : {std::pair{"m/root", 0U}, {"m/mine", uid}, {"m/hers", kMember}}) {
        fs::create_symlink("../real", dir.file(name));
        ownPath(dir.file(name), owner, owner);
    }
    // The member's links in the shared folder, which is root's.
    fs::create_symlink("bait", dir.file("class"));
    ownPath(dir.file("class"), kMember, kMember);
    // The user's own link, to the data file by an absolute path along the member's link.
    fs::create_symlink(dir.file("class/ROLLBOOK.DAT"), dir.file("via"));
    ownPath(dir.file("via"), uid, gid);
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Cy,2,2,2,2\n");
    ::chmod(dir.file("in.csv").c_str(), 0644);
    const std::string header = "rollno,name,age,maths,physics,chemistry,total,average\r\n";
    const std::string ann = header + "7,Ann,20,100,90,60,250,83.000000\r\n";
    const auto cy = makeRecord(2, "Cy", 2, 2, 2, 2);
    struct Case {
        const char* name;
        bool import; // else an export
        std::string path;
        int status;
        std::string err; // the standard error, all of it
        std::string out;
        std::string stored; // real/ROLLBOOK.DAT afterwards
    };
    const std::string absolute = dir.file("class/ROLLBOOK.DAT");
    const std::vector<Case> cases = {
        {"a member's link in place of a folder", false, "class/ROLLBOOK.DAT", 1,
         "rollbook-csv: cannot read class/ROLLBOOK.DAT: " + untrusted("class") + "\n", "",
         bytesOf({kAnn})},
        {"an import along it", true, "class/ROLLBOOK.DAT", 1,
         "rollbook-csv: cannot create a scratch file beside class/ROLLBOOK.DAT: " +
             untrusted("class") + "\n",
         "", bytesOf({kAnn})},
        {"on an absolute path", false, absolute, 1,
         "rollbook-csv: cannot read " + absolute + ": " + untrusted(dir.file("class")) + "\n", "",
         bytesOf({kAnn})},
        {"on the way that the user's own link leads", false, "via", 1,
         "rollbook-csv: cannot read via: " + untrusted(dir.file("class")) + "\n", "",
         bytesOf({kAnn})},
        {"root's link", false, "m/root/ROLLBOOK.DAT", 0, "", ann, bytesOf({kAnn})},
        {"the folder owner's link", false, "m/hers/ROLLBOOK.DAT", 0, "", ann, bytesOf({kAnn})},
        {"the user's own link, imported through", true, "m/mine/ROLLBOOK.DAT", 0,
         "rollbook-csv: 1 record added to m/mine/ROLLBOOK.DAT\n", "", bytesOf({kAnn, cy})},
        // ".." goes up from where the link led, as the system goes.
        {"dots and doubled slashes", false, "m//hers/../real/./ROLLBOOK.DAT", 0, "", ann,
         bytesOf({kAnn})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("real/ROLLBOOK.DAT", bytesOf({kAnn}));
        ownPath(dir.file("real/ROLLBOOK.DAT"), uid, gid, 0600);
        ToolRun run = c.import ? runCsv(dir, {"import", "in.csv", c.path}, {}, csvAs)
                               : runCsv(dir, {"export", c.path}, {}, csvAs);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(dir.read("real/ROLLBOOK.DAT"), c.stored);
        EXPECT_EQ(dir.read("bait/ROLLBOOK.DAT"), bytesOf({kBob}));
        EXPECT_EQ(fs::directory_iterator(dir.file("bait"))->path().filename(), "ROLLBOOK.DAT");
    }
}

// The user's own link ROLLBOOK.DAT -> vd/ROLLBOOK.DAT, whose folder another member moved aside
// and put a link of hers in its place: no listing shows her records and no add lands in them.
TEST_F(FileAccess, AFolderOfTheUsersLinkSwappedForAMembersLinkIsRefused) {
    const auto uid = static_cast<uid_t>(as.uid);
    const auto gid = static_cast<gid_t>(as.gid);
    fs::create_directory(dir.file("vd.old"));
    ownPath(dir.file("vd.old"), uid, gid, 0700);
    dir.write("vd.old/ROLLBOOK.DAT", bytesOf({kAnn}));
    ownPath(dir.file("vd.old/ROLLBOOK.DAT"), uid, gid, 0600);
    fs::create_directory(dir.file("o2"));
    ownPath(dir.file("o2"), kMember, kMember, 0777);
    dir.write("o2/ROLLBOOK.DAT", bytesOf({kBob}));
    ownPath(dir.file("o2/ROLLBOOK.DAT"), kMember, kMember, 0666);
    fs::create_symlink("o2", dir.file("vd"));
    ownPath(dir.file("vd"), kMember, kMember);
    fs::create_symlink("vd/ROLLBOOK.DAT", dir.file("ROLLBOOK.DAT"));
    ownPath(dir.file("ROLLBOOK.DAT"), uid, gid);
    own("password.txt", as, 0600);
    Result r = runPiped(dir, "6\n1\nabc123\n2 New 2 2 2 2\n8\n", as);
    EXPECT_EQ(r.output, banner() + menu() + "\ncannot read ROLLBOOK.DAT: " + untrusted("vd") +
                            menu() + kLoginOk + kAddForm + "\ncannot open ROLLBOOK.DAT: " +
                            untrusted("vd") + "; no record was added" + menu());
    EXPECT_EQ(dir.read("o2/ROLLBOOK.DAT"), bytesOf({kBob}));
    EXPECT_EQ(dir.read("vd.old/ROLLBOOK.DAT"), bytesOf({kAnn}));
}

// Another member swaps the user's link with a link of hers, over and over, by exchanging the
// two names in one step: each listing shows the user's records or refuses her link, as the link
// whose owner is checked is the one whose text is read; none ever shows her file.
TEST_F(FileAccess, ExchangedLinksNeverShowAMembersFile) {
    const auto uid = static_cast<uid_t>(as.uid);
    const auto gid = static_cast<gid_t>(as.gid);
    dir.write("real.dat", bytesOf({kAnn}));
    ownPath(dir.file("real.dat"), uid, gid, 0600);
    dir.write("hers.dat", bytesOf({kBob}));
    ownPath(dir.file("hers.dat"), kMember, kMember, 0644);
    fs::create_symlink("real.dat", dir.file("ROLLBOOK.DAT"));
    ownPath(dir.file("ROLLBOOK.DAT"), uid, gid);
    fs::create_symlink("hers.dat", dir.file("bait"));
    ownPath(dir.file("bait"), kMember, kMember);
    const pid_t swapper =
        startSwapping(dir.file("ROLLBOOK.DAT"), dir.file("bait"), kMember, kMember);
    ASSERT_GT(swapper, 0);
    const std::string refused = "\ncannot read ROLLBOOK.DAT: " + untrusted("ROLLBOOK.DAT");
    for (int round = 0; round < 25; ++round) {
        Result r = runPiped(dir, "6\n8\n", as);
        EXPECT_EQ(r.output.find("Bob"), std::string::npos) << "round " << round << r.output;
        EXPECT_TRUE(r.output.find("Ann") != std::string::npos ||
                    r.output.find(refused) != std::string::npos)
            << "round " << round << r.output;
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(dir.read("hers.dat"), bytesOf({kBob}));
    EXPECT_EQ(dir.read("real.dat"), bytesOf({kAnn}));
}

// ---- Another user's file in a sticky folder that every user may write ------------------

std::string foreignFile(std::string_view name) {
    return "the file " + std::string(name) +
           " belongs to uid 4242, who is neither you, root nor the owner of its folder, and "
           "every user may write that folder: it is not written, as its owner could read and "
           "change all you put in it; have them or the folder's owner remove it, or keep your "
           "files in a folder of your own";
}

// A member made the data file first, open to all, in a folder like /tmp: every change refuses
// to write it, naming it and its owner, and nothing lands in it, while reading it stays
// allowed. Root's file there, and the folder owner's, take an add as ever.
TEST_F(FileAccess, AnotherUsersDataFileInAStickyFolderIsReadButNeverWritten) {
    ::chmod(dir.path().c_str(), 01777);
    bin.write("rollbook-csv", TempDir::readPath(csvPath()));
    ::chmod(bin.file("rollbook-csv").c_str(), 0755);
    Limits csvAs = as;
    csvAs.program = bin.file("rollbook-csv");
    const auto added = makeRecord(2, "New", 2, 2, 2, 2);
    const std::string refused = foreignFile("ROLLBOOK.DAT");
    const std::string add = "1\nabc123\n2 New 2 2 2 2\n8\n";
    struct Case {
        const char* name;
        uid_t owner;       // of ROLLBOOK.DAT
        uid_t folder;      // the folder's owner
        std::string input; // for rollbook; "import" or "export" runs rollbook-csv instead
        std::string shown; // rollbook's output after the banner and the menu (none: a listing
                           // of the records), or rollbook-csv's standard error
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"add", kMember, 0, add,
         kLoginOk + kAddForm + "\ncannot open ROLLBOOK.DAT: " + refused + "; no record was added" +
             menu(),
         bytesOf({kAnn})},
        {"delete", kMember, 0, "2\nabc123\n7\n8\n",
         kLoginOk + kDeletePrompt + "\ncannot write ROLLBOOK.DAT: " + refused + kUnchanged + menu(),
         bytesOf({kAnn})},
        {"modify", kMember, 0, "3\nabc123\n7\n8\n",
         kLoginOk + kModifyPrompt + "\ncannot write ROLLBOOK.DAT: " + refused + kUnchanged + menu(),
         bytesOf({kAnn})},
        {"import", kMember, 0, "import",
         "rollbook-csv: cannot open ROLLBOOK.DAT: " + refused +
             "\nrollbook-csv: nothing was added\n",
         bytesOf({kAnn})},
        {"export", kMember, 0, "export", "", bytesOf({kAnn})},
        {"listing", kMember, 0, "6\n8\n", "", bytesOf({kAnn})},
        {"root's file", 0, 0, add, kLoginOk + kAddForm + kAdded + menu(), bytesOf({kAnn, added})},
        {"the folder owner's file", kMember, kMember, add, kLoginOk + kAddForm + kAdded + menu(),
         bytesOf({kAnn, added})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(dir.path().c_str(), c.folder, c.folder), 0);
        ::chmod(dir.path().c_str(), 01777);
        dir.write("ROLLBOOK.DAT", bytesOf({kAnn}));
        own("ROLLBOOK.DAT", Limits{.uid = c.owner, .gid = c.owner}, 0666);
        own("password.txt", Limits{.uid = 0, .gid = 0}, 0644);
        if (c.input == "import" || c.input == "export") {
            dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,New,2,2,2,2\n");
            ToolRun run = c.input == "import" ? runCsv(dir, {"import", "in.csv"}, {}, csvAs)
                                              : runCsv(dir, {"export"}, {}, csvAs);
            fs::remove(dir.file("in.csv"));
            EXPECT_EQ(run.err, c.shown);
            EXPECT_EQ(run.status, c.shown.empty() ? 0 : 1);
            EXPECT_EQ(run.out.find("\r\n7,Ann,") != std::string::npos, c.input == "export");
        } else {
            Result r = runPiped(dir, c.input, as);
            if (c.shown.empty()) {
                EXPECT_NE(r.output.find(kListingHead), std::string::npos) << r.output;
                EXPECT_NE(r.output.find("Ann"), std::string::npos) << r.output;
                EXPECT_EQ(r.output.find("cannot"), std::string::npos) << r.output;
            } else {
                EXPECT_EQ(r.output, banner() + menu() + c.shown);
            }
        }
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), c.stored);
        EXPECT_EQ(statOf(dir.file("ROLLBOOK.DAT")).st_uid, c.owner);
        EXPECT_EQ(statOf(dir.file("ROLLBOOK.DAT")).st_mode & 07777, 0666U);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt"}));
    }
}

// The password file likewise: the login reads it, and a change of the password refuses to
// write it.
TEST_F(FileAccess, AnotherUsersPasswordFileInAStickyFolderIsNeverWritten) {
    ::chmod(dir.path().c_str(), 01777);
    own("password.txt", Limits{.uid = kMember, .gid = kMember}, 0666);
    Result r = runPiped(dir, "7\nabc123\nnew456\nnew456\n8\n", as);
    EXPECT_NE(r.output.find(kLoginOk), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\ncannot write password.txt: " + foreignFile("password.txt") +
                            "; the old password stays in force"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(dir.read("password.txt"), "abc123");
    EXPECT_EQ(statOf(dir.file("password.txt")).st_uid, kMember);
}

TEST_F(FileAccess, ARewriteByAnotherUserKeepsOwnerGroupAndMode) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    own("ROLLBOOK.DAT", as, 0640);
    own("password.txt", as, 0600);
    runPiped(dir, "2\nabc123\n7\n7\nabc123\nnew456\nnew456\n8\n"); // as root
    for (const char* name : {"ROLLBOOK.DAT", "temp.dat", "password.txt"}) {
        SCOPED_TRACE(name);
        struct stat st = statOf(dir.file(name));
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(as.uid));
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(as.gid));
        EXPECT_EQ(st.st_mode & 0777, std::string(name) == "password.txt" ? 0600U : 0640U);
    }
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kBob}));
    EXPECT_EQ(dir.read("password.txt"), "new456");
}

// A group folder (setgid, for its group to write) with the group's password file: one member's
// password change leaves the file the group's, with the old bits for its owner and group and
// none for others, so that the next member still logs in, and changes it in turn.
TEST_F(FileAccess, APasswordChangeInAGroupFolderKeepsTheFileTheGroups) {
    constexpr long kGroup = 4300;
    Limits member = as; // nobody, in the group
    member.gid = kGroup;
    Limits next = member; // another member
    next.uid = 4301;
    ASSERT_EQ(::chown(dir.path().c_str(), 0, static_cast<gid_t>(kGroup)), 0);
    ::chmod(dir.path().c_str(), 02770);
    const std::string changed = "\nenter new passowrd with 6 character******"
                                "\nre-enter password******" +
                                kChanged;
    for (mode_t oldMode : {0660U, 0664U}) {
        SCOPED_TRACE(oldMode);
        dir.write("password.txt", "abc123");
        own("password.txt", Limits{.uid = 0, .gid = kGroup}, oldMode);
        for (const auto& [who, input] : {std::pair{member, "7\nabc123\nnew456\nnew456\n8\n"},
                                         std::pair{next, "7\nnew456\nabc123\nabc123\n8\n"}}) {
            Result r = runPiped(dir, input, who);
            EXPECT_EQ(r.output, banner() + menu() + kLoginOk + changed + menu());
            struct stat st = statOf(dir.file("password.txt"));
            EXPECT_EQ(st.st_uid, static_cast<uid_t>(who.uid));
            EXPECT_EQ(st.st_gid, static_cast<gid_t>(kGroup));
            EXPECT_EQ(st.st_mode & 07777, 0660U);
        }
        EXPECT_EQ(dir.read("password.txt"), "abc123");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"password.txt"}));
    }
}

// ---- temp.dat, a copy that nothing reads, holds no change back ---------------------------

// What stands at temp.dat where the user may not replace it: a folder of that name (any user
// can make one where they may write), or another user's file in a sticky folder, which the
// user may neither remove nor rename over. Each delete and modify is made all the same, and
// the reason told after its outcome; temp.dat stays as it was, and no sibling is left.
struct VetoCase {
    const char* name;
    bool othersFile;    // root's temp.dat in a sticky folder, the program run as nobody
    std::string input;  // the operation after the login
    std::string shown;  // what it shows between the login and the menu
    std::string stored; // ROLLBOOK.DAT afterwards
};
void PrintTo(const VetoCase& c, std::ostream* os) {
    *os << c.name;
}

class ScratchVeto : public FileAccess, public testing::WithParamInterface<VetoCase> {
protected:
    void SetUp() override {
        if (GetParam().othersFile) FileAccess::SetUp(); // runs as another user, or is skipped
    }
};

TEST_P(ScratchVeto, KeepsNoChangeFromBeingMade) {
    const VetoCase& c = GetParam();
    if (c.othersFile && wrapped()) GTEST_SKIP() << "POSIX owners";
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    Limits limits;
    if (c.othersFile) {
        ::chmod(dir.path().c_str(), 01777);
        own("ROLLBOOK.DAT", as, 0600);
        own("password.txt", as, 0600);
        dir.write("temp.dat", "root's");
        own("temp.dat", Limits{.uid = 0, .gid = 0}, 0644);
        limits = as;
    } else {
        fs::create_directory(dir.file("temp.dat"));
    }
    Result r = runPiped(dir, c.input + "8\n", limits);
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + c.shown + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), c.stored);
    if (c.othersFile) {
        EXPECT_EQ(dir.read("temp.dat"), "root's");
        EXPECT_EQ(statOf(dir.file("temp.dat")).st_uid, 0U);
    } else {
        EXPECT_TRUE(fs::is_directory(dir.file("temp.dat")));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "temp.dat"}));
}

const std::string kRetyped = "enter roll no for record\nenter name\nenter age\n"
                             "enter maths marks\nenter physics marks\nenter chemistry marks\n";
const store::studentRecord kBobRetyped = makeRecord(3, "Bob", 21, 50, 50, 51);
std::string vetoed(const std::string& why, bool changed) {
    return "\ncannot write temp.dat: " + why + "; it is only a copy that nothing reads" +
           (changed ? ": ROLLBOOK.DAT is changed all the same" : "");
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ScratchVeto,
    testing::Values(
        VetoCase{"folderDelete", false, "2\nabc123\n7\n",
                 kDeletePrompt + vetoed(reason("Is a directory"), true), bytesOf({kBob})},
        VetoCase{"folderModify", false, "3\nabc123\n3\n3 Bob 21 50 50 51\n",
                 kModifyPrompt + kRetyped + vetoed(reason("Is a directory"), true),
                 bytesOf({kAnn, kBobRetyped})},
        VetoCase{"folderNotFound", false, "2\nabc123\n5\n",
                 kDeletePrompt + kNoneToChange + vetoed(reason("Is a directory"), false),
                 bytesOf({kAnn, kBob})},
        VetoCase{"othersFileDelete", true, "2\nabc123\n7\n",
                 kDeletePrompt + vetoed("Operation not permitted", true), bytesOf({kBob})},
        VetoCase{"othersFileModify", true, "3\nabc123\n3\n3 Bob 21 50 50 51\n",
                 kModifyPrompt + kRetyped + vetoed("Operation not permitted", true),
                 bytesOf({kAnn, kBobRetyped})}),
    [](const testing::TestParamInfo<VetoCase>& info) { return std::string(info.param.name); });

TEST_F(Files, AHardLinkedDataFileIsNotSplit) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    fs::create_hard_link(dir.file("ROLLBOOK.DAT"), dir.file("copy.dat"));
    Result r = runPiped(dir, "2\nabc123\n7\n1\nabc123\n1 New 1 1 1 1\n8\n");
    const auto added = makeRecord(1, "New", 1, 1, 1, 1);
    EXPECT_EQ(r.output,
              banner() + menu() + kLoginOk + kDeletePrompt +
                  "\ncannot write a new ROLLBOOK.DAT: it has 2 names (hard links), "
                  "which replacing it would split: adds still go into it, and a delete "
                  "or modify does once its other names are removed, or once this name "
                  "has a copy of its own (copy it to a new file and rename that over it)" +
                  kUnchanged + menu() + kLoginOk + kAddForm + kAdded + menu());
    // An add writes in place, which keeps the links.
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn, kBob, added}));
    EXPECT_EQ(dir.read("copy.dat"), bytesOf({kAnn, kBob, added}));
}

// ---- Entries that are no plain file are refused without waiting --------------------------

struct OddCase {
    const char* name;
    const char* file; // the entry that is no plain file
    bool device;      // a link to /dev/zero, else a FIFO
    std::string input;
    std::string shown; // what the program shows after the banner
};
void PrintTo(const OddCase& c, std::ostream* os) {
    *os << c.name;
}

class OddEntries : public Files, public testing::WithParamInterface<OddCase> {};

TEST_P(OddEntries, AreRefusedAndTheProgramGoesOn) {
    const OddCase& c = GetParam();
    if (wrapped()) GTEST_SKIP() << "FIFOs and devices are POSIX entries";
    const std::string path = dir.file(c.file);
    fs::remove(path);
    if (c.device)
        fs::create_symlink("/dev/zero", path);
    else
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Result r = runPiped(dir, c.input);
    EXPECT_EQ(r.output, banner() + menu() + c.shown + menu());
    EXPECT_EQ(r.status, 0);
}

const std::string kNotPlain = ": it is not a plain file";
INSTANTIATE_TEST_SUITE_P(
    Cases, OddEntries,
    testing::Values(OddCase{"listingOfAFifo", "ROLLBOOK.DAT", false, "6\n8\n",
                            "\ncannot read ROLLBOOK.DAT" + kNotPlain},
                    OddCase{"searchOfZero", "ROLLBOOK.DAT", true, "5 7\n8\n",
                            "\nEnter the student roll no:\ncannot read ROLLBOOK.DAT" + kNotPlain},
                    OddCase{"addToAFifo", "ROLLBOOK.DAT", false, "1\nabc123\n1 A 1 1 1 1\n8\n",
                            kLoginOk + kAddForm + "\ncannot open ROLLBOOK.DAT" + kNotPlain +
                                "; no record was added"},
                    OddCase{"deleteInZero", "ROLLBOOK.DAT", true, "2\nabc123\n7\n8\n",
                            kLoginOk + kDeletePrompt + "\ncannot read ROLLBOOK.DAT" + kNotPlain +
                                kUnchanged},
                    OddCase{"loginWithAFifo", "password.txt", false, "1\n8\n",
                            "\nenter password\ncannot read password.txt" + kNotPlain},
                    OddCase{"scratchFifoIsReplaced", "temp.dat", false, "2\nabc123\n7\n8\n",
                            kLoginOk + kDeletePrompt + kNoneToChange}),
    [](const testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

// ---- A data file that is a folder, through every operation -------------------------------

struct FolderCase {
    const char* name;
    std::string input;
    std::string shown; // after the banner and the first menu
};
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class DataFileIsAFolder : public Files, public testing::WithParamInterface<FolderCase> {};

// Each operation tells the failure after it has taken what it asks for, so that values typed
// ahead answer the questions they were typed for, and the session goes on in step.
TEST_P(DataFileIsAFolder, IsToldByEveryOperationAndTheScriptStaysInStep) {
    fs::create_directory(dir.file("ROLLBOOK.DAT"));
    Result r = runPiped(dir, GetParam().input + "6\n8\n");
    const std::string listing = "\ncannot read ROLLBOOK.DAT: " + reason("Is a directory");
    EXPECT_EQ(r.output, banner() + menu() + GetParam().shown + menu() + listing + menu());
    EXPECT_EQ(r.status, 0);
}

const std::string kFolder = reason("Is a directory");
INSTANTIATE_TEST_SUITE_P(
    Cases, DataFileIsAFolder,
    testing::Values(
        FolderCase{"listing", "6\n", "\ncannot read ROLLBOOK.DAT: " + kFolder},
        FolderCase{"search", "5\n7\n", kRollPrompt + "\ncannot read ROLLBOOK.DAT: " + kFolder},
        FolderCase{"marksheet", "4 7\n", kRollPrompt + "\ncannot read ROLLBOOK.DAT: " + kFolder},
        FolderCase{"add", "1\nabc123\n2 New 2 2 2 2\n",
                   kLoginOk + kAddForm + "\ncannot open ROLLBOOK.DAT: " + kFolder +
                       "; no record was added"},
        FolderCase{"delete", "2\nabc123\n7\n",
                   kLoginOk + kDeletePrompt + "\ncannot read ROLLBOOK.DAT: " + kFolder +
                       kUnchanged},
        FolderCase{"modify", "3\nabc123\n7\n",
                   kLoginOk + kModifyPrompt + "\ncannot read ROLLBOOK.DAT: " + kFolder +
                       kUnchanged}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// ---- Limits of the file system -----------------------------------------------------------

TEST_F(Files, AnAddCutShortBySizeLimitLeavesNoPieceOfTheRecord) {
    const std::string old = bytesOf({kAnn});
    dir.write("ROLLBOOK.DAT", old);
    // Room for half a record: the write stops part-way, and the size limit's signal does not
    // end the program.
    Result r = runPiped(dir, "1\nabc123\n3 Bob 21 50 50 50\n8\n", Limits{.fileSize = 60});
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + "\ncannot write ROLLBOOK.DAT: " +
                            reason("File too large") + "; the record was not added" + menu());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), old);
}

// ---- The standard streams ----------------------------------------------------------------

// Runs the program in dir with the given input, its standard output on `out` (a path, or empty
// for a closed one) and its standard error into a file; gives the exit status and the error text.
struct Plain {
    int status = -1;
    int signal = 0;
    std::string errors;
};

Plain runWithOutput(const TempDir& dir, const std::string& input, const char* out,
                    bool closeInput = false) {
    dir.write("in", input);
    const std::string errors = dir.path() + ".err";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int in = ::open(dir.file("in").c_str(), O_RDONLY);
        ::dup2(in, 0);
        ::close(in);
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::close(err);
        ::close(1);
        if (out != nullptr) ::open(out, O_WRONLY); // takes descriptor 1
        ::unlink(dir.file("in").c_str());
        if (closeInput) ::close(0); // last, so that no other open takes its number
        execProgram(dir, {});
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Plain p;
    if (WIFEXITED(wstatus)) p.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) p.signal = WTERMSIG(wstatus);
    std::ifstream shown(errors, std::ios::binary);
    p.errors.assign(std::istreambuf_iterator<char>(shown), std::istreambuf_iterator<char>());
    ::unlink(errors.c_str());
    return p;
}

TEST_F(Files, AStandardOutputThatCannotBeWrittenIsToldOnceAndFailsTheRun) {
    if (wrapped()) GTEST_SKIP() << "a POSIX device";
    Plain p = runWithOutput(dir, "6\n6\n8\n", "/dev/full");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.errors, "rollbook: cannot write the standard output: No space left on device\n");
}

TEST_F(Files, AClosedStandardOutputIsNeverTakenByADataFile) {
    if (wrapped()) GTEST_SKIP() << "POSIX descriptors";
    Plain p = runWithOutput(dir, "1\nabc123\n7 Ann 20 100 90 60\n8\n", nullptr);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn}));
    EXPECT_EQ(p.status, 0); // what it showed went to the null device
}

TEST_F(Files, AClosedStandardInputEndsTheInput) {
    if (wrapped()) GTEST_SKIP() << "POSIX descriptors";
    Plain p = runWithOutput(dir, "", "/dev/null", true);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.errors, "");
}

} // namespace
} // namespace e2e
