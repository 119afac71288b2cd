// The change lock's protocol against another session's steps put between its own, one place at
// a time: a stand-in of the other session works in this process through open files of its own,
// whose locks conflict with the protocol's as another process's do (open-file-description
// locks), and a site between the protocol and the system runs its next step before a chosen
// call. Every interleaving is made certain, none left to luck.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/change_lock.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ChangeLock;
using platform::FileId;
using platform::Waiting;
namespace lock = platform::lock;

// A folder of its own for each test, removed with everything in it.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "rollbook-lock-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(path_))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

private:
    fs::path path_;
};

std::string contentOf(platform::File& file) {
    std::string bytes(64, '\0');
    int err = 0;
    const long got = file.readAt(bytes.data(), bytes.size(), 0, err);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

FileId idOfName(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// Locks one byte of fd as another session does, or lets it go.
bool lockAt(int fd, long long offset) {
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(offset);
    byte.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &byte) == 0;
}

// Another session's replacement of ROLLBOOK.DAT as Windows makes it: the old file and a new
// sibling locked, then the old file let go of, the sibling renamed over the name, and only then
// the sibling let go of.
class WindowsCommit {
public:
    explicit WindowsCommit(const Folder& folder) : folder_(folder) {
        old_ = ::open(folder.file("ROLLBOOK.DAT").c_str(), O_RDWR | O_CLOEXEC);
        sibling_ =
            ::open(folder.file(kSibling).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string fresh = "new records";
        if (old_ < 0 || sibling_ < 0 || !lockAt(old_, platform::kLockOffset) ||
            !lockAt(sibling_, platform::kLockOffset) ||
            ::write(sibling_, fresh.data(), fresh.size()) != static_cast<ssize_t>(fresh.size()))
            throw std::runtime_error("the stand-in could not start its change");
    }
    ~WindowsCommit() {
        letGoOfOld();
        letGoOfSibling();
    }
    WindowsCommit(const WindowsCommit&) = delete;
    WindowsCommit& operator=(const WindowsCommit&) = delete;

    void letGoOfOld() {
        if (old_ >= 0) ::close(old_);
        old_ = -1;
    }
    void rename() {
        if (renamed_) return;
        renamed_ = true;
        if (::rename(folder_.file(kSibling).c_str(), folder_.file("ROLLBOOK.DAT").c_str()) != 0)
            throw std::runtime_error("the stand-in could not rename");
    }
    // The end of the change: the rename, where it was not made yet, then the sibling let go of.
    void finish() {
        rename();
        letGoOfSibling();
    }
    bool holdsOld() const { return old_ >= 0; }
    bool renamed() const { return renamed_; }

    static constexpr const char* kSibling = "ROLLBOOK.DAT.rollbook-new.Stand1";

private:
    void letGoOfSibling() {
        if (sibling_ >= 0) ::close(sibling_);
        sibling_ = -1;
    }
    const Folder& folder_;
    int old_ = -1;
    int sibling_ = -1;
    bool renamed_ = false;
};

// The system's operations, each first calling `before` with its name; a clock of its own that
// a pause moves on, so that a wait that gives up after a time runs at once.
class Interleaved : public lock::Site {
public:
    std::function<void(const std::string& call, lock::Byte byte)> before = [](auto&&...) {};
    int waits = 0; // the waits on a lock, and the pauses between tries

    bool open(platform::File& file, const char* path, bool create) override {
        before("open", {});
        return real_.open(file, path, create);
    }
    bool openPlainName(platform::File& file, const std::string& path, int& err) override {
        before("openPlainName", {});
        return real_.openPlainName(file, path, err);
    }
    lock::Try tryLock(platform::File& file, lock::Byte byte, int& err) override {
        before("tryLock", byte);
        return real_.tryLock(file, byte, err);
    }
    bool waitLock(platform::File& file, lock::Byte byte, int& err) override {
        before("waitLock", byte);
        ++waits;
        return real_.waitLock(file, byte, err);
    }
    std::string holder(platform::File& file, lock::Byte byte) override {
        before("holder", byte);
        return real_.holder(file, byte);
    }
    bool lockedElsewhere(platform::File& file, lock::Byte byte) override {
        before("lockedElsewhere", byte);
        return real_.lockedElsewhere(file, byte);
    }
    bool nameGives(const char* path, FileId& id, int& err) override {
        before("nameGives", {});
        return real_.nameGives(path, id, err);
    }
    std::unique_ptr<lock::Siblings> listSiblings(const char* path, int& err) override {
        before("listSiblings", {});
        return real_.listSiblings(path, err);
    }
    bool openSibling(lock::Siblings& in, const std::string& name, platform::File& file) override {
        before("openSibling", {});
        return real_.openSibling(in, name, file);
    }
    int removeSibling(lock::Siblings& in, const std::string& name) override {
        before("removeSibling", {});
        return real_.removeSibling(in, name);
    }
    void pause(int milliseconds) override {
        before("pause", {});
        ++waits;
        now_ += milliseconds;
    }
    long long nowMs() override { return now_; }

private:
    lock::Site& real_ = lock::systemSite();
    long long now_ = 0;
};

// A change that takes the lock while a Windows session's replacement lets go of the old file
// ends up holding the new file, wherever between its own calls the rename falls: the listing
// comes before the look at the name, so a rename either leaves the sibling to be seen locked or
// moves the name, which the look then sees. Without the rename before the end, the change waits
// for the sibling.
TEST(ChangeLockProtocol, HoldsTheNewFileWhereverAWindowsRenameFalls) {
    for (int renameAt = 0; renameAt <= 12; ++renameAt) {
        SCOPED_TRACE("the rename before call " + std::to_string(renameAt) + " after the wait");
        Folder folder;
        folder.write("ROLLBOOK.DAT", "old records");
        WindowsCommit other(folder);
        Interleaved site;
        int calls = -1; // counted from the wait on the old file on
        site.before = [&](const std::string& call, lock::Byte) {
            // While this change waits, the other goes on: it lets go of the old file (the
            // first wait), or comes to its end (a wait on its sibling, or on the new file).
            if (call == "waitLock" && other.holdsOld()) {
                other.letGoOfOld();
                calls = 0;
            } else if (call == "waitLock") {
                other.finish();
            } else if (calls >= 0 && calls++ == renameAt) {
                other.rename();
            }
        };
        ChangeLock lock(site);
        ASSERT_TRUE(lock.acquire(folder.file("ROLLBOOK.DAT").c_str(), false, Waiting{}))
            << platform::errorText(lock.error());
        other.finish();
        FileId held;
        ASSERT_TRUE(lock.file().identity(held));
        EXPECT_EQ(held, idOfName(folder.file("ROLLBOOK.DAT")));
        EXPECT_EQ(contentOf(lock.file()), "new records");
        EXPECT_EQ(folder.names(), std::vector<std::string>{"ROLLBOOK.DAT"});
    }
}

// A sibling's name given to the data file itself (a member's hard link) is no replacement under
// way: the lock is taken without a wait, and the name goes.
TEST(ChangeLockProtocol, ASiblingNameOfTheLockedFileItselfIsNeverWaitedFor) {
    Folder folder;
    folder.write("ROLLBOOK.DAT", "records");
    fs::create_hard_link(folder.file("ROLLBOOK.DAT"),
                         folder.file("ROLLBOOK.DAT.rollbook-new.AAAAAA"));
    folder.write("ROLLBOOK.DAT.rollbook-new.Stale1", "left by a killed session");
    Interleaved site;
    ChangeLock lock(site);
    ASSERT_TRUE(lock.acquire(folder.file("ROLLBOOK.DAT").c_str(), false, Waiting{}));
    EXPECT_EQ(site.waits, 0);
    EXPECT_EQ(contentOf(lock.file()), "records");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ROLLBOOK.DAT"});
}

// A sibling that another holds with a shared lock (a member who may only read the folder) is no
// replacement under way: the lock is taken without a wait, and the sibling goes as a stale one.
TEST(ChangeLockProtocol, ASiblingHeldSharedIsNoReplacementUnderWay) {
    Folder folder;
    folder.write("ROLLBOOK.DAT", "records");
    folder.write("ROLLBOOK.DAT.rollbook-new.Shared", "");
    const int other =
        ::open(folder.file("ROLLBOOK.DAT.rollbook-new.Shared").c_str(), O_RDONLY | O_CLOEXEC);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_start = static_cast<off_t>(platform::kLockOffset);
    shared.l_len = 1;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &shared), 0);
    Interleaved site;
    ChangeLock lock(site);
    ASSERT_TRUE(lock.acquire(folder.file("ROLLBOOK.DAT").c_str(), false, Waiting{{}, 1000}));
    EXPECT_EQ(site.waits, 0);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ROLLBOOK.DAT"});
    ::close(other);
}

