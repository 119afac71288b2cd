// Crash consistency: a delete, a modify, a password change and an import of rollbook-csv are
// killed outright (SIGKILL) at many moments spread over their run; after every kill the stored file
// holds exactly its old or exactly its new content.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKills = 40;

struct Scenario {
    std::string file;  // the file that must stay whole
    std::string input; // the session that changes it
    // The next change of the file, given what it holds now, which removes any sibling that a
    // killed one left.
    std::function<std::string(const std::string& now)> next;
    // Where this is given, the change is rollbook-csv run with these arguments instead.
    std::vector<std::string> csvArgs{};
};

pid_t startScenario(const TempDir& dir, const Scenario& s) {
    return s.csvArgs.empty() ? startPiped(dir, s.input) : startCsv(dir, s.csvArgs);
}

// The siblings of the program's files in dir: names that only the program makes.
std::vector<std::string> siblingsIn(const TempDir& dir) {
    std::vector<std::string> found;
    for (const std::string& name : dir.names())
        if (name.find(".rollbook-new.") != std::string::npos) found.push_back(name);
    return found;
}

// Runs the scenario once to its end and gives its duration and the file's new content.
std::chrono::nanoseconds runWhole(const std::function<void(const TempDir&)>& prepare,
                                  const Scenario& s, std::string& after) {
    TempDir dir;
    prepare(dir);
    auto start = Clock::now();
    pid_t pid = startScenario(dir, s);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto took = Clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    after = dir.read(s.file);
    return took;
}

// The kills of a sweep and what each one left.
class Sweep {
public:
    Sweep(const std::function<void(const TempDir&)>& prepare, const Scenario& s,
          int signo = SIGKILL)
        : prepare_(prepare), s_(s), signo_(signo) {
        TempDir dir;
        prepare(dir);
        before_ = dir.read(s.file);
    }

    // The longest of a few whole runs: the first one on a fresh clone reads a cold cache, and a
    // busy machine slows some runs down, so one run alone is a poor measure.
    void calibrate(int runs) {
        for (int i = 0; i < runs; ++i) {
            std::string after;
            whole_ = std::max(whole_, runWhole(prepare_, s_, after));
            if (i == 0) after_ = after;
            EXPECT_EQ(after, after_) << "the scenario must end the same way every time";
        }
        ASSERT_NE(before_, after_) << "the scenario must change the file";
    }

