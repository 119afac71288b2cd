// The change lock's protocol, the same on every platform (see change_lock.hpp).
#include "platform/change_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

// How many times in a row a round may find that the name moved before the lock is given up:
// each such round is another session's rename, and only a name swapped without end (a member
// who does it on purpose) comes near the bound.
constexpr int kMostMoves = 1000;

// The pause between tries of a lock that a wait gives up after a time: short at first, so that
// a brief change of another session costs little, and longer later.
constexpr int kFirstPauseMs = 1;
constexpr int kLongestPauseMs = 100;

} // namespace

bool lock::Site::open(File& file, const char* path, bool create) {
    return file.open(path, create ? File::Mode::readWriteCreate : File::Mode::readWrite);
}

ChangeLock::~ChangeLock() {
    release();
}

void ChangeLock::release() {
    file_.close(); // which gives up the lock
    legacy_.close();
    missing_ = false;
}

bool ChangeLock::lockByte(File& file, lock::Byte byte, const Waiting& waiting) {
    const lock::Try first = site_.tryLock(file, byte, err_);
    if (first == lock::Try::taken) return true;
    if (first == lock::Try::failed) return false;
    if (!told_) {
        told_ = true;
        // Who holds the lock is looked for (on Linux through every process's open files) only
        // for a notice that tells it.
        if (waiting.tell) waiting.tell(site_.holder(file, byte));
    }
    if (waiting.giveUpMs < 0) return site_.waitLock(file, byte, err_);
    for (int pause = kFirstPauseMs;; pause = std::min(pause * 2, kLongestPauseMs)) {
        const long long left = deadline_ - site_.nowMs();
        if (left <= 0) {
            err_ = kLockHeld;
            return false;
        }
        site_.pause(static_cast<int>(std::min<long long>(pause, left)));
        const lock::Try again = site_.tryLock(file, byte, err_);
        if (again == lock::Try::taken) return true;
        if (again == lock::Try::failed) return false;
    }
}

bool ChangeLock::lockEarlierRelease(const char* path, const Waiting& waiting) {
    int err = 0;
    // One that cannot be opened (a link, another user's file) is no lock of a session that
    // could change this file, and never keeps a change from going ahead.
    if (!site_.openPlainName(legacy_, std::string(path) + ".lock", err)) return true;
    if (lockByte(legacy_, lock::Byte{0, true}, waiting)) return true;
    legacy_.close();
    return false;
}

ChangeLock::Round ChangeLock::settle(const char* path, const Waiting& waiting) {
    FileId held;
    if (!file_.identity(held)) {
        err_ = file_.error();
        return Round::failed;
    }
    // Step 2: the listing, taken under the lock.
    int err = 0;
    std::unique_ptr<lock::Siblings> siblings = site_.listSiblings(path, err);
    std::vector<std::string> stale;
    for (std::size_t i = 0; siblings && i < siblings->names.size(); ++i) {
        const std::string& name = siblings->names[i];
        File sibling;
        if (!site_.openSibling(*siblings, name, sibling)) {
            // A link under a sibling's name is no sibling that this program made; one that
            // cannot be opened to look (another user's, just made) is left alone.
            if (sibling.error() == ELOOP || sibling.error() == kNotRegularFile)
                stale.push_back(name);
            continue;
        }
        // Another name of the locked file is no replacement, whatever its lock says.
        FileId id;
        const bool itself = sibling.identity(id) && id == held;
        // A replacement holds its sibling's lock exclusively; a shared lock of another (a member
        // who may read the folder) is no change under way, and is never waited for.
        if (!itself && site_.lockedElsewhere(sibling, lock::Byte{kLockOffset, false})) {
            // A replacement under way. The old file is let go first: the replacement may be
            // waiting for it to be closed.
            file_.close();
            if (!lockByte(sibling, lock::Byte{kLockOffset, false}, waiting)) return Round::failed;
            return Round::waited;
        }
        stale.push_back(name);
    }
    // Step 3: the name, looked at after the listing. A name that cannot be looked at is told as
    // what it is, not taken for one that moved.
    FileId named;
    if (!site_.nameGives(path, named, err)) {
        if (err == ENOENT) return Round::again;
        err_ = err;
        return Round::failed;
    }
    if (!(named == held)) return Round::again;
    // Step 4: the siblings that no running change owns go, now that the lock is the name's.
    for (const std::string& name : stale)
        (void)site_.removeSibling(*siblings, name);
    return Round::theName;
}

bool ChangeLock::acquire(const char* path, bool create, const Waiting& waiting) {
    release();
    told_ = false;
    err_ = 0;
    deadline_ = waiting.giveUpMs < 0 ? -1 : site_.nowMs() + waiting.giveUpMs;
    if (!lockEarlierRelease(path, waiting)) return false;
    bool made = false;
    for (int moves = 0;;) {
        // A wait that gives up after a time gives up between rounds too.
        if (deadline_ >= 0 && told_ && site_.nowMs() >= deadline_) {
            err_ = kLockHeld;
            release();
            return false;
        }
        // Step 1.
        if (!site_.open(file_, path, create)) {
            err_ = file_.error();
            legacy_.close();
            missing_ = !create && err_ == ENOENT;
            return missing_;
        }
        made = made || file_.created();
        if (!lockByte(file_, lock::Byte{}, waiting)) {
            release();
            return false;
        }
        switch (settle(path, waiting)) {
        case Round::theName:
            file_.created_ = made;
            return true;
        case Round::failed:
            release();
            return false;
        case Round::waited:
            moves = 0;
            break;
        case Round::again:
            file_.close();
            if (++moves >= kMostMoves) {
                err_ = kNotTheLockedFile;
                release();
                return false;
            }
            break;
        }
    }
}

} // namespace platform
