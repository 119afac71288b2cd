// Crash consistency: a delete, a modify and a password change are killed outright (SIGKILL) at
// many moments spread over their run; after every kill the stored file holds exactly its old or
// exactly its new content.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "harness.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKills = 40;

struct Scenario {
    std::string file;  // the file that must stay whole
    std::string input; // the session that changes it
};

// Runs the scenario once to its end and gives its duration and the file's new content.
std::chrono::nanoseconds runWhole(const std::function<void(const TempDir&)>& prepare,
                                  const Scenario& s, std::string& after) {
    TempDir dir;
    prepare(dir);
    auto start = Clock::now();
    pid_t pid = startPiped(dir, s.input);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto took = Clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    after = dir.read(s.file);
    return took;
}

// Kills the scenario at kKills moments from its start to a little past its end.
void killEverywhere(const std::function<void(const TempDir&)>& prepare, const Scenario& s) {
    std::string before;
    {
        TempDir dir;
        prepare(dir);
        before = dir.read(s.file);
    }
    std::string after;
    auto whole = runWhole(prepare, s, after);
    ASSERT_NE(before, after) << "the scenario must change the file";
    int sawOld = 0;
    int sawNew = 0;
    for (int k = 0; k < kKills; ++k) {
        TempDir dir;
        prepare(dir);
        pid_t pid = startPiped(dir, s.input);
        std::this_thread::sleep_for(whole * k / (kKills - 4));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::string now = dir.read(s.file);
        bool whole_old = now == before;
        bool whole_new = now == after;
        EXPECT_TRUE(whole_old || whole_new)
            << "kill " << k << " left " << now.size() << " bytes in " << s.file;
        sawOld += whole_old;
        sawNew += whole_new;
    }
    // A sweep that never caught one of the two would test nothing of it.
    EXPECT_GT(sawOld, 0) << "no kill came before the change took effect";
    EXPECT_GT(sawNew, 0) << "no kill came after the change took effect";
}

std::string manyRecords() {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += bytesOf({makeRecord(i % 1000, "Student", 18 + i % 7, i % 101, 50, 60)});
    return data;
}

TEST(CrashConsistency, DeleteKilledAnywhereLosesNoRecord) {
    static const std::string data = manyRecords();
    killEverywhere(
        [](const TempDir& dir) {
            dir.write("password.txt", "abc123");
            dir.write("ROLLBOOK.DAT", data);
        },
        {"ROLLBOOK.DAT", "2\nabc123\n3\n8\n"});
}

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
        {"ROLLBOOK.DAT", input});
}

TEST(CrashConsistency, PasswordChangeKilledAnywhereKeepsOnePassword) {
    killEverywhere([](const TempDir& dir) { dir.write("password.txt", "abc123"); },
                   {"password.txt", "7\nabc123\nnew456\nnew456\n8\n"});
}

} // namespace
} // namespace e2e
