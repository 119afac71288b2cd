// The password change, end to end: typed twice, stored whole and closed to others, never
// half-written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.hpp"

namespace e2e {
namespace {

const std::string kNew = "\nenter new passowrd with 6 character******";
const std::string kAgain = "\nre-enter password******";

class PasswordChange : public testing::Test {
protected:
    void SetUp() override {
        dir.write("password.txt", "abc123\n");
        ::chmod(dir.file("password.txt").c_str(), 0644);
    }
    unsigned mode() const {
        struct stat st {};
        ::stat(dir.file("password.txt").c_str(), &st);
        return st.st_mode & 07777;
    }
    TempDir dir;
};

// Any six keys the change takes are the six the next login takes, line ends among them: the file
// is written and read by one rule, on every platform.
TEST_F(PasswordChange, SixKeysWithALineEndInThemOpenTheNextLogin) {
    Result r = runPiped(dir, "7\nabc123\nab\r\ncd\nab\r\ncd\n1\nab\r\ncd\n5 Eve 1 1 1 1\n8\n");
    EXPECT_EQ(dir.read("password.txt"), "ab\r\ncd");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kNew + kAgain + kChanged + menu() +
                            kLoginOk + kAddForm + kAdded + menu());
}

// The old file's 0644 leaves the new one its owner's and group's bits alone.
TEST_F(PasswordChange, StoresExactlySixBytesClosedToOthersThatTheNextLoginTakes) {
    // change, then the old password fails and the new one opens option 1
    Result r = runPiped(dir, "7\nabc123\nNew#99\nNew#99\n1\nabc123\nNew#99\n5 Eve 1 1 1 1\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kNew + kAgain + kChanged + menu() +
                            kLoginFailed + kLoginOk + kAddForm + kAdded + menu());
    EXPECT_EQ(dir.read("password.txt"), "New#99");
    if (!wrapped()) {
        EXPECT_EQ(mode(), 0640U);
    }
    EXPECT_EQ(r.status, 0);
}

TEST_F(PasswordChange, EntriesThatDifferAskBothAgainAndLeaveTheFileAlone) {
    Result r = runPiped(dir, "7\nabc123\nxyz789\nxyz78X\nqwerty\nqwerty\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kNew + kAgain + "\nnot matching" + kNew +
                            kAgain + kChanged + menu());
    EXPECT_EQ(dir.read("password.txt"), "qwerty");
}

TEST_F(PasswordChange, EndOfInputAtTheSecondEntryKeepsTheOldPassword) {
    Result r = runPiped(dir, "7\nabc123\nxyz789\nxy");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              banner() + menu() + kLoginOk + kNew + "\nre-enter password**" + kInputEnded);
    EXPECT_EQ(r.errors, kInputEndedMessage);
    EXPECT_EQ(dir.read("password.txt"), "abc123\n");
    EXPECT_EQ(mode(), 0644U);
}

TEST_F(PasswordChange, AFileThatCannotBeReplacedKeepsTheOldPasswordAndSaysSo) {
    Result r = runPiped(dir, "7\nabc123\nxyz789\nxyz789\n8\n", Limits{.fileSize = 3});
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kNew + kAgain +
                            "\ncannot write password.txt: " + reason("File too large") +
                            "; "
                            "the old password stays in force" +
                            menu());
    EXPECT_EQ(dir.read("password.txt"), "abc123\n");
}

} // namespace
} // namespace e2e
