// Runs the built program as a user would: in a fresh temporary folder, with its input piped in
// and no terminal at all, or under a pseudo-terminal that the test types into.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "platform/file.hpp"
#include "store/student_record.hpp"

namespace e2e {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const;
    // The file's bytes; `missing` when it does not exist.
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    // The bytes of any file; `missing` when it does not exist.
    static std::string readPath(const std::string& path);
    // The names in the folder, sorted, so that no stray file goes unnoticed.
    std::vector<std::string> names() const;

private:
    std::string path_;
};

inline const std::string kMissing = "<missing>";

struct Result {
    std::string output;
    std::string errors; // the standard error: nothing, or the message that ended the program
    int status = -1;    // exit status, or -1 when ended by a signal
    int signal = 0;     // the signal that ended it
};

// Limits for the child, to make file writes fail on purpose, and the user it runs as.
struct Limits {
    long long fileSize = -1; // RLIMIT_FSIZE in bytes, -1 for none
    long uid = -1;           // with gid, the user and group to run as (the test must be root)
    long gid = -1;
    std::string program{};      // a copy of the program (rollbook or rollbook-csv, as launched) to
                                // run instead, "" for the one under test
    std::string faults{};       // the lost replies to inject (see support/lost_reply.cpp), if any
    long long readFailsAt = -1; // where reads of every file start to fail with EIO, if anywhere
};

// Whether faults can be injected into the program under test: a native build, with the
// sanitizers or without (AddressSanitizer's runtime is preloaded first), not one under Wine.
bool faultsInjectable();
// Whether the program under test is built with the sanitizers, whose runtime takes the fault
// signals for its own reports.
bool sanitized();

// The programs under test, as paths that this process can start: rollbook and rollbook-csv.
std::string programPath();
std::string csvPath();

// A program as a test starts it: rollbook, or rollbook-csv with `csv`, with its arguments and
// the limits it runs under.
struct Launch {
    bool csv = false;
    std::vector<std::string> args{};
    Limits limits{};
};

// In a child: resets what the test process may have changed (signals, limits, the folder) and
// starts the program in dir, through ROLLBOOK_E2E_WRAPPER where that is set.
[[noreturn]] void execProgram(const TempDir& dir, const Launch& launch);

// The one way the harness starts a program with plain streams: in a session of its own, with
// no controlling terminal, the three descriptors as its standard streams (-1 for the null
// device), and the descriptors of `alsoClose` closed in the child. Gives its pid.
pid_t spawn(const TempDir& dir, const Launch& launch, std::array<int, 3> streams,
            std::initializer_list<int> alsoClose = {});

// Whether the user and group of `as` may use path as `access` mode asks (R_OK, W_OK, X_OK),
// every folder on the way included; tried in a child that takes on that user.
bool reachableAs(const Limits& as, const std::string& path, int mode);

// The program under test is build/rollbook, or the one ROLLBOOK_E2E_EXE names, started through
// the command ROLLBOOK_E2E_WRAPPER names when that is set (wine, for the Windows build).
// True in the second case, where POSIX permission bits do not apply.
bool wrapped();

// The system's reason for a failure as the program under test tells it: the POSIX text, or the
// one the Windows runtime gives for the same failure under Wine.
std::string reason(std::string_view posix);

// Runs the program in dir with `input` as its whole standard input and no controlling terminal.
Result runPiped(const TempDir& dir, std::string_view input, Limits limits = {});

// Runs the program in dir with arguments and its standard input opened from `inputPath` (a file
// or folder; /dev/null when empty), its two output streams kept apart.
struct ToolRun;
ToolRun runWithArguments(const TempDir& dir, const std::vector<std::string>& args,
                         const std::string& inputPath = "");

// Starts the program in dir with `input` as its whole standard input, output thrown away, and
// returns at once; for tests that end it at a moment of their choosing.
pid_t startPiped(const TempDir& dir, std::string_view input);

