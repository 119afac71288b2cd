// The atomic replacement on POSIX: a sibling made and locked in the target's folder, held open,
// written (cloned or copied inside the system where it can), synced, and renamed over the
// target by renameat, with what became of the target told after a failed rename.
#include "platform/ending_signals.hpp"
#include "platform/file.hpp"
#include "platform/posix_files.hpp"
#include "platform/raw_io.hpp"
#include "platform/sibling_name.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONE, RENAME_EXCHANGE
#include <sys/ioctl.h>
#endif
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

using posix::idOf;
using posix::LastName;
using posix::NamedAt;
using posix::siblingName;
using posix::syncFolder;

// ---- The atomic replace -------------------------------------------------------------------

void Replacement::discard() {
    if (!temp_.empty()) {
        file_.close();
        ending::SignalBlock held;
        ::unlinkat(folder_, temp_.c_str(), 0);
        ending::forgetSibling(slot_);
        slot_ = -1;
        temp_.clear();
    }
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

namespace {

// The facts of the name in the folder, its link itself where it is one; false, with the reason
// in err, where they cannot be read. `link` tells whether the name is a symbolic link;
// `spelled` is its path, for a refusal that names it.
bool inspect(int folder, const std::string& name, const std::string& spelled,
             Replacement::NameFacts& facts, bool& link, int& err) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        return errno == ENOENT;
    }
    facts.exists = true;
    facts.folder = S_ISDIR(st.st_mode);
    facts.plain = S_ISREG(st.st_mode);
    facts.links = static_cast<unsigned long>(st.st_nlink);
    facts.id = idOf(st);
    link = S_ISLNK(st.st_mode);
    if (facts.plain && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0)
        facts.writeRefusal = errno;
    else if (facts.plain)
        facts.writeRefusal = posix::othersFileRefusal(folder, st, spelled);
    return true;
}

} // namespace

// Resolves the target once, by the walk of trusted links (the last name followed for the
// user's file, to the file's own folder, and taken itself for a scratch file), and holds the
// folder reached open, so that every later look and the rename concern the same folder
// whatever happens to the path.
bool Replacement::openFolder(const char* target, Target kind) {
    NamedAt at;
    err_ = posix::resolveName(target, at,
                              kind == Target::usersFile ? LastName::followed : LastName::itself);
    if (err_ == 0 && at.linked && !at.exists) err_ = kLinkToNothing;
    if (err_ != 0) return false;
    name_ = at.name;
    folderPath_ = at.spelled.substr(0, at.spelled.size() - name_.size());
    folder_ = std::exchange(at.folder, -1);
    return true;
}

// Opens the target's folder and checks its name there by the common rule.
bool Replacement::resolve(const char* target, Target kind, const FileId* locked, bool probe) {
    if (!openFolder(target, kind)) return false;
    verify_ = locked != nullptr;
    if (verify_) locked_ = *locked;
    NameFacts facts;
    bool link = false;
    if (!inspect(folder_, name_, folderPath_ + name_, facts, link, err_)) return false;
    err_ = refusal(facts, kind, locked);
    if (err_ != 0) return false;
    // A scratch name (replaced whatever stands there: a link itself, not what it points at)
    // that shares its file with another name is let go at once, so that it never counts as a
    // link of that file.
    if (kind == Target::scratch && !probe && facts.exists && !link && facts.links > 1 &&
        ::unlinkat(folder_, name_.c_str(), 0) != 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool Replacement::stillTheLockedFile() {
    if (!verify_) return true;
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && idOf(st) == locked_)
        return true;
    err_ = kNotTheLockedFile;
    return false;
}

// Siblings of the target that a process ended by SIGKILL or a power cut left behind. Runs
// under the target's change lock, so no other session is making one.
void Replacement::removeStaleSiblings() {
    int copy = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!sibling::isSiblingOf(entry->d_name, name_)) continue;
        // One whose lock is held belongs to a change that runs, in this process or another;
        // one that cannot be opened to look (another user's, just made) is left alone too.
        const int fd = ::openat(folder_, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno != ELOOP) continue;
        const bool running = fd >= 0 && posix::lockedElsewhere(fd, kLockOffset);
        if (fd >= 0) ::close(fd);
        if (!running && entry->d_name != temp_) (void)::unlinkat(folder_, entry->d_name, 0);
    }
    ::closedir(listing);
}

