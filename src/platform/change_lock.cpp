// The change lock's protocol, the same on every platform (see change_lock.hpp).
#include "platform/change_lock.hpp"

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// How many times in a row a round may find that the name moved before the lock is given up:
// each such round is another session's rename, and only a name swapped without end (a member
// who does it on purpose) comes near the bound.
constexpr int kMostMoves = 1000;

} // namespace

bool lock::Site::open(File& file, const char* path, bool create) {
    return file.open(path, create ? File::Mode::readWriteCreate : File::Mode::readWrite);
}

ChangeLock::~ChangeLock() {
    release();
}

void ChangeLock::release() {
    file_.close(); // which gives up the lock
    missing_ = false;
}

bool ChangeLock::lockByte(File& file, lock::Byte byte, const std::function<void()>& onWait) {
    const lock::Try first = site_.tryLock(file, byte, err_);
    if (first == lock::Try::taken) return true;
    if (first == lock::Try::failed) return false;
    if (!told_) {
        told_ = true;
        if (onWait) onWait();
    }
    return site_.waitLock(file, byte, err_);
}

ChangeLock::Round ChangeLock::settle(const char* path, const std::function<void()>& onWait) {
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
            if (!lockByte(sibling, lock::Byte{kLockOffset, false}, onWait)) return Round::failed;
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

bool ChangeLock::acquire(const char* path, bool create, const std::function<void()>& onWait) {
    release();
    told_ = false;
    err_ = 0;
    bool made = false;
    for (int moves = 0;;) {
        // Step 1.
        if (!site_.open(file_, path, create)) {
            err_ = file_.error();
            missing_ = !create && err_ == ENOENT;
            return missing_;
        }
        made = made || file_.created();
        if (!lockByte(file_, lock::Byte{}, onWait)) {
            release();
            return false;
        }
        switch (settle(path, onWait)) {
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
