// POSIX files and standard streams: file descriptors, fsync, the change lock's primitives
// through fcntl, the walk of a name by the rule of trusted links, and rename for the atomic
// replace.
#include "platform/change_lock.hpp"
#include "platform/ending_signals.hpp"
#include "platform/file.hpp"
#include "platform/lock_site.hpp"
#include "platform/printable.hpp"
#include "platform/raw_io.hpp"
#include "platform/sibling_name.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef __linux__
#include <linux/magic.h> // PROC_SUPER_MAGIC
#include <sys/vfs.h>
#endif
#ifndef O_PATH
#error "the walk of a name needs O_PATH, to hold a link itself and read the very link it checked"
#endif
#ifdef __linux__
#include <linux/fs.h> // FICLONE, RENAME_EXCHANGE
#include <sys/ioctl.h>
#endif

// What the units below share.
namespace platform::posix {

// The folder part of a path ("." for none), and its name part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The walk of a name by the rule of trusted links: one name at a time, from the working
// folder (or the root, for an absolute path), each folder on the way held open and each link
// met anywhere on the way (a folder's as well as the last name's) opened itself, its owner
// checked and the text of that very link read, so that no name changed meanwhile gets another
// link followed; "." and ".." are walked as the system walks them, and more than 40 links give
// ELOOP. It ends in the folder that holds the last name, held open, and that name there: what
// an open, a look at the name, a listing of its siblings or a rename then concerns, whatever
// happens to the path meanwhile. The last name is followed where it is a link, or taken itself.
enum class LastName { followed, itself };
struct NamedAt {
    NamedAt() = default;
    NamedAt(const NamedAt&) = delete;
    NamedAt& operator=(const NamedAt&) = delete;
    ~NamedAt(); // closes the folder
    int folder = -1;
    std::string name;    // "." where the path names a folder itself
    std::string spelled; // the path of the name as the walk spelled it, for messages
    bool exists = false; // a file (of any kind) has the name
    bool linked = false; // the last name was a link, followed
    bool follow = false; // the name is a link of the kernel's own (/proc/self/fd/N), which
                         // names no path: an open lets the system follow it
};
// 0, or the reason (kUntrustedLink, with untrustedLinkText() saying which link and whose). The
// folder is held for lookups alone (an O_PATH descriptor), which a folder that this user may
// only pass through allows.
int walkName(const std::string& path, LastName last, NamedAt& at);
// The same walk with the folder opened for reading, for a listing of it or its sync.
int resolveName(const std::string& path, NamedAt& at, LastName last = LastName::followed);

// 0 where this user may write the file `file` (its stat) that lies in the open folder; else
// kForeignFile, noted with the file's name (`spelled`) and owner: the folder is sticky and every
// user may write it (as /tmp), and the file belongs to another user, neither this one, root nor
// the folder's owner, who may have put it there for others' records to land in (the rule of
// Linux's fs.protected_regular for a file made there, here for every write).
int othersFileRefusal(int folder, const struct stat& file, const std::string& spelled);

// Opens path (relative to folder) without blocking, as opening a FIFO would otherwise wait for
// a writer that never comes, and keeps only a plain file (or, where `streams` allows, a FIFO):
// a folder is refused with EISDIR, any other kind with kNotRegularFile. Gives the descriptor,
// or -1 with the reason in err.
int openPlain(int folder, const char* path, int flags, unsigned mode, int& err,
              bool streams = false);

FileId idOf(const struct stat& st);

// A fresh sibling name for the file `of`.
std::string siblingName(const std::string& of);

// Syncs an open folder: 0, or the reason. A file system that cannot sync a folder at all keeps
// its names as it keeps them, which is no failure.
int syncFolder(int folder);

// The owner of a file as the user may be told it: "alice (uid 1000)".
std::string ownerName(uid_t uid);

// Locks the byte at offset of fd exclusively, at once or not at all: false with the reason in
// err (EAGAIN where another open file holds it).
bool lockByteNow(int fd, long long offset, int& err);
// Whether another open file holds a lock of the byte at offset of fd: a sibling that a running
// change owns.
bool lockedElsewhere(int fd, long long offset);

} // namespace platform::posix

