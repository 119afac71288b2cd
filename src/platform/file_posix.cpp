// POSIX files and standard streams: file descriptors, fsync, record locks through fcntl, and
// rename for the atomic replace.
#include "platform/ending_signals.hpp"
#include "platform/file.hpp"
#include "platform/raw_io.hpp"
#include "platform/sibling_name.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONE
#include <sys/ioctl.h>
#endif
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// ---- The process and its standard streams -------------------------------------------------

void prepareProcess() {
    // open() takes the lowest free number, so each closed one of 0, 1 and 2 is filled in turn.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)::open("/dev/null", O_RDWR);
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

void binaryStandardOutput() {} // POSIX translates nothing

long readStandardInput(char* buf, std::size_t n) {
    return raw::read(STDIN_FILENO, buf, n);
}

unsigned consoleCodePage() {
    return 0;
}

namespace raw {

void waitReadable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

long read(int fd, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor in non-blocking mode that has nothing yet (a standard input that
            // another program left so) is waited for, not taken as a failure or an end.
            waitReadable(fd);
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

long write(int fd, const void* buf, std::size_t n) {
    for (;;) {
        ssize_t put = ::write(fd, buf, n);
        if (put >= 0 || errno != EINTR) return static_cast<long>(put);
    }
}

} // namespace raw

unsigned newFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666U & ~static_cast<unsigned>(mask);
}

// ---- Open files ---------------------------------------------------------------------------

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Opens path (relative to folder) without blocking, as opening a FIFO would otherwise wait for
// a writer that never comes, and keeps only a plain file (or, where `streams` allows, a FIFO):
// a folder is refused with EISDIR, any other kind with kNotRegularFile. Gives the descriptor,
// or -1 with the reason in err.
int openPlain(int folder, const char* path, int flags, unsigned mode, int& err,
              bool streams = false) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    do {
        fd = ::openat(folder, path, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        err = errno == ELOOP && (flags & O_NOFOLLOW) != 0 ? kNotRegularFile : errno;
        return -1;
    }
    struct stat st {};
    err = 0;
    // A FIFO (or a pipe reached by its name in /dev/fd) stays in non-blocking mode: its reads
    // wait for data in poll(), which also waits for a writer that has not come yet, where a
    // blocking read would find the end at once and a blocking open would wait for ever for a
    // writer that came and went while the FIFO was being opened.
    if (streams && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return fd;
    const bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!fits) {
        // Only writing refuses a folder by itself; reading one is refused alike.
        if (S_ISDIR(st.st_mode))
            err = EISDIR;
        else if (st.st_mode != 0 && !S_ISREG(st.st_mode))
            err = kNotRegularFile;
        else
            err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

FileId idOf(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

} // namespace

bool File::open(const char* path, Mode mode) {
    if (fd_ >= 0) close();
    int flags = O_RDONLY;
    if (mode == Mode::readWrite) flags = O_RDWR;
    if (mode == Mode::readWriteCreate) flags = O_RDWR | O_CREAT;
    fd_ = openPlain(AT_FDCWD, path, flags, 0666, err_, mode == Mode::readStream);
    struct stat st {};
    stream_ =
        fd_ >= 0 && mode == Mode::readStream && ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
    return fd_ >= 0;
}

bool File::openStandardInput() {
    if (fd_ >= 0) close();
    fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) err_ = errno;
    return fd_ >= 0;
}

// ---- The change lock ----------------------------------------------------------------------

namespace {

// Open-file-description locks where the system has them (chosen in the build): they belong to
// the open file, so no other descriptor's close can drop them. Classic record locks serve
// elsewhere, as the program never opens a second descriptor of a lock file that it holds.
// Either kind excludes the other, and the record locks that Wine takes for LockFileEx.
constexpr int kLockTry = ROLLBOOK_LOCK_TRY;
constexpr int kLockWait = ROLLBOOK_LOCK_WAIT;

} // namespace

ChangeLock::~ChangeLock() {
    release();
}

void ChangeLock::release() {
    if (fd_ >= 0) ::close(fd_); // which gives up the lock
    fd_ = -1;
}

namespace {

// Opens the lock file `name` (the lock file of path), making it with `mode` where it is
// missing; where this user may make no file in the folder, the file at path itself stands in,
// and `name` becomes path. The descriptor, -1 with the reason in err, or -2 where another
// session made the lock file first and the open is to be tried again.
int openLockFile(const char* path, std::string& name, unsigned mode, int& err) {
    // Never through a link: the lock file is the program's own, beside the name.
    int fd = openPlain(AT_FDCWD, name.c_str(), O_RDWR | O_NOFOLLOW, 0, err);
    if (fd >= 0 || err != ENOENT) return fd;
    fd = openPlain(AT_FDCWD, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode, err);
    if (fd >= 0) {
        (void)::fchmod(fd, static_cast<mode_t>(mode));
        return fd;
    }
    if (err == EEXIST) return -2;
    if (err != EACCES && err != EPERM && err != EROFS) return -1;
    // A folder where this user may make no file: no change here can make one either, but an add
    // may still append to the file in place. The lock is then taken on the file itself, as a
    // session of either platform takes it there.
    name = path;
    return openPlain(AT_FDCWD, path, O_RDWR | O_CREAT, 0666, err);
}

// Locks the first byte of fd, the byte that Windows locks too: at once when it is free, else
// calling onWait (once in all, by `told`) and then waiting. False with the reason in err.
bool lockFirstByte(int fd, const std::function<void()>& onWait, bool& told, int& err) {
    struct flock first {};
    first.l_type = F_WRLCK;
    first.l_whence = SEEK_SET;
    first.l_start = 0;
    first.l_len = 1;
    if (::fcntl(fd, kLockTry, &first) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        err = errno;
        return false;
    }
    if (!told && onWait) onWait();
    told = true;
    while (::fcntl(fd, kLockWait, &first) != 0) {
        if (errno != EINTR) {
            err = errno;
            return false;
        }
    }
    return true;
}

// Whether the name still gives the open file: a lock file removed while this session waited
// guards nothing any more, since the next session makes a new one.
bool stillNamed(int fd, const std::string& name) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
           idOf(held) == idOf(named);
}

} // namespace

bool ChangeLock::acquire(const char* path, const std::function<void()>& onWait) {
    release();
    lockFile_ = std::string(path) + ".lock";
    // A new lock file may be used by everyone who may change the file: it gets the file's own
    // read and write bits where the file exists, past the umask.
    unsigned mode = newFileMode();
    struct stat target {};
    if (::stat(path, &target) == 0 && S_ISREG(target.st_mode)) mode = target.st_mode & 0666;
    bool told = false;
    for (;;) {
        const int fd = openLockFile(path, lockFile_, mode, err_);
        if (fd == -2) continue; // another session made it first
        if (fd < 0) return false;
        if (!lockFirstByte(fd, onWait, told, err_)) {
            ::close(fd);
            return false;
        }
        // The lock counts only on the file that the name gives.
        if (stillNamed(fd, lockFile_)) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
}

long File::readAt(void* buf, std::size_t n, long long offset, int& err) const {
    auto* at = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, at + done, n - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            err = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

bool File::size(long long& bytes) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        err_ = errno;
        return false;
    }
    bytes = static_cast<long long>(st.st_size);
    return true;
}

bool File::seek(long long offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool File::truncate(long long bytes) {
    int rc = 0;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(bytes));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool File::access(FileAccess& owned) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        err_ = errno;
        return false;
    }
    owned.mode = st.st_mode & 07777;
    owned.owner = static_cast<long>(st.st_uid);
    owned.group = static_cast<long>(st.st_gid);
    return true;
}

bool File::identity(FileId& id) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        err_ = errno;
        return false;
    }
    id = idOf(st);
    return true;
}