// How a session's program meets the test.
enum class Stdio {
    terminal,   // a pseudo-terminal is its standard streams and its controlling terminal
    pipedInput, // the same, but the standard input is a pipe fed by writeStdin(), as when a
                // script's output is piped into the program
    pipes,      // no terminal at all: typeKeys() feeds the standard input, output comes by a pipe
    shell,      // as terminal, but the program is the foreground job of a job-control shell,
                // so that a stop signal stops it for real
    background, // as pipedInput, but the program is a background job of such a shell, as
                // after `rollbook &`, until foreground() hands it the terminal
};

// The program run as a session that the test talks to, under a pseudo-terminal or through pipes.
// Output is read as it comes; "\r\n" reads as "\n".
class Session {
public:
    explicit Session(const TempDir& dir, Stdio stdio = Stdio::terminal);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads until the transcript ends with `text`; fails the test after a generous wait.
    bool expect(std::string_view text);
    void typeKeys(std::string_view keys);
    // Waits for the text, then types the reply.
    bool answer(std::string_view prompt, std::string_view reply) {
        bool seen = expect(prompt);
        typeKeys(reply);
        return seen;
    }
    void writeStdin(std::string_view text);
    // Ends the standard input (of a session through pipes).
    void closeInput();
    void signal(int signo);
    pid_t pid() const { return program_; }
    // Makes a background session the terminal's foreground job, as `fg` does (with SIGCONT).
    void foreground();
    // Under a job-control shell: waits until the program stops once more since the last call
    // (each stop is counted once, as the shell learns of it); false if it never does.
    bool stopped();
    // The processor time the program has used so far.
    double cpuSeconds() const;
    // Waits for the program to end, reading the rest of its output.
    Result finish();
    const std::string& transcript() const { return transcript_; }
    // The terminal's settings as the program left them.
    termios settings() const;

private:
    bool readSome(int timeoutMs);
    int master_ = -1;
    int input_ = -1;     // the write end of the piped standard input
    int slave_ = -1;     // kept open by the test to look at the terminal's settings
    int jobEvents_ = -1; // under a shell: a byte from it for each stop ('T') and continue ('C')
    pid_t child_ = -1;
    pid_t program_ = -1; // the program: child_ itself, or the job of the shell that child_ is
    std::string transcript_;
    bool pendingCr_ = false;
    bool finished_ = false;
    Result result_;
};

// rollbook-csv run in dir with the given arguments, no standard input, and its standard output
// and error kept apart: build/rollbook-csv, or the one ROLLBOOK_E2E_CSV_EXE names, through
// ROLLBOOK_E2E_WRAPPER when that is set.
struct ToolRun {
    std::string out;
    std::string err;
    int status = -1;
};

// rollbook-csv running, its two output streams read through pipes as they come; its standard
// input is a pipe that carries `input` (at most what a pipe holds) and then ends, or the null
// device where there is none.
class CsvSession {
public:
    CsvSession(const TempDir& dir, const std::vector<std::string>& args,
               std::string_view input = {}, const Limits& limits = {});
    ~CsvSession();
    CsvSession(const CsvSession&) = delete;
    CsvSession& operator=(const CsvSession&) = delete;

    // Reads until the standard error so far ends with `text`; fails the test after a generous
    // wait.
    bool expectErr(std::string_view text);
    // Reads until the standard output so far ends with `text`, likewise.
    bool expectOut(std::string_view text);
    // Waits for the program to end, reading the rest of both streams.
    ToolRun finish();

private:
    bool expectIn(const std::string& stream, std::string_view text);
    bool readSome(int timeoutMs);
    int out_ = -1;
    int err_ = -1;
    pid_t pid_ = -1;
    ToolRun run_;
    bool finished_ = false;
};

// Starts rollbook-csv in dir with the given arguments and no standard streams, and returns at
// once; for tests that end it at a moment of their choosing.
pid_t startCsv(const TempDir& dir, const std::vector<std::string>& args);

inline ToolRun runCsv(const TempDir& dir, const std::vector<std::string>& args,
                      std::string_view input = {}, const Limits& limits = {}) {
    return CsvSession(dir, args, input, limits).finish();
}

