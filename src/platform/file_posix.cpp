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
#include <pwd.h>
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
    return 0660U & ~static_cast<unsigned>(mask);
}

// ---- Links --------------------------------------------------------------------------------

namespace {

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

thread_local std::string gUntrustedLink;

// A path as a terminal may show it: every byte that is no printable ASCII as \xNN, as a link
// that another user made may hold any bytes.
std::string printable(std::string_view text) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

std::string ownerName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buf{};
    std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return number;
    return printable(found->pw_name) + " (" + number + ")";
}

// Whether a link (with its lstat) may be followed: it belongs to this user, to root, or to
// the owner of the folder that holds it, who could replace it anyway.
bool trusted(const std::string& link, const struct stat& st) {
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return true;
    struct stat folder {};
    return ::stat(folderOf(link).c_str(), &folder) == 0 && folder.st_uid == st.st_uid;
}

// Where the name at path leads by the rule of trusted links: `resolved` becomes the first name
// on the way that is no link, or that no file has (`exists` false); `linked` tells whether a
// link led there, `follow` whether the open must let the system follow the last link itself
// (the kernel's own links under /proc, which name no path). 0, or the reason.
struct Followed {
    std::string resolved;
    bool exists = false;
    bool linked = false;
    bool follow = false;
};

int followLinks(const std::string& path, Followed& way) {
    std::string at = path;
    way.linked = false;
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            way.resolved = at;
            way.exists = false;
            return 0;
        }
        way.resolved = at;
        way.exists = true;
        if (!S_ISLNK(st.st_mode)) return 0;
        if (!trusted(at, st)) {
            gUntrustedLink = "the symbolic link " + printable(at) + " belongs to " +
                             ownerName(st.st_uid) +
                             ", who is neither you, root nor the owner of its folder, so it is "
                             "not followed";
            return kUntrustedLink;
        }
        if (at.starts_with("/proc/")) {
            way.follow = true;
            return 0;
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size() - 1);
        if (n < 0) return errno;
        std::string next(target.data(), static_cast<std::size_t>(n));
        at = next.starts_with('/') ? next : folderOf(at).append("/").append(next);
        way.linked = true;
    }
    return ELOOP;
}

} // namespace

std::string untrustedLinkText() {
    return gUntrustedLink;
}

std::string currentFolder() {
    std::array<char, PATH_MAX> path{};
    if (::getcwd(path.data(), path.size()) == nullptr) return ".";
    return printable(path.data());
}

bool openFilesBlockReplacement() {
    return false;
}

namespace {

// Syncs an open folder: 0, or the reason. A file system that cannot sync a folder at all keeps
// its names as it keeps them, which is no failure.
int syncFolder(int folder) {
    if (::fsync(folder) == 0) return 0;
    return errno == EINVAL || errno == ENOTSUP || errno == EBADF ? 0 : errno;
}

} // namespace