bool File::sync() {
    if (::fsync(fd_) != 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool File::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    stream_ = false;
    // A failed close may still have released the descriptor; it is never retried.
    if (rc != 0 && errno != EINTR) {
        err_ = errno;
        return false;
    }
    return true;
}

// ---- Siblings removed on an ending signal -------------------------------------------------

namespace {

// A fresh sibling name for the file `of`.
std::string siblingName(const std::string& of) {
    static unsigned long long state = [] {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<unsigned long long>(now.tv_nsec) ^
               (static_cast<unsigned long long>(now.tv_sec) << 20) ^
               (static_cast<unsigned long long>(::getpid()) << 40);
    }();
    return sibling::nameFor(of, state);
}

// The folder part of a path ("." for none), and its name part.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- Scratch files ------------------------------------------------------------------------

bool File::openScratch(const char* beside) {
    if (fd_ >= 0) close();
    const std::string folder = folderOf(beside);
#ifdef O_TMPFILE
    // A file with no name at all, where the file system can make one.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        err_ = errno;
        return false;
    }
#endif
    // Elsewhere a sibling's name, let go the moment it is made: the ending signals are held
    // meanwhile, and one that a SIGKILL left goes with the next replacement of the file.
    const std::string name = nameOf(beside);
    ending::Held held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/" + siblingName(name);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            (void)::unlink(path.c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    err_ = errno;
    return false;
}

// ---- The atomic replace -------------------------------------------------------------------

void Replacement::discard() {
    if (!temp_.empty()) {
        file_.close();
        ending::Held held;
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
// in err, where they cannot be read. `link` tells whether the name is a symbolic link.
bool inspect(int folder, const std::string& name, Replacement::NameFacts& facts, bool& link,
             int& err) {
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
    return true;
}

} // namespace

// Resolves the target once: a link to the user's file is followed (once, to the file's own
// folder), and that folder opened, so that every later look and the rename concern the same
// folder whatever happens to the path.
bool Replacement::openFolder(const char* target, Target kind) {
    std::string path = target;
    struct stat st {};
    if (kind == Target::usersFile && ::lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(target, nullptr);
        if (real == nullptr) {
            err_ = errno;
            return false;
        }
        path = real;
        std::free(real); // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    }
    folderPath_ = folderOf(path);
    name_ = nameOf(path);
    folder_ = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ >= 0) return true;
    err_ = errno;
    return false;
}

// Opens the target's folder and checks its name there by the common rule.
bool Replacement::resolve(const char* target, Target kind, const FileId* locked, bool probe) {
    if (!openFolder(target, kind)) return false;
    verify_ = locked != nullptr;
    if (verify_) locked_ = *locked;
    NameFacts facts;
    bool link = false;
    if (!inspect(folder_, name_, facts, link, err_)) return false;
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
    while (const dirent* entry = ::readdir(listing))
        if (sibling::isSiblingOf(entry->d_name, name_)) (void)::unlinkat(folder_, entry->d_name, 0);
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
    removeStaleSiblings();
    int fd = -1;
    {
        // Made and noted in one step: an ending signal can never come between the two.
        ending::Held held;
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
    // A user's file is synced at the commit: each piece copied into it is sent on to the disk
    // at once, so that the disk writes while the rest is copied and the sync waits for little
    // more than the last piece.
    constexpr off_t kPiece = off_t{64} << 20;
    auto from_ = static_cast<off_t>(offset);
    auto left = static_cast<off_t>(length);
    while (left > 0) {
        const off_t piece = writeBehind_ ? std::min(left, kPiece) : left;
        const off_t start = writeBehind_ ? ::lseek(file_.fd_, 0, SEEK_CUR) : -1;
        err_ = copyRange(from.fd_, from_, file_.fd_, piece);
        if (err_ != 0) return false;
#ifdef SYNC_FILE_RANGE_WRITE
        if (start >= 0) (void)::sync_file_range(file_.fd_, start, piece, SYNC_FILE_RANGE_WRITE);
#endif
        from_ += piece;
        left -= piece;
    }
    return true;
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

bool Replacement::cloneOf(File& from) {
    return cloneBlocks(file_.fd_, from.fd_);
}

bool Replacement::copyOf(Replacement& source) {
    err_ = copyWhole(source.file_.fd_, file_.fd_);
    return err_ == 0;
}

bool Replacement::commit(Durability durability) {
    // A name swapped after the last look is itself replaced by the rename, which never follows
    // a link: no file but the target's entry in this folder changes.
    if (!readyToRename(durability)) return false;
    // A file put in place unsynced is renamed into a free name: renamed over an old file,
    // file systems such as ext4 write it out at once (as they guard a replaced file against a
    // crash), which costs what not syncing it was to save.
    if (durability == Durability::renamedOnly) (void)::unlinkat(folder_, name_.c_str(), 0);
    if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
        err_ = errno;
        discard();
        return false;
    }
    {
        ending::Held held;
        ending::forgetSibling(slot_);
        slot_ = -1;
        temp_.clear();
    }
    // The rename itself is atomic: from here on the target holds the new content. Syncing the
    // folder makes the new name durable; where a file system cannot sync a folder, the target
    // still holds either version after a crash, so that is no failure.
    if (durability == Durability::synced) ::fsync(folder_);
    discard();
    return true;
}

} // namespace platform