bool Replacement::begin(const char* target, Target kind, const FileAccess& owned,
                        const FileId* locked) {
    discard();
    writeBehind_ = kind == Target::usersFile;
    if (!resolve(target, kind, locked, false)) {
        discard();
        return false;
    }
    // A user's file's siblings go with its change lock (see change_lock.hpp); a scratch file's,
    // which the data file's lock guards, here.
    if (kind == Target::scratch) removeStaleSiblings();
    int fd = -1;
    {
        // Made and noted in one step: an ending signal can never come between the two.
        ending::SignalBlock held;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            std::string name = siblingName(name_);
            if (name.size() > NAME_MAX) {
                err_ = ENAMETOOLONG;
                break;
            }
            fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            if (fd >= 0) {
                temp_ = name;
                slot_ = ending::noteSibling(folder_, temp_);
            } else if (errno != EEXIST) {
                err_ = errno;
                break;
            }
        }
    }
    if (fd < 0) {
        if (err_ == 0) err_ = EEXIST;
        discard();
        return false;
    }
    file_.fd_ = fd;
    struct stat made {};
    if (!posix::lockByteNow(fd, kLockOffset, err_) || ::fstat(fd, &made) != 0) {
        if (err_ == 0) err_ = errno;
        discard();
        return false;
    }
    siblingId_ = idOf(made);
    outcome_ = Outcome::unchanged;
    folderSyncErr_ = 0;
    writtenBackTo_ = 0;
    dirty_ = true;
    // Owner and group go first: a change of owner may clear permission bits. Where the system
    // refuses the owner, the group may still be kept; where it refuses both, the new file is
    // this user's, as any file this user makes.
    if (owned.owner >= 0 || owned.group >= 0) {
        auto group = static_cast<gid_t>(owned.group);
        int kept = ::fchown(fd, static_cast<uid_t>(owned.owner), group);
        if (kept != 0) kept = ::fchown(fd, static_cast<uid_t>(-1), group);
        (void)kept;
    }
    if (::fchmod(fd, static_cast<mode_t>(owned.mode)) != 0) {
        err_ = errno;
        discard();
        return false;
    }
    return true;
}

