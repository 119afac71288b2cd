// Links that another member of a shared folder planted, as each build meets them: the POSIX
// build (run as another user, so the test must be root) and the Windows build under Wine, which
// meets the links that the POSIX side makes.
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kMember = 4242;

// A shared folder that every member may write, with a member's folder `.m` in it; on POSIX the
// program runs as the user "nobody", from a copy of its own that this user may reach.
class PlantedLinks : public ProgramTest {
protected:
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0777);
        ::chmod(dir.file("password.txt").c_str(), 0644);
        ASSERT_EQ(::mkdir(dir.file(".m").c_str(), 0755), 0);
        if (wrapped()) return;
        const passwd* pw = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
        if (pw == nullptr) GTEST_SKIP() << "needs root to run as another user";
        as.uid = static_cast<long>(pw->pw_uid);
        as.gid = static_cast<long>(pw->pw_gid);
        ::chmod(bin.path().c_str(), 0755);
        for (const std::string& program : {programPath(), csvPath()}) {
            const std::string copy = bin.file(fs::path(program).filename().string());
            fs::copy_file(program, copy);
            fs::permissions(copy, fs::perms(0755));
            if (!reachableAs(as, copy, X_OK) || !reachableAs(as, dir.path(), X_OK))
                GTEST_SKIP() << "the user nobody cannot reach " << copy << " or " << dir.path();
        }
        ASSERT_EQ(::chown(dir.file(".m").c_str(), kMember, kMember), 0);
    }
    // The member's own: chowned to her where the test may.
    void hers(const std::string& name) const {
        if (::geteuid() != 0) return;
        ASSERT_EQ(::lchown(dir.file(name).c_str(), kMember, kMember), 0);
    }
    Limits run(const char* program) const {
        Limits limits = as;
        if (!wrapped()) limits.program = bin.file(program);
        return limits;
    }
    TempDir bin;
    Limits as;
};

// The member's link `ROLLBOOK.DAT -> .m/bait`, to her file that every user may write (or to a
// name there that no file has), or a link of hers to her folder on the way to the data file that
// rollbook-csv is given: every operation refuses it and names it, her file never grows and
// nothing is made through the link. POSIX names her as the link's owner; Windows cannot tell
// a Unix link's owner under Wine, and says where the link leads.
TEST_F(PlantedLinks, AMembersLinkToHerOwnFileIsRefusedAndNamed) {
    const std::string bait = "her own bytes";
    dir.write(".m/bait", bait);
    ::chmod(dir.file(".m/bait").c_str(), 0666);
    hers(".m/bait");
    const std::string hidden = " through a link that Windows does not show as one (such as a Unix "
                               "symbolic link under Wine), whose owner it cannot tell, so it is "
                               "not followed";
    const std::string refused =
        wrapped() ? "ROLLBOOK.DAT leads to .m\\bait" + hidden
                  : "the symbolic link ROLLBOOK.DAT belongs to uid 4242, who is neither you, root "
                    "nor the owner of its folder, so it is not followed";
    const std::string toNothing =
        wrapped() ? "it is a symbolic link to a file that does not exist, and no file is made "
                    "through a link"
                  : refused;
    struct Case {
        const char* name;
        const char* link; // the member's link, and what it points at
        const char* target;
        std::string input; // for rollbook; "" runs rollbook-csv with `args` instead
        std::vector<std::string> args;
        std::string shown;     // what the output holds (rollbook's) or is (rollbook-csv's errors)
        bool wineOnly = false; // the POSIX walk of folders on the way is tested with it
    };
    const std::string add = "1\nabc123\n2 New 2 2 2 2\n8\n";
    const std::vector<Case> cases = {
        {"add",
         "ROLLBOOK.DAT",
         ".m/bait",
         add,
         {},
         kAddForm + "\ncannot open ROLLBOOK.DAT: " + refused + "; no record was added" + menu()},
        {"addToNothing",
         "ROLLBOOK.DAT",
         ".m/nothing",
         add,
         {},
         kAddForm + "\ncannot open ROLLBOOK.DAT: " + toNothing + "; no record was added" + menu()},
        {"search",
         "ROLLBOOK.DAT",
         ".m/bait",
         "5\n7\n8\n",
         {},
         "\ncannot read ROLLBOOK.DAT: " + refused},
        {"import",
         "ROLLBOOK.DAT",
         ".m/bait",
         "",
         {"import", "in.csv"},
         "rollbook-csv: cannot open ROLLBOOK.DAT: " + refused +
             "\nrollbook-csv: nothing was added\n"},
        {"folderOnTheWay",
         "on",
         ".m",
         "",
         {"import", "in.csv", "on/bait"},
         "rollbook-csv: cannot open on/bait: on leads to .m" + hidden +
             "\nrollbook-csv: nothing was added\n",
         true},
    };
    for (const Case& c : cases) {
        if (c.wineOnly && !wrapped()) continue;
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.target, dir.file(c.link));
        hers(c.link);
        if (c.input.empty()) {
            dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Bob,2,2,2,2\n");
            ToolRun r = runCsv(dir, c.args, {}, run("rollbook-csv"));
            EXPECT_EQ(r.err, c.shown);
            EXPECT_EQ(r.status, 1);
            fs::remove(dir.file("in.csv"));
        } else {
            Result r = runPiped(dir, c.input, run("rollbook"));
            EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
        }
        EXPECT_EQ(dir.read(".m/bait"), bait);
        EXPECT_FALSE(dir.exists(".m/nothing"));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{".m", c.link, "password.txt"}));
        fs::remove(dir.file(c.link));
    }
}

} // namespace
} // namespace e2e
