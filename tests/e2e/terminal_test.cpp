// The program under a real terminal: keys are read without echo, a star shown for each, and the
// terminal's settings come back after the entry, whatever way the entry ends.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "harness.hpp"

namespace e2e {
namespace {

bool echoing(const termios& t) {
    return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

using Terminal = ProgramTest;

TEST_F(Terminal, AddShowsStarsEchoesNoKeyAndRestoresTheTerminal) {
    Session s(dir);
    const termios before = s.settings();
    ASSERT_TRUE(s.answer(menu(), "1\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "abc"));
    ASSERT_TRUE(s.expect("***"));
    EXPECT_FALSE(s.settings().c_lflag & ECHO); // no echo while the keys are read
    s.typeKeys("123");
    ASSERT_TRUE(s.expect("\nlogin success\nenter roll no for record\n"));
    EXPECT_TRUE(echoing(s.settings()));
    EXPECT_EQ(s.settings().c_lflag, before.c_lflag);
    s.typeKeys("7\n");
    ASSERT_TRUE(s.answer("enter name\n", "Ann\n"));
    ASSERT_TRUE(s.answer("enter age\n", "20\n"));
    ASSERT_TRUE(s.answer("enter maths marks\n", "100\n"));
    ASSERT_TRUE(s.answer("enter physics marks\n", "90\n"));
    ASSERT_TRUE(s.answer("enter chemistry marks\n", "60\n"));
    ASSERT_TRUE(s.answer(kAdded + menu(), "8\n"));
    Result r = s.finish();
    EXPECT_EQ(r.status, 0);
    // Typed lines are echoed by the terminal; the six keys are not.
    EXPECT_EQ(r.output, banner() + menu() + "1\n" + kLoginOk +
                            "\nenter roll no for record\n7\nenter name\nAnn\nenter age\n20\n"
                            "enter maths marks\n100\nenter physics marks\n90\n"
                            "enter chemistry marks\n60\n" +
                            kAdded + menu() + "8\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60)}));
}

TEST_F(Terminal, WrongKeysAndEnterFailThenTheRightOnesSucceed) {
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "6 1\n")); // the listing, then the add, from one line
    ASSERT_TRUE(s.answer(kPasswordPrompt, "ABC123"));
    ASSERT_TRUE(s.answer("\nlogin failed re \nenter password", "abc\r12"));
    ASSERT_TRUE(s.answer("\nlogin failed re \nenter password", "abc123"));
    ASSERT_TRUE(s.answer("\nlogin success\nenter roll no for record\n", "1 A 1 1 1 1\n"));
    ASSERT_TRUE(s.answer(kAdded + menu(), "8\n"));
    Result r = s.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + menu() + "6 1\n" + kEmptyListing + menu() + kLoginFailed +
                            kLoginFailed + kLoginOk + "\nenter roll no for record\n" +
                            "1 A 1 1 1 1\n" +
                            "enter name\nenter age\nenter maths marks\nenter physics marks\n"
                            "enter chemistry marks\n" +
                            kAdded + menu() + "8\n");
}

// A pseudo-terminal for a program of a test's own making: its master, and its slave, which the
// program gets as its standard streams; false where the system gives none.
bool openPseudoTerminal(int& master, int& slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return slave >= 0;
}

// rollbook-csv import - with a terminal as its standard input ends at the first Ctrl-D, as a
// line of a shell does, and adds what was typed.
TEST(CsvAtATerminal, ImportFromTheTerminalEndsAtTheFirstCtrlD) {
    TempDir dir;
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(openPseudoTerminal(master, slave));
    const pid_t pid = spawn(dir, Launch{true, {"import", "-"}}, {slave, -1, -1}, {master});
    ::close(slave);
    const std::string typed = "rollno,name,age,maths,physics,chemistry\n1,Ann,2,3,4,5\n\x04";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    // Ended by that one Ctrl-D: no second one is ever typed, so a program that waited for it
    // would never end (the test's time-out).
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(1, "Ann", 2, 3, 4, 5)}));
}

