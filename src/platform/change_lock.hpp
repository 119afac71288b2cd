// The change lock: the one protocol by which the sessions of every platform that change a file
// take turns, written once over the primitives of lock_site.hpp.
//
// The lock is the system's lock on the byte at kLockOffset of the file itself, so that every
// session that reaches the file, by whatever name, link or hard link, locks the same thing, and
// no member of the folder can move it aside or put another in its place. It holds the file
// open, read and write, for the change to use, and goes with the file's descriptor however the
// process ends.
//
// A change replaces the file by a sibling (see Replacement) that it makes and locks at
// kLockOffset while it holds the file's lock, and keeps locked until its rename is done. On
// POSIX it renames the sibling while it still holds the old file's lock; on Windows, where an
// open file cannot be renamed over everywhere, it lets go of the old file first, then renames.
//
// The invariant: a session that holds the lock of the file that the name gave when it opened it
// either finds, in one listing taken after it took the lock, a sibling of that file that is
// locked elsewhere, or finds, when it then looks, that the name still gives the file it locked,
// or finds that the name has moved. Why it holds: a replacer made and locked its sibling before
// it let go of the old file, and lets go of the sibling only after the rename; so while its
// sibling still has the sibling's name it is seen locked, and once renamed the name gives it.
// Hence the order of each round, and the rule to start again on any change:
//   1. open what the name gives, and take its lock (waiting, where another session holds it);
//   2. list the siblings: one locked elsewhere is a replacement under way: let go, wait until
//      it is done, start again;
//   3. only then look at the name: where it no longer gives the locked file, start again;
//   4. the lock is the name's: remove the siblings that no running change owns.
// A sibling that is the locked file itself (a hard link planted under a sibling's name) is no
// replacement under way: it is removed with the stale ones, and never waited for. Every round
// that starts again has waited on a lock or seen the name move, and a name that keeps moving is
// given up after a bound, so that no loop turns without progress.
//
// While the lock file "<name>.lock" of the release before one lock per file exists beside the
// name, its first byte is locked first (as that release locked it), so that its sessions and
// these exclude each other; it is never made.
#pragma once

#include <functional>
#include <string>

#include "platform/file.hpp"
#include "platform/lock_site.hpp"

namespace platform {

// How a change waits where another session holds the lock.
struct Waiting {
    // Called once, before the first wait, with who holds the lock where the system can tell
    // (else empty).
    std::function<void(const std::string& holder)> tell;
    // How long to wait in all before giving up with kLockHeld; below 0, as long as it takes.
    long long giveUpMs = -1;
};

class ChangeLock {
public:
    explicit ChangeLock(lock::Site& site = lock::systemSite()) : site_(site) {}
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;
    ~ChangeLock();

    // Opens the file at path and takes its lock by the protocol above. A missing file is made
    // where `create` says so; else acquire succeeds with missing() and nothing locked, as there
    // is nothing to change. On a failure the reason is in error(): kLockHeld where the wait
    // gave up.
    bool acquire(const char* path, bool create, const Waiting& waiting);
    void release();

    bool missing() const { return missing_; }
    File& file() { return file_; }
    int error() const { return err_; }

private:
    // Takes the lock of the byte of `file`, waiting as `waiting` says.
    bool lockByte(File& file, lock::Byte byte, const Waiting& waiting);
    // Takes the first byte of the earlier release's lock file, where there is one.
    bool lockEarlierRelease(const char* path, const Waiting& waiting);
    // One round of steps 2 to 4, holding the lock of file_: whether the lock is the name's.
    enum class Round { theName, again, waited, failed };
    Round settle(const char* path, const Waiting& waiting);

    lock::Site& site_;
    File legacy_; // "<name>.lock", locked while the change runs
    File file_;
    bool missing_ = false;
    bool told_ = false;
    long long deadline_ = -1;
    int err_ = 0;
};

} // namespace platform
