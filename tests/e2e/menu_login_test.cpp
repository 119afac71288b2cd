// The menu loop and the login check, end to end.
#include <filesystem>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {
namespace {

using MenuLogin = ProgramTest;

TEST_F(MenuLogin, ChoicesOutsideTheMenuShowItAgainAndEightEndsWithNothingMore) {
    Result r = runPiped(dir, "0\n9\n-1\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + menu() + menu() + menu());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

TEST_F(MenuLogin, ValuesTypedAheadOnOneLineFeedTheFollowingTurns) {
    Result r = runPiped(dir, "6 6 8\n");
    EXPECT_EQ(r.output, banner() + menu() + kEmptyListing + menu() + kEmptyListing + menu());
    EXPECT_EQ(r.status, 0);
}

// A word is told about the choices; a number outside 1 to 8, however large, just shows the menu.
TEST_F(MenuLogin, TextThatIsNoNumberIsRefusedAndTheMenuShownAgain) {
    Result r = runPiped(dir, "x 6\n99999999999\n-99999999999 9 0\n12abc\n8\n");
    // "x" and "-99999999999" drop the rest of their lines, as every refused value does.
    EXPECT_EQ(r.output,
              banner() + menu() + kNotAChoice + menu() + menu() + menu() + kNotAChoice + menu());
    EXPECT_EQ(r.status, 0);
}

// Ctrl-Z (then Enter) at the start of a line ends the input on Windows, at the menu and inside an
// operation, as the C runtime's text mode reads it from a console, a pipe or a file.
TEST_F(MenuLogin, CtrlZEndsTheInputOnWindows) {
    if (!wrapped()) GTEST_SKIP() << "Ctrl-Z is an ordinary byte on POSIX";
    Result atMenu = runPiped(dir, "6\n\x1a\r\n6\n");
    EXPECT_EQ(atMenu.output, banner() + menu() + kEmptyListing + menu());
    EXPECT_EQ(atMenu.status, 0);
    Result inForm = runPiped(dir, "1\nabc123\n7 Ann\n\x1a\r\n20 1 1 1\n");
    EXPECT_TRUE(inForm.output.ends_with("enter age\n" + kInputEnded));
    EXPECT_EQ(inForm.errors, kInputEndedMessage);
    EXPECT_EQ(inForm.status, 1);
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

// From a script, the keys are the next line, and the rest of the line before it stays for the
// prompts that follow: "2 7" deletes roll number 7, not a number typed after the keys.
TEST_F(MenuLogin, ValuesTypedAheadBeforeTheKeysAnswerThePromptsAfterThem) {
    dir.write("ROLLBOOK.DAT",
              bytesOf({makeRecord(7, "Ann", 1, 1, 1, 1), makeRecord(8, "Bob", 1, 1, 1, 1)}));
    Result r = runPiped(dir, "2 7\nabc123\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kDeletePrompt + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(8, "Bob", 1, 1, 1, 1)}));
}

TEST_F(MenuLogin, EndOfInputAtTheMenuEndsLikeOptionEight) {
    Result r = runPiped(dir, "");
    EXPECT_EQ(r.output, banner() + menu());
    EXPECT_EQ(r.status, 0);
}

TEST_F(MenuLogin, ReportsNeverAskForThePassword) {
    Result r = runPiped(dir, "4\n1\n5\n1\n8\n");
    const std::string prompt = kRollPrompt;
    const std::string none = kNoneToShow;
    EXPECT_EQ(r.output, banner() + menu() + prompt + none + menu() + prompt + none + menu());
}

struct LoginCase {
    const char* name;
    const char* stored; // content of password.txt
    const char* typed;  // the six keystrokes of the first attempt
    bool accepted;
};
void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginCheck : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginCheck, AcceptsExactlyTheFirstSixStoredCharacters) {
    const auto& c = GetParam();
    TempDir dir;
    dir.write("password.txt", c.stored);
    // A refused first attempt is followed by a second one with the right keys; the option
    // then runs once.
    std::string right = std::string(c.stored).substr(0, 6);
    std::string input = std::string("7\n") + c.typed + "\n";
    if (!c.accepted) input += right + "\n";
    input += "zzzzzz\nzzzzzz\n8\n";
    Result r = runPiped(dir, input);
    std::string expected = banner() + menu() + (c.accepted ? "" : kLoginFailed) + kLoginOk +
                           "\nenter new passowrd with 6 character******" +
                           "\nre-enter password******\npassword successfully changed" + menu();
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("password.txt"), "zzzzzz");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginCheck,
                         testing::Values(LoginCase{"exact", "abc123", "abc123", true},
                                         LoginCase{"lineEndAfterSix", "abc123\n", "abc123", true},
                                         LoginCase{"moreThanSix", "abc123456789", "abc123", true},
                                         LoginCase{"otherCase", "abc123", "aBc123", false},
                                         LoginCase{"lastDiffers", "abc123", "abc124", false},
                                         LoginCase{"firstDiffers", "abc123", "xbc123", false},
                                         LoginCase{"enterAsAKey", "abc123", "abc\n12", false},
                                         LoginCase{"enterStored", "ab\ncde", "ab\ncde", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuLogin, ProtectedOptionsAskEveryTime) {
    // add, then change the password: each asks, though the last login just succeeded
    Result r = runPiped(dir, "1\nabc123\n7 Ann 20 100 90 60\n2\nabc123\n99\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + kAdded + menu() + kLoginOk +
                            kDeletePrompt + kNoneToChange + menu());
}

struct BrokenPasswordFile {
    const char* name;
    const char* content; // nullptr: no file at all
    std::string message;
};
void PrintTo(const BrokenPasswordFile& c, std::ostream* os) {
    *os << c.name;
}

class UnusablePasswordFile : public testing::TestWithParam<BrokenPasswordFile> {};

TEST_P(UnusablePasswordFile, NeverGrantsAccessAndTellsWhy) {
    const auto& c = GetParam();
    TempDir dir;
    if (c.content) dir.write("password.txt", c.content);
    Result r = runPiped(dir, "1\nabcdef\n8\n");
    // The message names the folder the program runs in, as its system writes it.
    std::string message = c.message;
    if (const auto at = message.find("{folder}"); at != std::string::npos) {
        if (wrapped()) {
            const auto open = r.output.find("this folder (");
            const auto close = r.output.find(") has none");
            ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << r.output;
            message.replace(at, 8, r.output.substr(open + 13, close - open - 13));
        } else {
            message.replace(at, 8, dir.path());
        }
    }
    EXPECT_EQ(r.output,
              banner() + menu() + kPasswordPrompt + message + menu() + kNotAChoice + menu());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusablePasswordFile,
    testing::Values(BrokenPasswordFile{"missing", nullptr,
                                       "\ncannot read password.txt: No such file or directory; "
                                       "this folder ({folder}) has none: create it "
                                       "there with your six characters, as the manual's "
                                       "PASSWORD SETUP or the README's \"The first run\" "
                                       "says"},
                    BrokenPasswordFile{"empty", "", kShortPasswordFile},
                    BrokenPasswordFile{"short", "abcde", kShortPasswordFile}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that an editor saved with a byte-order mark begins with bytes that no key gives: the
// login keeps asking, as for any wrong password, and tells the mark once per login.
struct MarkedPasswordFile {
    const char* name;
    std::string content;
    std::string mark; // as the notice names it
};
void PrintTo(const MarkedPasswordFile& c, std::ostream* os) {
    *os << c.name;
}

std::string markNotice(const std::string& mark) {
    return "\npassword.txt begins with a byte-order mark (" + mark +
           "), which no key gives, so no password matches it: save it again as plain text "
           "(ANSI, or UTF-8 without BOM) holding your six characters";
}

const std::string kUtf8Mark = "\xEF\xBB\xBF";

// The text as UTF-16 in either byte order, after its mark.
std::string utf16(std::string_view text, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : text) {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

class PasswordFileWithAMark : public testing::TestWithParam<MarkedPasswordFile> {};

TEST_P(PasswordFileWithAMark, IsToldOnceAndTheLoginAsksAgain) {
    const auto& c = GetParam();
    TempDir dir;
    dir.write("password.txt", c.content);
    Result r = runPiped(dir, "1\nabc123\nabc123\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginFailed + markNotice(c.mark) + kLoginFailed +
                            kPasswordPrompt + kInputEnded);
    EXPECT_EQ(r.errors, kInputEndedMessage);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("password.txt"), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordFileWithAMark,
    testing::Values(MarkedPasswordFile{"utf8", kUtf8Mark + "abc123\r\n", "UTF-8 with BOM"},
                    MarkedPasswordFile{"utf16le", utf16("abc123", true), "UTF-16"},
                    MarkedPasswordFile{"utf16be", utf16("abc123", false), "UTF-16"}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys that are the file's first six bytes, mark and all, still log in; the next login
// tells the mark again.
TEST_F(MenuLogin, AMarkIsToldAgainAtTheNextLogin) {
    dir.write("password.txt", kUtf8Mark + "abc");
    Result r = runPiped(dir, "1\nabc123\n" + kUtf8Mark + "abc\n7 Ann 20 100 90 60\n1\nabc123\n");
    EXPECT_EQ(r.output, banner() + menu() + kLoginFailed + markNotice("UTF-8 with BOM") + kLoginOk +
                            kAddForm + kAdded + menu() + kLoginFailed +
                            markNotice("UTF-8 with BOM") + kPasswordPrompt + kInputEnded);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60)}));
}

TEST_F(MenuLogin, PasswordFileThatIsAFolderCannotBeRead) {
    std::filesystem::remove(dir.file("password.txt"));
    std::filesystem::create_directory(dir.file("password.txt"));
    Result r = runPiped(dir, "7\n8\n");
    EXPECT_EQ(r.output, banner() + menu() + kPasswordPrompt +
                            "\ncannot read password.txt: " + reason("Is a directory") + menu());
}

TEST_F(MenuLogin, EndOfInputDuringTheLoginEndsWithStatusOne) {
    Result r = runPiped(dir, "1\nabc");
    EXPECT_EQ(r.output, banner() + menu() + kPasswordPrompt + "***" + kInputEnded);
    EXPECT_EQ(r.errors, kInputEndedMessage);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

// The command line: --help and --version answer and end; anything else is a usage error.
TEST_F(MenuLogin, TheCommandLineAsToolsHaveIt) {
    for (const char* asked : {"--help", "-h"}) {
        ToolRun help = runWithArguments(dir, {asked});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with("usage: rollbook\n")) << help.out;
        EXPECT_NE(help.out.find("current folder"), std::string::npos);
    }
    ToolRun version = runWithArguments(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rollbook " + std::string(kVersion) + "\n");
    for (const auto& args : std::vector<std::vector<std::string>>{{"-x"}, {"--help", "more"}}) {
        ToolRun r = runWithArguments(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: rollbook"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"password.txt"});
}

// A standard input that cannot be read (a folder) is told, and is no quiet end of the input.
TEST_F(MenuLogin, AStandardInputThatCannotBeReadIsToldWithStatusOne) {
    if (wrapped()) GTEST_SKIP() << "a folder as standard input is a POSIX case";
    ToolRun r = runWithArguments(dir, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + menu());
    EXPECT_EQ(r.err, "rollbook: cannot read the standard input: Is a directory\n");
}

} // namespace
} // namespace e2e