// What a pseudo-terminal's master reads, "\r\n" as "\n", until it ends with `text` (true) or
// the program has gone or a generous wait is over (false).
bool readUntil(int master, std::string& transcript, std::string_view text) {
    for (int waited = 0; !transcript.ends_with(text);) {
        pollfd ready{master, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled == 0) {
            if (++waited == 600) return false;
            continue;
        }
        char buf[512];
        const ssize_t got = ::read(master, buf, sizeof buf);
        if (got <= 0) return false;
        for (ssize_t i = 0; i < got; ++i)
            if (buf[i] != '\r') transcript += buf[i];
    }
    return true;
}

// rollbook-csv export to a terminal shows a name's control characters as '?', so that no stored
// name acts on it; into a pipe the same export gives every byte as the record holds it.
TEST(CsvAtATerminal, AnExportShowsNoControlOfANameToATerminal) {
    TempDir dir;
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "\x1b]0;T\x07", 2, 3, 4, 5)}));
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(openPseudoTerminal(master, slave));
    const pid_t pid = spawn(dir, Launch{true, {"export"}}, {slave, slave, -1}, {master});
    ::close(slave);
    std::string transcript;
    const std::string row = "1,?]0;T?,2,3,4,5,12,4.000000\n";
    EXPECT_TRUE(readUntil(master, transcript, row)) << transcript;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(transcript, "rollno,name,age,maths,physics,chemistry,total,average\n" + row);
    ToolRun piped = runCsv(dir, {"export"});
    EXPECT_NE(piped.out.find("1,\x1b]0;T\x07,"), std::string::npos) << piped.out;
}

// rollbook-csv replace at a terminal shows its plan and asks before it removes a record; the
// answer is echoed as it is typed, Backspace takes a key back, and only yes writes.
TEST(CsvAtATerminal, AReplaceAsksBeforeItRemovesRecords) {
    const std::string plan = "the plan: ROLLBOOK.DAT is to hold the rows of in.csv alone; by "
                             "roll number,\n  kept 1: 1\n  changed 0\n  added 0\n  removed "
                             "1: 2\n";
    const std::string question = "change and remove records as planned? [y/N] ";
    struct Case {
        const char* keys;
        const char* echoed;
        bool yes;
    };
    for (const Case& c :
         {Case{"y\n", "y", true}, Case{"yes\n", "yes", true}, Case{"n\n", "n", false},
          Case{"yx\x7f\n", "yx\b \b", true}, Case{"y\x04", "y", false}}) {
        SCOPED_TRACE(c.keys);
        TempDir dir;
        const std::string old =
            bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1), makeRecord(2, "Bob", 1, 1, 1, 1)});
        dir.write("ROLLBOOK.DAT", old);
        dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n1,Ann,1,1,1,1\n");
        int master = -1;
        int slave = -1;
        ASSERT_TRUE(openPseudoTerminal(master, slave));
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = spawn(dir, Launch{true, {"replace", "in.csv"}}, {slave, slave, err[1]},
                                {master, err[0]});
        ::close(slave);
        ::close(err[1]);
        std::string transcript;
        EXPECT_TRUE(readUntil(master, transcript, question));
        ASSERT_EQ(::write(master, c.keys, std::strlen(c.keys)),
                  static_cast<ssize_t>(std::strlen(c.keys)));
        (void)readUntil(master, transcript, "\x01"); // to the end: the program never shows it
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(master);
        std::string told;
        char buf[512];
        for (ssize_t got = 0; (got = ::read(err[0], buf, sizeof buf)) > 0;)
            told.append(buf, static_cast<std::size_t>(got));
        ::close(err[0]);
        EXPECT_EQ(transcript, plan + question + c.echoed + "\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.yes ? 0 : 1));
        EXPECT_EQ(told, c.yes
                            ? "rollbook-csv: ROLLBOOK.DAT now holds the 1 record of in.csv alone\n"
                            : "rollbook-csv: nothing was changed\n");
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
                  c.yes ? bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)}) : old);
    }
}