int Replacement::check(const char* target, Target kind, const FileId* locked) {
    Replacement probe;
    if (!probe.resolve(target, kind, locked, true)) return probe.err_;
    // The sibling is made in the folder.
    if (::faccessat(probe.folder_, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

namespace {

// Copies length bytes of `from` at offset to the position of `to` (moving it on), inside the
// system where it can, else through a buffer; the position of `from` stays. 0, or the reason.
int copyRange(int from, off_t offset, int to, off_t length) {
#ifdef __linux__
    while (length > 0) {
        const ssize_t moved =
            ::copy_file_range(from, &offset, to, nullptr, static_cast<std::size_t>(length), 0);
        if (moved <= 0) {
            // Where the kernel cannot (another file system, an old kernel), the buffer does;
            // a real failure shows there again.
            if (moved < 0 && errno == EINTR) continue;
            break;
        }
        length -= moved;
    }
#endif
    std::array<char, std::size_t{64} * 1024> buf{};
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(length, buf.size()));
        const ssize_t got = ::pread(from, buf.data(), want, offset);
        if (got <= 0) return got < 0 ? errno : EIO; // the file is shorter than it was
        if (raw::write(to, buf.data(), static_cast<std::size_t>(got)) != got) return errno;
        offset += got;
        length -= got;
    }
    return 0;
}

// Gives `to` the blocks of `from`, shared until either is written, where the file system has
// reflinks (XFS, btrfs); false, with `to` unchanged, where it cannot.
bool cloneBlocks(int to, int from) {
#ifdef FICLONE
    return ::ioctl(to, FICLONE, from) == 0;
#else
    (void)to;
    (void)from;
    return false;
#endif
}

// Makes `to`, from its start, a copy of all of `from`: a clone of its blocks where the file
// system has reflinks, else copyRange. 0, or the reason.
int copyWhole(int from, int to) {
    if (cloneBlocks(to, from)) return 0;
    struct stat st {};
    if (::fstat(from, &st) != 0) return errno;
    return copyRange(from, 0, to, st.st_size);
}

} // namespace

bool Replacement::append(File& from, long long offset, long long length) {
    // A user's file is synced at the commit: what is copied into it is sent on to the disk in
    // steps of some megabytes, so that the disk writes while the rest is copied and the sync
    // waits for little more than the last step; never for each run of records, which a
    // delete of many scattered records copies by the thousand.
    dirty_ = true;
    constexpr off_t kPiece = off_t{8} << 20;
    auto at = static_cast<off_t>(offset);
    auto left = static_cast<off_t>(length);
    while (left > 0) {
        const off_t piece = writeBehind_ ? std::min(left, kPiece) : left;
        err_ = copyRange(from.fd_, at, file_.fd_, piece);
        if (err_ != 0) return false;
        if (writeBehind_) startWriteBack();
        at += piece;
        left -= piece;
    }
    return true;
}

void Replacement::startWriteBack() {
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr off_t kStep = off_t{8} << 20;
    constexpr off_t kPage = 4096;
    const off_t at = ::lseek(file_.fd_, 0, SEEK_CUR);
    if (at < 0 || at - writtenBackTo_ < kStep) return;
    const off_t end = at / kPage * kPage;
    (void)::sync_file_range(file_.fd_, writtenBackTo_, end - writtenBackTo_, SYNC_FILE_RANGE_WRITE);
    writtenBackTo_ = end;
#endif
}

bool Replacement::overwriteScratch(const char* target, Replacement* source,
                                   const FileAccess& owned) {
    Replacement scratch;
    if (!scratch.openFolder(target, Target::scratch)) return false;
    // What a replacement would leave: the owner, group and mode of the data file.
    auto fits = [&](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 07777) == owned.mode &&
               static_cast<long>(st.st_uid) == owned.owner &&
               static_cast<long>(st.st_gid) == owned.group;
    };
    struct stat named {};
    if (::fstatat(scratch.folder_, scratch.name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !fits(named))
        return false;
    if (source == nullptr) return true;
    scratch.removeStaleSiblings();
    int fd = -1;
    do {
        fd = ::openat(scratch.folder_, scratch.name_.c_str(),
                      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // The very file that was looked at, whatever happened to the name meanwhile; then cut to
    // the copy's size, as the old content may be longer.
    struct stat opened {};
    struct stat from {};
    const int in = source->file_.fd_;
    const bool done = ::fstat(fd, &opened) == 0 && fits(opened) && idOf(opened) == idOf(named) &&
                      ::fstat(in, &from) == 0 && copyWhole(in, fd) == 0 &&
                      ::ftruncate(fd, from.st_size) == 0;
    return ::close(fd) == 0 && done;
}

bool Replacement::nameIdentity(const char* name, FileId& id, unsigned long& links) {
    NamedAt at;
    struct stat st {};
    if (posix::walkName(name, LastName::itself, at) != 0 ||
        ::fstatat(at.folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    id = idOf(st);
    links = static_cast<unsigned long>(st.st_nlink);
    return true;
}

bool Replacement::cloneOf(File& from) {
    dirty_ = true;
    return cloneBlocks(file_.fd_, from.fd_);
}

bool Replacement::copyOf(Replacement& source) {
    dirty_ = true;
    err_ = copyWhole(source.file_.fd_, file_.fd_);
    return err_ == 0;
}

Replacement::Outcome Replacement::settle() {
    struct stat named {};
    if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
        if (idOf(named) == siblingId_) return Outcome::done;
    } else if (errno != ENOENT) {
        return Outcome::unknown;
    }
    // The name gives another file, or none: the new version is not in place as long as the
    // sibling still has its own name.
    struct stat sib {};
    if (::fstatat(folder_, temp_.c_str(), &sib, AT_SYMLINK_NOFOLLOW) == 0 &&
        idOf(sib) == siblingId_)
        return Outcome::unchanged;
    return Outcome::unknown;
}

namespace {

// Trades the names of two files of a folder in one step, where the file system can: a file
// renamed over an old one is written out at once by file systems such as ext4 (which guard a
// replaced file against a crash), which costs what not syncing it was to save, and a trade is
// no such replacement. False, with nothing changed, where it cannot (or `to` names nothing).
bool exchangeNames(int folder, const std::string& from, const std::string& to) {
#ifdef RENAME_EXCHANGE
    return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0;
#else
    (void)folder;
    (void)from;
    (void)to;
    return false;
#endif
}

} // namespace

bool Replacement::commit(Durability durability, File* /*lockedOriginal*/) {
    // A user's file's sibling stays open, and so locked, through the rename; a scratch file's
    // is closed first, which on a network file system is where a failed write shows.
    const bool keepOpen = durability == Durability::synced;
    outcome_ = Outcome::unchanged;
    if (!readyToRename(durability, keepOpen)) return false;
    // A file put in place unsynced trades names with the old one where it can (see
    // exchangeNames); the old one was never removed first, so a failure leaves it in place.
    if (durability == Durability::renamedOnly && exchangeNames(folder_, temp_, name_)) {
        (void)::unlinkat(folder_, temp_.c_str(), 0); // the old file, under the sibling's name
    } else if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
        // A name swapped after the last look is itself replaced by the rename, which never
        // follows a link: no file but the target's entry in this folder changes. A rename that
        // says it failed may still have been made (a network folder whose reply was lost): the
        // name tells.
        err_ = errno;
        outcome_ = settle();
        if (outcome_ != Outcome::done) {
            // The sibling's name is let go either way: where the rename was made after all,
            // that name is gone already.
            discard();
            return false;
        }
    }
    outcome_ = Outcome::done;
    {
        ending::SignalBlock held;
        ending::forgetSibling(slot_);
        slot_ = -1;
        temp_.clear();
    }
    // The rename itself is atomic: from here on the target holds the new content. Syncing the
    // folder makes the new name durable.
    if (durability == Durability::synced) folderSyncErr_ = syncFolder(folder_);
    file_.close();
    discard();
    return true;
}

} // namespace platform