    // Starts the scenario afresh, ends it by the sweep's signal `delay` after its start, and
    // notes what it left. An ending signal leaves no sibling; one that SIGKILL left is gone
    // after the next change of the file.
    void killAfter(std::chrono::nanoseconds delay) {
        TempDir dir;
        prepare_(dir);
        pid_t pid = startScenario(dir, s_);
        std::this_thread::sleep_for(delay);
        ::kill(pid, signo_);
        ::waitpid(pid, nullptr, 0);
        std::string now = dir.read(s_.file);
        if (signo_ != SIGKILL) {
            EXPECT_EQ(siblingsIn(dir), std::vector<std::string>{})
                << "after a signal " << delay.count() << " ns after the start";
        } else if (!siblingsIn(dir).empty()) {
            ++leftSiblings_;
            pid_t next = startPiped(dir, s_.next(now));
            int status = 0;
            ::waitpid(next, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(siblingsIn(dir), std::vector<std::string>{}) << "after the next change";
        }
        bool wholeOld = now == before_;
        bool wholeNew = now == after_;
        EXPECT_TRUE(wholeOld || wholeNew)
            << "a kill " << delay.count() << " ns after the start left " << now.size()
            << " bytes in " << s_.file;
        sawOld_ += wholeOld;
        sawNew_ += wholeNew;
    }

    std::chrono::nanoseconds whole() const { return whole_; }
    int sawOld() const { return sawOld_; }
    int sawNew() const { return sawNew_; }

private:
    const std::function<void(const TempDir&)>& prepare_;
    const Scenario& s_;
    int signo_;
    int leftSiblings_ = 0;
    std::string before_;
    std::string after_;
    std::chrono::nanoseconds whole_{0};
    int sawOld_ = 0;
    int sawNew_ = 0;
};

// Kills the scenario at kKills moments from its start to a little past its calibrated end.
// Where no kill has caught one of the two outcomes yet, it goes on killing ever later (for the
// new content) or ever earlier (for the old), so that both are seen however fast or slow the
// machine is at the moment: the process ends of itself at some point, and a kill before it has
// even started the program leaves the old content.
void killEverywhere(const std::function<void(const TempDir&)>& prepare, const Scenario& s,
                    int signo = SIGKILL) {
    Sweep sweep(prepare, s, signo);
    sweep.calibrate(3);
    if (testing::Test::HasFatalFailure()) return;
    const auto whole = sweep.whole();
    for (int k = 0; k < kKills; ++k)
        sweep.killAfter(whole * k / (kKills - 4));
    constexpr auto kLatest = std::chrono::seconds(60); // far past any run on any machine
    for (auto later = whole * 3 / 2; sweep.sawNew() == 0 && later <= kLatest; later *= 2)
        sweep.killAfter(later);
    for (auto earlier = whole / 2; sweep.sawOld() == 0 && earlier.count() > 0; earlier /= 4)
        sweep.killAfter(earlier);
    if (sweep.sawOld() == 0) sweep.killAfter(std::chrono::nanoseconds(0));
    // A sweep that never caught one of the two would test nothing of it.
    EXPECT_GT(sweep.sawOld(), 0) << "no kill came before the change took effect";
    EXPECT_GT(sweep.sawNew(), 0) << "no kill came after the change took effect";
}

// The next change of a data file: a delete that finds nothing.
std::string deleteNothing(const std::string& /*now*/) {
    return "2\nabc123\n-5\n8\n";
}

std::string manyRecords() {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += bytesOf({makeRecord(i % 1000, "Student", 18 + i % 7, i % 101, 50, 60)});
    return data;
}

// A delete of many records ended by the signal at every moment of its run.
void deleteEverywhere(int signo) {
    static const std::string data = manyRecords();
    killEverywhere(
        [](const TempDir& dir) {
            dir.write("password.txt", "abc123");
            dir.write("ROLLBOOK.DAT", data);
        },
        {"ROLLBOOK.DAT", "2\nabc123\n3\n8\n", deleteNothing}, signo);
}

TEST(CrashConsistency, DeleteKilledAnywhereLosesNoRecord) {
    deleteEverywhere(SIGKILL);
}

// The ending signals that a user, a terminal or a pipe may send, at every moment of a delete:
// each one removes the siblings it made before it takes its effect.
class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, AnywhereInADeleteLeavesNoSibling) {
    deleteEverywhere(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGALRM,
                                         SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(CrashConsistency, ModifyKilledAnywhereLosesNoRecord) {
    static const std::string data = manyRecords();
    std::string input = "3\nabc123\n3\n";
    for (int i = 0; i < 100; ++i)
        input += "3 Retyped 30 1 2 3\n";
    input += "8\n";
    killEverywhere(
        [](const TempDir& dir) {
            dir.write("password.txt", "abc123");
            dir.write("ROLLBOOK.DAT", data);
        },
        {"ROLLBOOK.DAT", input, deleteNothing});
}

TEST(CrashConsistency, PasswordChangeKilledAnywhereKeepsOnePassword) {
    killEverywhere([](const TempDir& dir) { dir.write("password.txt", "abc123"); },
                   {"password.txt", "7\nabc123\nnew456\nnew456\n8\n",
                    [](const std::string& now) { return "7\n" + now + "\nzzzzzz\nzzzzzz\n8\n"; }});
}

// An import is all or nothing for a reader too: a kill anywhere leaves the data file with its
// old records alone or with every new one after them.
const std::string& importRows() {
    static const std::string csv = [] {
        std::string rows = "rollno,name,age,maths,physics,chemistry\n";
        for (int i = 0; i < 100000; ++i)
            rows += std::to_string(i) + ",Mary Ann," + std::to_string(i % 90) + ",1,2,3\n";
        return rows;
    }();
    return csv;
}

void importEverywhere(int signo) {
    static const std::string data = manyRecords();
    killEverywhere(
        [](const TempDir& dir) {
            dir.write("password.txt", "abc123");
            dir.write("ROLLBOOK.DAT", data);
            dir.write("rows.csv", importRows());
        },
        {"ROLLBOOK.DAT", "", deleteNothing, {"import", "--allow-repeats", "rows.csv"}}, signo);
}

TEST(CrashConsistency, ImportKilledAnywhereAddsAllRowsOrNone) {
    importEverywhere(SIGKILL);
}

// A signal that no terminal sends (a user's own, here) removes an import's siblings too.
TEST(CrashConsistency, ImportEndedBySIGUSR1AnywhereLeavesNoSibling) {
    importEverywhere(SIGUSR1);
}

} // namespace
} // namespace e2e