class TerminalSignal : public testing::TestWithParam<int> {};

TEST_P(TerminalSignal, EndsTheProgramWithTheTerminalRestored) {
    const int signo = GetParam();
    if (sanitized() && (signo == SIGSEGV || signo == SIGABRT))
        GTEST_SKIP() << "the sanitizers' runtime reports a fault itself";
    TempDir dir;
    dir.write("password.txt", "abc123");
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "1\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "ab"));
    ASSERT_TRUE(s.expect("**"));
    EXPECT_FALSE(echoing(s.settings()));
    s.signal(GetParam());
    Result r = s.finish();
    EXPECT_EQ(r.signal, GetParam());
    EXPECT_TRUE(echoing(s.settings()));
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

// Those of a user and a terminal, of a timer or a limit, and of a fault.
INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1,
                                         SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGSEGV, SIGABRT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(Terminal, CtrlCAsAKeyInterruptsWithTheTerminalRestored) {
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "7\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "a\x03"));
    Result r = s.finish();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_TRUE(echoing(s.settings()));
    EXPECT_EQ(dir.read("password.txt"), "abc123");
}

TEST_F(Terminal, StopAndContinueDuringTheEntryLeaveItUsable) {
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "1\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "abc"));
    ASSERT_TRUE(s.expect("***"));
    s.signal(SIGTSTP);
    s.signal(SIGCONT);
    s.typeKeys("123");
    ASSERT_TRUE(s.expect("\nlogin success\nenter roll no for record\n"));
    EXPECT_TRUE(echoing(s.settings()));
    s.typeKeys("1 A 1 1 1 1\n");
    ASSERT_TRUE(s.answer(kAdded + menu(), "8\n"));
    EXPECT_EQ(s.finish().status, 0);
}

TEST_F(Terminal, AfterAStopAndContinueThePromptAndTheStarsSoFarShowAgain) {
    Session s(dir, Stdio::shell);
    ASSERT_TRUE(s.answer(menu(), "1\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "abc"));
    ASSERT_TRUE(s.expect("***"));
    s.signal(SIGTSTP);
    ASSERT_TRUE(s.stopped());
    s.signal(SIGCONT);
    ASSERT_TRUE(s.expect("\nenter password***\nenter password***"));
    s.typeKeys("123"); // the keys before the stop still count
    ASSERT_TRUE(s.answer("***\nlogin success\nenter roll no for record\n", "1 A 1 1 1 1\n"));
    ASSERT_TRUE(s.answer(kAdded + menu(), "8\n"));
    EXPECT_EQ(s.finish().status, 0);
}

// Flow control would swallow Ctrl-S and Ctrl-Q, and Ctrl-S would freeze the output.
TEST_F(Terminal, CtrlSAndCtrlQAreKeysLikeAnyOther) {
    dir.write("password.txt", "a\x13"
                              "b\x11"
                              "cd");
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "1\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "a\x13"
                                          "b\x11"
                                          "cd"));
    ASSERT_TRUE(s.answer("******\nlogin success\nenter roll no for record\n", "1 A 1 1 1 1\n"));
    ASSERT_TRUE(s.answer(kAdded + menu(), "8\n"));
    EXPECT_EQ(s.finish().status, 0);
    EXPECT_TRUE(s.settings().c_iflag & IXON); // flow control is back after the entry
}

// Started in the background (`rollbook &`), the entry's terminal set-up stops the program on
// SIGTTOU, as job control expects, instead of spinning; brought to the foreground, it goes on.
TEST_F(Terminal, ABackgroundJobStopsAtTheEntryAndGoesOnInTheForeground) {
    Session s(dir, Stdio::background);
    s.writeStdin("1\n");
    ASSERT_TRUE(s.expect(menu()));
    ASSERT_TRUE(s.stopped()); // at the set-up of the entry, before its prompt
    s.signal(SIGCONT);        // still in the background: it stops again, without spinning
    ASSERT_TRUE(s.stopped()); // a stop that came after the continue, as the shell saw it
    EXPECT_LT(s.cpuSeconds(), 0.2);
    s.foreground();
    s.signal(SIGCONT);
    ASSERT_TRUE(s.answer(kPasswordPrompt, "abc123"));
    ASSERT_TRUE(s.expect("******\nlogin success\nenter roll no for record\n"));
    EXPECT_TRUE(echoing(s.settings()));
    s.writeStdin("9 Zed 30 50 50 50\n8\n");
    EXPECT_EQ(s.finish().status, 0);
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(9, "Zed", 30, 50, 50, 50)}));
}