namespace platform {

using posix::idOf;
using posix::LastName;
using posix::NamedAt;
using posix::openPlain;
using posix::siblingName;
using posix::syncFolder;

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

bool openFilesBlockReplacement() {
    return false;
}

namespace posix {

int syncFolder(int folder) {
    if (::fsync(folder) == 0) return 0;
    return errno == EINVAL || errno == ENOTSUP || errno == EBADF ? 0 : errno;
}

} // namespace posix

int syncFolderOf(const char* path) {
    NamedAt at;
    if (int err = posix::resolveName(path, at); err != 0) return err;
    return syncFolder(at.folder);
}

// ---- Open files ---------------------------------------------------------------------------

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

namespace posix {

int openPlain(int folder, const char* path, int flags, unsigned mode, int& err, bool streams) {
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

} // namespace posix

namespace {

// The flags of an open of the name that the walk reached, with O_CREAT where there is none to
// be made; -1, with the reason in err, where there is none and none may be made.
int openFlags(const NamedAt& at, int flags, bool create, int& err) {
    flags |= at.follow ? 0 : O_NOFOLLOW;
    if (at.exists) return flags;
    // No file is ever made through a link.
    err = !create ? ENOENT : at.linked ? kLinkToNothing : 0;
    return err != 0 ? -1 : flags | O_CREAT | O_EXCL;
}

// 0 where the file open at fd, which the walk reached at `at`, may be written there: else the
// reason (another user's file in a folder that every user may write).
int writeRefusal(const NamedAt& at, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    return posix::othersFileRefusal(at.folder, st, at.spelled);
}

} // namespace

bool File::open(const char* path, Mode mode) {
    if (fd_ >= 0) close();
    created_ = false;
    const bool writing = mode == Mode::readWrite || mode == Mode::readWriteCreate;
    const int flags = writing ? O_RDWR : O_RDONLY;
    // The name is walked to, then opened in the folder reached without following a link; where
    // it changed between the two (a link or a file put in place or taken away), it is walked to
    // again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        NamedAt at;
        err_ = posix::walkName(path, LastName::followed, at);
        if (err_ != 0) return false;
        const int how = openFlags(at, flags, mode == Mode::readWriteCreate, err_);
        if (how < 0) return false;
        fd_ = openPlain(at.folder, at.name.c_str(), how, 0660, err_, mode == Mode::readStream);
        if (fd_ >= 0) {
            created_ = !at.exists;
            if (writing && !created_ && (err_ = writeRefusal(at, fd_)) != 0) {
                ::close(fd_);
                fd_ = -1;
                return false;
            }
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

namespace {

// The facts of an open file: false, with the reason in err, where they cannot be read.
bool factsOf(int fd, struct stat& st, int& err) {
    if (::fstat(fd, &st) == 0) return true;
    err = errno;
    return false;
}

} // namespace

bool File::access(FileAccess& owned) {
    struct stat st {};
    if (!factsOf(fd_, st, err_)) return false;
    owned.mode = st.st_mode & 07777;
    owned.owner = static_cast<long>(st.st_uid);
    owned.group = static_cast<long>(st.st_gid);
    return true;
}

bool File::identity(FileId& id) {
    struct stat st {};
    if (!factsOf(fd_, st, err_)) return false;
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

namespace posix {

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

} // namespace posix

// ---- Scratch files ------------------------------------------------------------------------

bool File::openScratch(const char* beside) {
    if (fd_ >= 0) close();
    NamedAt at;
    err_ = posix::walkName(beside, LastName::itself, at);
    if (err_ != 0) return false;
#ifdef O_TMPFILE
    // A file with no name at all, where the file system can make one.
    fd_ = ::openat(at.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        err_ = errno;
        return false;
    }
#endif
    // Elsewhere a sibling's name, let go the moment it is made: the ending signals are held
    // meanwhile, and one that a SIGKILL left goes with the next replacement of the file.
    ending::SignalBlock held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = siblingName(at.name);
        fd_ = ::openat(at.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600);
        if (fd_ >= 0) {
            (void)::unlinkat(at.folder, name.c_str(), 0);
            return true;
        }
        if (errno != EEXIST) break;
    }
    err_ = errno;
    return false;
}

} // namespace platform

namespace platform {
namespace posix {

namespace {

thread_local std::string gUntrustedLink;

// As many links as the system itself follows on one path before it gives up with ELOOP.
constexpr int kMostLinks = 40;

} // namespace

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

namespace {

// Whether what `owner` has in the open folder may be taken as the user's own: it belongs to
// this user, to root, or to the owner of the folder, who could replace it anyway.
bool trustedOwner(int folder, uid_t owner) {
    if (owner == ::geteuid() || owner == 0) return true;
    struct stat st {};
    return ::fstat(folder, &st) == 0 && st.st_uid == owner;
}

// Whether the open folder is the kernel's /proc, whose links (a descriptor's /proc/self/fd/N,
// a pipe's or a socket's among them) are the kernel's own and name no path to walk.
bool kernelsOwnLinks(int folder) {
#ifdef __linux__
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// The walk of one path: the folder reached so far, held open (for lookups only), its path as
// the walk spells it (empty or ending in a slash, with each followed link's text in its
// place), and the names still to walk, the next one last.
class Walk {
public:
    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        if (folder_ >= 0) ::close(folder_);
    }

    // Starts at the root or the working folder, as the path says. 0, or the reason.
    int start(const std::string& path) {
        if (path.empty()) return ENOENT;
        if (!path.starts_with('/')) {
            if (int err = enter(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), ""); err != 0)
                return err;
        }
        return push(path);
    }

    // Walks to the last name and leaves the folder that holds it, and the facts, in `at`.
    int run(LastName last, NamedAt& at);

private:
    // Puts the names of a path (a link's text) before those still to walk; from the root where
    // it is absolute. A path that ends in a slash names a folder, so its last name is ".".
    int push(std::string_view path) {
        if (path.starts_with('/')) {
            if (int err = enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/"); err != 0)
                return err;
        }
        std::vector<std::string> names;
        std::size_t at = 0;
        while (at < path.size()) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            if (end > at) names.emplace_back(path.substr(at, end - at));
            at = end + 1;
        }
        if (path.ends_with('/')) names.emplace_back(".");
        left_.insert(left_.end(), names.rbegin(), names.rend());
        return 0;
    }

    // Makes the open folder `fd` (or its failure) the folder reached, spelled `spelled`.
    int enter(int fd, std::string spelled) {
        if (fd < 0) return errno;
        if (folder_ >= 0) ::close(folder_);
        folder_ = fd;
        spelled_ = std::move(spelled);
        return 0;
    }

    int enterBelow(const std::string& name, int flags) {
        return enter(::openat(folder_, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags),
                     spelled_ + name + "/");
    }

    int step(const std::string& name, LastName last, NamedAt& at, bool& done);
    int follow(int link, const struct stat& st, const std::string& name, bool last, NamedAt& at,
               bool& done);
    void finish(const std::string& name, bool exists, NamedAt& at) {
        at.folder = std::exchange(folder_, -1);
        at.name = name;
        at.exists = exists;
        at.linked = linked_;
        at.spelled = spelled_ + name;
    }

    int folder_ = -1;
    std::string spelled_;
    std::vector<std::string> left_;
    int links_ = 0;
    bool linked_ = false; // the last name was a link, followed
};

// Follows the link held open at `link` (its lstat st), found by `name` in the folder reached:
// its owner checked, and the text of that very link read, whatever the name is by now.
int Walk::follow(int link, const struct stat& st, const std::string& name, bool last, NamedAt& at,
                 bool& done) {
    if (++links_ > kMostLinks) return ELOOP;
    if (!trustedOwner(folder_, st.st_uid)) {
        gUntrustedLink = "the symbolic link " + printable(spelled_ + name) + " belongs to " +
                         ownerName(st.st_uid) +
                         ", who is neither you, root nor the owner of its folder, so it is not "
                         "followed";
        return kUntrustedLink;
    }
    if (kernelsOwnLinks(folder_)) {
        // The kernel follows its own links itself: the last when the file is opened.
        if (!last) return enterBelow(name, 0);
        linked_ = true;
        at.follow = true;
        finish(name, true, at);
        done = true;
        return 0;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n < 0) return errno;
    if (n == 0) return ENOENT;
    if (static_cast<std::size_t>(n) == target.size()) return ENAMETOOLONG;
    linked_ = linked_ || last;
    return push(std::string_view(target.data(), static_cast<std::size_t>(n)));
}

// Walks one name, the next of those left: into a folder, along a link, or, for the last
// name, to its end (`done`).
int Walk::step(const std::string& name, LastName last, NamedAt& at, bool& done) {
    const bool isLast = left_.empty();
    if (name == "..") return enterBelow(name, O_NOFOLLOW);
    if (name == ".") {
        if (isLast) finish(name, true, at); // the path names a folder itself
        done = isLast;
        return 0;
    }
    // A folder on the way is opened as one, which mounts what an automounter keeps there;
    // anything else (a link) is opened itself and looked at.
    if (!isLast) {
        if (int err = enterBelow(name, O_NOFOLLOW); err != ENOTDIR) return err;
    }
    int entry = ::openat(folder_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (entry < 0 || ::fstat(entry, &st) != 0) {
        const int err = errno;
        if (entry >= 0) ::close(entry);
        if (err != ENOENT || !isLast) return err;
        finish(name, false, at);
        done = true;
        return 0;
    }
    int err = 0;
    if (S_ISLNK(st.st_mode) && !(isLast && last == LastName::itself)) {
        err = follow(entry, st, name, isLast, at, done);
    } else if (isLast) {
        finish(name, true, at);
        done = true;
    } else if (S_ISDIR(st.st_mode)) {
        err = enter(std::exchange(entry, -1), spelled_ + name + "/");
    } else {
        err = ENOTDIR;
    }
    if (entry >= 0) ::close(entry);
    return err;
}

int Walk::run(LastName last, NamedAt& at) {
    for (;;) {
        if (left_.empty()) {
            finish(".", true, at); // a path that ends at the root ("/")
            return 0;
        }
        const std::string name = std::move(left_.back());
        left_.pop_back();
        bool done = false;
        if (int err = step(name, last, at, done); err != 0 || done) return err;
    }
}

} // namespace

NamedAt::~NamedAt() {
    if (folder >= 0) ::close(folder);
}

int walkName(const std::string& path, LastName last, NamedAt& at) {
    Walk walk;
    if (int err = walk.start(path); err != 0) return err;
    return walk.run(last, at);
}

int resolveName(const std::string& path, NamedAt& at, LastName last) {
    if (int err = walkName(path, last, at); err != 0) return err;
    const int readable = ::openat(at.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return errno;
    ::close(at.folder);
    at.folder = readable;
    return 0;
}

int othersFileRefusal(int folder, const struct stat& file, const std::string& spelled) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return errno;
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    if (!shared || trustedOwner(folder, file.st_uid)) return 0;
    noteForeignFile(printable(spelled), ownerName(file.st_uid));
    return kForeignFile;
}

} // namespace posix

std::string untrustedLinkText() {
    return posix::gUntrustedLink;
}

std::string currentFolder() {
    std::array<char, PATH_MAX> path{};
    if (::getcwd(path.data(), path.size()) == nullptr) return ".";
    return printable(path.data());
}

} // namespace platform

namespace platform {

namespace {

// Either kind excludes the other, and the record locks that Wine takes for LockFileEx.
constexpr int kLockTry = ROLLBOOK_LOCK_TRY;
constexpr int kLockWait = ROLLBOOK_LOCK_WAIT;
constexpr int kLockTest = ROLLBOOK_LOCK_TEST;

struct flock byteAt(long long offset, short type) {
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(offset);
    byte.l_len = 1;
    return byte;
}

bool busy(int err) {
    return err == EAGAIN || err == EACCES;
}

// Whether one of the "lock:" lines of an open file's fdinfo is a lock of the byte at offset
// ("lock:\t1: OFDLCK ADVISORY  WRITE -1 08:01:1234 4611686018427387904 4611686018427387904"),
// which the system lists there for the open file that holds it.
bool holdsByte(const std::string& fdinfo, long long offset) {
    std::FILE* info = std::fopen(fdinfo.c_str(), "re");
    if (info == nullptr) return false;
    bool holds = false;
    char line[256];
    while (!holds && std::fgets(line, sizeof line, info) != nullptr) {
        char start[32];
        char end[32];
        if (std::strncmp(line, "lock:", 5) != 0 || std::strstr(line, "->") != nullptr ||
            std::sscanf(line, "lock: %*d: %*s %*s %*s %*d %*s %31s %31s", start, end) != 2)
            continue;
        const long long from = std::strtoll(start, nullptr, 10);
        holds = from <= offset &&
                (std::strcmp(end, "EOF") == 0 || std::strtoll(end, nullptr, 10) >= offset);
    }
    (void)std::fclose(info); // read only: nothing to lose
    return holds;
}

// The process that holds a lock of the byte at offset of the file st through an open file of
// its own, as /proc shows it (the open files of the processes this user may look at): 0 where
// none is found, or the system has no /proc. An open file description's lock names no process
// anywhere else.
long lockingProcess(const struct stat& st, long long offset) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return 0;
    long found = 0;
    const long self = static_cast<long>(::getpid());
    while (const dirent* process = found == 0 ? ::readdir(processes) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (fds == nullptr) continue;
        while (const dirent* fd = found == 0 ? ::readdir(fds) : nullptr) {
            struct stat open {};
            if (fd->d_name[0] == '.' || ::stat((base + "/fd/" + fd->d_name).c_str(), &open) != 0 ||
                open.st_dev != st.st_dev || open.st_ino != st.st_ino)
                continue;
            if (holdsByte(base + "/fdinfo/" + fd->d_name, offset)) found = pid;
        }
        ::closedir(fds);
    }
    ::closedir(processes);
    return found;
}

// A process as the user may be told it: its number, its program's name and its user.
std::string processText(long pid) {
    std::string text = "process " + std::to_string(pid);
    const std::string proc = "/proc/" + std::to_string(pid);
    if (std::FILE* comm = std::fopen((proc + "/comm").c_str(), "re")) {
        char name[64] = {};
        if (std::fgets(name, sizeof name, comm) != nullptr) {
            std::string_view shown(name);
            if (shown.ends_with('\n')) shown.remove_suffix(1);
            text += " (" + printable(shown) + ")";
        }
        (void)std::fclose(comm); // read only: nothing to lose
    }
    struct stat st {};
    if (::stat(proc.c_str(), &st) == 0) text += " of " + posix::ownerName(st.st_uid);
    return text;
}

} // namespace

namespace posix {

bool lockByteNow(int fd, long long offset, int& err) {
    struct flock byte = byteAt(offset, F_WRLCK);
    for (;;) {
        if (::fcntl(fd, kLockTry, &byte) == 0) return true;
        if (errno != EINTR) break;
    }
    err = errno;
    return false;
}

bool lockedElsewhere(int fd, long long offset) {
    struct flock probe = byteAt(offset, F_WRLCK);
    return ::fcntl(fd, kLockTest, &probe) == 0 && probe.l_type != F_UNLCK;
}

} // namespace posix

namespace lock {

namespace {

// The folder of a name, held open, and the siblings found there.
class FolderSiblings final : public Siblings {
public:
    posix::NamedAt at;
};

} // namespace

class SystemSite final : public Site {
public:
    bool openPlainName(File& file, const std::string& path, int& err) override {
        file.close();
        posix::NamedAt at;
        if (err = posix::walkName(path, posix::LastName::itself, at); err != 0) return false;
        file.fd_ = posix::openPlain(at.folder, at.name.c_str(), O_RDWR | O_NOFOLLOW, 0, err);
        struct stat st {};
        if (file.fd_ >= 0 && ::fstat(file.fd_, &st) == 0 &&
            (err = posix::othersFileRefusal(at.folder, st, at.name)) != 0)
            file.close();
        return file.fd_ >= 0;
    }

    Try tryLock(File& file, Byte byte, int& err) override {
        struct flock at = byteAt(byte.offset, byte.exclusive ? F_WRLCK : F_RDLCK);
        for (;;) {
            if (::fcntl(file.fd_, kLockTry, &at) == 0) return Try::taken;
            if (errno != EINTR) break;
        }
        if (busy(errno)) return Try::held;
        err = errno;
        return Try::failed;
    }

    bool waitLock(File& file, Byte byte, int& err) override {
        struct flock at = byteAt(byte.offset, byte.exclusive ? F_WRLCK : F_RDLCK);
        while (::fcntl(file.fd_, kLockWait, &at) != 0) {
            if (errno != EINTR) {
                err = errno;
                return false;
            }
        }
        return true;
    }

    std::string holder(File& file, Byte byte) override {
        struct flock probe = byteAt(byte.offset, F_WRLCK);
        if (::fcntl(file.fd_, kLockTest, &probe) != 0 || probe.l_type == F_UNLCK) return {};
        // A classic record lock tells its process; an open file description's lock does not,
        // but /proc/locks lists the process that took it.
        long pid = probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
        struct stat st {};
        if (pid == 0 && ::fstat(file.fd_, &st) == 0) pid = lockingProcess(st, byte.offset);
        return pid > 0 ? processText(pid) : std::string();
    }

    bool lockedElsewhere(File& file, Byte byte) override {
        struct flock probe = byteAt(byte.offset, byte.exclusive ? F_WRLCK : F_RDLCK);
        return ::fcntl(file.fd_, kLockTest, &probe) == 0 && probe.l_type != F_UNLCK;
    }

    bool nameGives(const char* path, FileId& id, int& err) override {
        // A look at a name needs no right to list its folder.
        posix::NamedAt at;
        err = posix::walkName(path, posix::LastName::followed, at);
        if (err != 0) return false;
        struct stat st {};
        if (::fstatat(at.folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
            return false;
        }
        // A name that stays a link is one of the kernel's own (under /proc), which it follows.
        if (S_ISLNK(st.st_mode) && ::fstatat(at.folder, at.name.c_str(), &st, 0) != 0) {
            err = errno;
            return false;
        }
        id = posix::idOf(st);
        return true;
    }

    std::unique_ptr<Siblings> listSiblings(const char* path, int& err) override {
        auto found = std::make_unique<FolderSiblings>();
        err = posix::resolveName(path, found->at);
        if (err != 0) return nullptr;
        const int copy = ::openat(found->at.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (listing == nullptr) {
            err = errno;
            if (copy >= 0) ::close(copy);
            return nullptr;
        }
        while (const dirent* entry = ::readdir(listing))
            if (sibling::isSiblingOf(entry->d_name, found->at.name))
                found->names.emplace_back(entry->d_name);
        ::closedir(listing);
        return found;
    }

    bool openSibling(Siblings& in, const std::string& name, File& file) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        file.close();
        file.fd_ =
            posix::openPlain(folder.at.folder, name.c_str(), O_RDONLY | O_NOFOLLOW, 0, file.err_);
        return file.fd_ >= 0;
    }

    int removeSibling(Siblings& in, const std::string& name) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        return ::unlinkat(folder.at.folder, name.c_str(), 0) == 0 ? 0 : errno;
    }

    void pause(int milliseconds) override {
        struct timespec wait {};
        wait.tv_sec = milliseconds / 1000;
        wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }

    long long nowMs() override {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
};

Site& systemSite() {
    static SystemSite site;
    return site;
}

} // namespace lock

} // namespace platform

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
