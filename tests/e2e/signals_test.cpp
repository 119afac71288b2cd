// Ending signals in the middle of a change: whatever signal ends a session, no sibling of a
// file it was changing stays behind, and neither file changes.
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

const store::studentRecord kAnn = makeRecord(1, "Ann", 20, 100, 90, 60);
const store::studentRecord kBob = makeRecord(2, "Bob", 21, 50, 50, 50);

class SessionSignal : public ProgramTest, public testing::WithParamInterface<int> {};

// A modify ended by a signal while its form is typed, with the new version half made beside
// the data file: no sibling stays behind, and neither file changes.
TEST_P(SessionSignal, LeavesNoSiblingBehind) {
    dir.write("ROLLBOOK.DAT", bytesOf({kAnn, kBob}));
    dir.write("temp.dat", "old scratch");
    Session modifying(dir, Stdio::pipes);
    holdAt(modifying, "3", kModifyPrompt, "2\n", "enter roll no for record\n");
    modifying.signal(GetParam());
    EXPECT_EQ(modifying.finish().signal, GetParam());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ROLLBOOK.DAT", "password.txt", "temp.dat"}));
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({kAnn, kBob}));
    EXPECT_EQ(dir.read("temp.dat"), "old scratch");
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A listing into a pipe whose reader goes away ends the program by SIGPIPE, as a shell's
// `rollbook | head` expects, whichever of the pass's threads read the chunk being written.
TEST(BrokenPipe, EndsALongListingBySIGPIPE) {
    TempDir dir;
    std::vector<store::studentRecord> recs;
    for (int i = 0; i < 20000; ++i)
        recs.push_back(makeRecord(i, "Name", 1, 1, 1, 1));
    dir.write("ROLLBOOK.DAT", bytesOf(recs));
    const std::string input = dir.file("input");
    dir.write("input", "6\n8\n");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const pid_t pid = spawn(dir, Launch{}, {in, out[1], -1}, {out[0]});
    ::close(in);
    ::close(out[1]);
    std::array<char, 4096> some{};
    ASSERT_GT(::read(out[0], some.data(), some.size()), 0);
    ::close(out[0]); // the reader goes, as head does
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

} // namespace
} // namespace e2e