// A wait that gives up after a time tells once, before it waits, and ends with kLockHeld; the
// lock file of the earlier release, where there is one, is waited for first, and never made.
TEST(ChangeLockProtocol, AWaitGivesUpAfterItsTimeOnEitherLock) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "ROLLBOOK.DAT.lock held" : "ROLLBOOK.DAT held");
        Folder folder;
        folder.write("ROLLBOOK.DAT", "records");
        if (earlier) folder.write("ROLLBOOK.DAT.lock", "");
        const int other =
            ::open(folder.file(earlier ? "ROLLBOOK.DAT.lock" : "ROLLBOOK.DAT").c_str(),
                   O_RDWR | O_CLOEXEC);
        ASSERT_TRUE(lockAt(other, earlier ? 0 : platform::kLockOffset));
        Interleaved site;
        int told = 0;
        ChangeLock lock(site);
        EXPECT_FALSE(lock.acquire(folder.file("ROLLBOOK.DAT").c_str(), false,
                                  Waiting{[&](const std::string&) { ++told; }, 500}));
        EXPECT_EQ(lock.error(), platform::kLockHeld);
        EXPECT_EQ(told, 1);
        EXPECT_GT(site.waits, 1);
        ::close(other);
        EXPECT_TRUE(lock.acquire(folder.file("ROLLBOOK.DAT").c_str(), false, Waiting{{}, 500}));
        EXPECT_EQ(folder.names().size(), earlier ? 2U : 1U);
    }
}

// A name that gives another file at every look (a member who swaps it without end) is given up
// after a bound, without a wait on anything.
TEST(ChangeLockProtocol, ANameThatNeverStaysIsGivenUp) {
    class Moving : public Interleaved {
        bool nameGives(const char*, FileId& id, int&) override {
            id = FileId{1, ++next_};
            return true;
        }
        unsigned long long next_ = 0;
    };
    Folder folder;
    folder.write("ROLLBOOK.DAT", "records");
    Moving site;
    ChangeLock lock(site);
    EXPECT_FALSE(lock.acquire(folder.file("ROLLBOOK.DAT").c_str(), false, Waiting{}));
    EXPECT_EQ(lock.error(), platform::kNotTheLockedFile);
    EXPECT_EQ(site.waits, 0);
}

} // namespace