int syncFolderOf(const char* path) {
    Followed way;
    if (int err = followLinks(path, way); err != 0) return err;
    const int folder = ::open(folderOf(way.resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    const int err = syncFolder(folder);
    ::close(folder);
    return err;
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
        err = errno;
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

namespace {

// The flags of an open of the name that followLinks found, with O_CREAT where there is none to
// be made; -1, with the reason in err, where there is none and none may be made.
int openFlags(const Followed& way, int flags, bool create, int& err) {
    flags |= way.follow ? 0 : O_NOFOLLOW;
    if (way.exists) return flags;
    // No file is ever made through a link.
    err = !create ? ENOENT : way.linked ? kLinkToNothing : 0;
    return err != 0 ? -1 : flags | O_CREAT | O_EXCL;
}

} // namespace

bool File::open(const char* path, Mode mode) {
    if (fd_ >= 0) close();
    created_ = false;
    int flags = O_RDONLY;
    if (mode == Mode::readWrite || mode == Mode::readWriteCreate) flags = O_RDWR;
    // The name is looked at, then opened without following a link; where it changed between
    // the two (a link or a file put in place or taken away), it is looked at again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Followed way;
        err_ = followLinks(path, way);
        if (err_ != 0) return false;
        const int how = openFlags(way, flags, mode == Mode::readWriteCreate, err_);
        if (how < 0) return false;
        fd_ = openPlain(AT_FDCWD, way.resolved.c_str(), how, 0660, err_, mode == Mode::readStream);
        if (fd_ >= 0) {
            created_ = !way.exists;
            struct stat st {};
            stream_ = mode == Mode::readStream && ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
            return true;
        }
        if (err_ != ELOOP && err_ != EEXIST && err_ != ENOENT) return false;
    }
    return false;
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
// elsewhere, as the program never opens a second descriptor of a file whose lock it holds.
// Either kind excludes the other, and the record locks that Wine takes for LockFileEx.
constexpr int kLockTry = ROLLBOOK_LOCK_TRY;
constexpr int kLockWait = ROLLBOOK_LOCK_WAIT;
constexpr int kLockTest = ROLLBOOK_LOCK_TEST;

struct flock lockByte(short type) {
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(kLockOffset);
    byte.l_len = 1;
    return byte;
}

// Locks the byte at kLockOffset of fd: at once when it is free, else calling onWait (once in
// all, by `told`) and then waiting. False with the reason in err.
bool lockOffsetByte(int fd, const std::function<void()>& onWait, bool& told, int& err) {
    struct flock byte = lockByte(F_WRLCK);
    if (::fcntl(fd, kLockTry, &byte) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        err = errno;
        return false;
    }
    if (!told && onWait) onWait();
    told = true;
    while (::fcntl(fd, kLockWait, &byte) != 0) {
        if (errno != EINTR) {
            err = errno;
            return false;
        }
    }
    return true;
}

// Whether another open file holds the lock of fd: a sibling that a running change owns.
bool lockedElsewhere(int fd) {
    struct flock probe = lockByte(F_WRLCK);
    return ::fcntl(fd, kLockTest, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Whether the name at path still gives the open file, whose lock a wait may have taken after
// another session replaced it; `resolved` is where the name leads.
bool stillNamed(const char* path, int fd, std::string& resolved) {
    Followed way;
    struct stat held {};
    struct stat named {};
    if (followLinks(path, way) != 0 || !way.exists || ::fstat(fd, &held) != 0 ||
        ::stat(way.resolved.c_str(), &named) != 0)
        return false;
    resolved = way.resolved;
    return idOf(held) == idOf(named);
}

// A replacement of the file at `resolved` that is under way: a sibling of it whose lock
// another open file holds (a Windows session lets go of the old file just before its rename,
// and holds its sibling's lock through it). Its descriptor, opened for reading, or -1.
int replacementUnderWay(const std::string& resolved) {
    DIR* listing = ::opendir(folderOf(resolved).c_str());
    if (listing == nullptr) return -1;
    const std::string name = nameOf(resolved);
    int found = -1;
    while (const dirent* entry = ::readdir(listing)) {
        if (!sibling::isSiblingOf(entry->d_name, name)) continue;
        const int fd = ::openat(::dirfd(listing), entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        if (lockedElsewhere(fd)) {
            found = fd;
            break;
        }
        ::close(fd);
    }
    ::closedir(listing);
    return found;
}

// Waits until the change that owns the sibling open at fd is done, and closes it.
void awaitReplacement(int fd) {
    struct flock shared = lockByte(F_RDLCK);
    while (::fcntl(fd, kLockWait, &shared) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

} // namespace

ChangeLock::~ChangeLock() {
    release();
}

void ChangeLock::release() {
    file_.close(); // which gives up the lock
    missing_ = false;
}

bool ChangeLock::acquire(const char* path, bool create, const std::function<void()>& onWait) {
    release();
    bool told = false;
    bool made = false;
    for (;;) {
        if (!file_.open(path, create ? File::Mode::readWriteCreate : File::Mode::readWrite)) {
            err_ = file_.error();
            missing_ = !create && err_ == ENOENT;
            return missing_;
        }
        made = made || file_.created();
        if (!lockOffsetByte(file_.fd_, onWait, told, err_)) {
            file_.close();
            return false;
        }
        std::string resolved;
        if (!stillNamed(path, file_.fd_, resolved)) {
            file_.close();
            continue;
        }
        const int underWay = replacementUnderWay(resolved);
        if (underWay < 0) {
            file_.created_ = made;
            return true;
        }
        // The old file is let go first: the replacement may be waiting for it to be closed.
        file_.close();
        if (!told && onWait) onWait();
        told = true;
        awaitReplacement(underWay);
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
    ended_ = false;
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
    ending::SignalBlock held;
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

// Resolves the target once: a link to the user's file is followed by the rule of trusted
// links, to the file's own folder, and that folder opened, so that every later look and the
// rename concern the same folder whatever happens to the path.
bool Replacement::openFolder(const char* target, Target kind) {
    std::string path = target;
    if (kind == Target::usersFile) {
        Followed way;
        err_ = followLinks(target, way);
        if (err_ == 0 && way.linked && !way.exists) err_ = kLinkToNothing;
        if (err_ != 0) return false;
        path = way.resolved;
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
    while (const dirent* entry = ::readdir(listing)) {
        if (!sibling::isSiblingOf(entry->d_name, name_)) continue;
        // One whose lock is held belongs to a change that runs, in this process or another;
        // one that cannot be opened to look (another user's, just made) is left alone too.
        const int fd = ::openat(folder_, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno != ELOOP) continue;
        const bool running = fd >= 0 && lockedElsewhere(fd);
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
    removeStaleSiblings();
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
    struct flock byte = lockByte(F_WRLCK);
    if (::fcntl(fd, kLockTry, &byte) != 0 || ::fstat(fd, &made) != 0) {
        err_ = errno;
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
    struct stat st {};
    if (::lstat(name, &st) != 0) return false;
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

bool Replacement::commit(Durability durability, File* /*lockedOriginal*/) {
    // A user's file's sibling stays open, and so locked, through the rename; a scratch file's
    // is closed first, which on a network file system is where a failed write shows.
    const bool keepOpen = durability == Durability::synced;
    outcome_ = Outcome::unchanged;
    if (!readyToRename(durability, keepOpen)) return false;
    // A file put in place unsynced is renamed into a free name: renamed over an old file,
    // file systems such as ext4 write it out at once (as they guard a replaced file against a
    // crash), which costs what not syncing it was to save.
    if (durability == Durability::renamedOnly) (void)::unlinkat(folder_, name_.c_str(), 0);
    // A name swapped after the last look is itself replaced by the rename, which never follows
    // a link: no file but the target's entry in this folder changes. A rename that says it
    // failed may still have been made (a network folder whose reply was lost): the name tells.
    if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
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
