// Ending signals in the middle of a change: whatever signal ends a session, no sibling of a
// file it was changing stays behind, and neither file changes.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {
namespace {

const records::studentRecord kAnn = makeRecord(1, "Ann", 20, 100, 90, 60);
const records::studentRecord kBob = makeRecord(2, "Bob", 21, 50, 50, 50);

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

} // namespace
} // namespace e2e