// The change lock of a file in dir, taken as every session takes it (the byte at kLockOffset
// of the file itself) by a process of its own, which stands for another session inside its change
// until the lock is released, when that process is killed.
class HeldLock {
public:
    HeldLock(const TempDir& dir, std::string_view name);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release();
    // Who holds the lock, as the program tells it where the system can tell ("process 4242
    // (e2e_tests) of root (uid 0)"); empty under Windows, which cannot.
    std::string holder() const;
    // The notice of a menu's change that waits for this lock of `file`, and of rollbook-csv's.
    std::string notice(std::string_view file = "ROLLBOOK.DAT") const;
    std::string csvNotice(std::string_view file = "ROLLBOOK.DAT",
                          std::string_view wait = "60 s") const;

private:
    pid_t holder_ = -1;
};

// A record as the entry form would build it.
store::studentRecord makeRecord(int rollno, std::string_view name, int age, int maths, int physics,
                                int chemistry);
// The bytes of records, as the data file holds them.
std::string bytesOf(std::initializer_list<store::studentRecord> recs);
std::string bytesOf(const std::vector<store::studentRecord>& recs);

// The version the programs tell.
inline constexpr std::string_view kVersion = ROLLBOOK_TEST_VERSION;

// The texts the program shows.
std::string banner();
std::string menu();

} // namespace e2e

namespace e2e {

// The prompts of the entry form, as add shows them.
inline const std::string kAddForm = "\nenter roll no for record\nenter name\nenter age\n"
                                    "enter maths marks\nenter physics marks\n"
                                    "enter chemistry marks\n";
inline const std::string kPasswordPrompt = "\nenter password";
inline const std::string kNewPasswordPrompt = "\nenter new passowrd with 6 character";
inline const std::string kLoginOk = kPasswordPrompt + "******\nlogin success";
inline const std::string kLoginFailed = kPasswordPrompt + "******\nlogin failed re ";
// The end of the input inside an operation: the open line ended on the standard output, and the
// message on the standard error.
inline const std::string kInputEnded = "\n";
inline const std::string kInputEndedMessage =
    "rollbook: input ended before the entry was complete; nothing was changed\n";
inline const std::string kShortPasswordFile =
    "\npassword.txt must hold a password of 6 characters; it holds fewer";
inline const std::string kAdded = "\nrecord successfully added";
// The rules of the reports, each shown as a line, and the listing's head and empty form.
inline const std::string kOpening =
    "\n========================================================\n\n";
inline const std::string kClosing = "========================================================\n\n";
inline const std::string kListingHead = kOpening + "\t\t All Student Details\n\n" + kClosing;
inline const std::string kEmptyListing = kListingHead + kClosing;
inline const std::string kNotANumber =
    "please type a whole number from -2147483648 to 2147483647\n";
inline const std::string kNotAChoice = "please choose an option by its number, 1 to 8\n";
inline const std::string kDeletePrompt = "\nEnter student roll no you want to Delete:";
inline const std::string kModifyPrompt = "\nEnter student roll no you want to Modify:";
inline const std::string kRollPrompt = "\nEnter the student roll no:";
// What delete and modify show when no record has the roll number: the text, shown as a line.
inline const std::string kNoneToChange = "Sorry No Record Found\n\n";
// What the search and the marksheet show then.
inline const std::string kNoneToShow = "\nSorry No Record Found";
inline const std::string kChanged = "\npassword successfully changed";
inline const std::string kUnchanged = "; ROLLBOOK.DAT is unchanged";

} // namespace e2e

#include <gtest/gtest.h>

namespace e2e {

// A test in a fresh folder that already holds "password.txt" with the password "abc123".
class ProgramTest : public testing::Test {
protected:
    ProgramTest() { dir.write("password.txt", "abc123"); }
    TempDir dir;
};

// Holds a session through pipes that has logged in for `option` (with "abc123") and answered
// `reply` to its first prompt, at the next prompt it shows.
inline void holdAt(Session& s, const std::string& option, const std::string& firstPrompt,
                   const std::string& reply, const std::string& next) {
    ASSERT_TRUE(s.answer(menu(), option + "\nabc123\n"));
    ASSERT_TRUE(s.answer(kLoginOk + firstPrompt, reply));
    ASSERT_TRUE(s.expect(next));
}

// Compares two byte strings, telling sizes and the first difference instead of dumping both.
inline testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at byte " << at;
}

} // namespace e2e