TEST_F(Terminal, DeleteAndReportsUnderATerminal) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60),
                                       makeRecord(3, "Bob", 21, 50, 50, 50)}));
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "2\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "abc123"));
    ASSERT_TRUE(s.answer("\nlogin success\nEnter student roll no you want to Delete:", "7\n"));
    ASSERT_TRUE(s.answer(menu(), "4\n"));
    ASSERT_TRUE(s.answer(kRollPrompt, "3\n"));
    ASSERT_TRUE(s.answer(menu(), "8\n"));
    Result r = s.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + menu() + "2\n" + kLoginOk +
                            "\nEnter student roll no you want to Delete:7\n" + menu() + "4\n" +
                            "\nEnter the student roll no:3\n"
                            "\n========================================================\n\n"
                            "\t\t Student Marksheet of 3\n\n"
                            "========================================================\n\n"
                            "rollno:3\tname:Bob\tmaths:50\tphysics:50\tchemistry:50\t"
                            "total:150\taverage:50.000000\n"
                            "========================================================\n\n" +
                            menu() + "8\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(3, "Bob", 21, 50, 50, 50)}));
}

TEST_F(Terminal, ASignalDuringThePasswordChangeKeepsTheOldOneAndRestoresTheTerminal) {
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "7\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "abc123"));
    ASSERT_TRUE(s.answer(kNewPasswordPrompt, "xyz789"));
    ASSERT_TRUE(s.answer("******\nre-enter password", "xyz"));
    ASSERT_TRUE(s.expect("***"));
    s.signal(SIGTERM);
    Result r = s.finish();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(echoing(s.settings()));
    EXPECT_EQ(dir.read("password.txt"), "abc123");
}

TEST_F(Terminal, WithPipedInputTheKeysComeFromTheTerminal) {
    Session s(dir, Stdio::pipedInput);
    s.writeStdin("1\n");
    ASSERT_TRUE(s.answer(menu() + kPasswordPrompt, "abc123"));
    ASSERT_TRUE(s.expect("******\nlogin success\nenter roll no for record\n"));
    EXPECT_TRUE(echoing(s.settings()));
    s.writeStdin("9 Zed 30 50 50 50\n8\n");
    Result r = s.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + menu() + kLoginOk + kAddForm + kAdded + menu());
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({makeRecord(9, "Zed", 30, 50, 50, 50)}));
}

TEST_F(Terminal, ThePasswordChangeEchoesNeitherEntry) {
    dir.write("password.txt", "abc123\n");
    Session s(dir);
    ASSERT_TRUE(s.answer(menu(), "7\n"));
    ASSERT_TRUE(s.answer(kPasswordPrompt, "abc123"));
    ASSERT_TRUE(s.answer("\nlogin success\nenter new passowrd with 6 character", "pa\rs!1"));
    ASSERT_TRUE(s.answer("******\nre-enter password", "pa\rs!1"));
    ASSERT_TRUE(s.answer("******" + kChanged + menu(), "8\n"));
    Result r = s.finish();
    EXPECT_EQ(r.output, banner() + menu() + "7\n" + kLoginOk +
                            "\nenter new passowrd with 6 character******" +
                            "\nre-enter password******" + kChanged + menu() + "8\n");
    // Enter is one keystroke; the terminal gives it as a newline.
    EXPECT_EQ(dir.read("password.txt"), "pa\ns!1");
}

} // namespace
} // namespace e2e
