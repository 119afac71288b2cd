// POSIX files and standard streams: file descriptors, fsync, record locks through fcntl, and
// rename for the atomic replace.
#include "platform/file.hpp"
#include "platform/raw_io.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

namespace raw {

long read(int fd, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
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

bool File::open(const char* path, Mode mode) {
    if (fd_ >= 0) close();
    mode_ = mode;
    return openAt(path);
}

bool File::openAt(const char* path) {
    // Without blocking: opening a FIFO would otherwise wait for a writer that never comes.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode_) {
    case Mode::read:
        flags |= O_RDONLY;
        break;
    case Mode::readWrite:
        flags |= O_RDWR;
        break;
    case Mode::readWriteCreate:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    int fd = -1;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        err_ = errno;
        return false;
    }
    struct stat st {};
    int err = 0;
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
    }
    if (err != 0) {
        ::close(fd);
        err_ = err;
        return false;
    }
    fd_ = fd;
    return true;
}

namespace {

// Open-file-description locks where the system has them (chosen in the build): they belong to
// the open file, so no other descriptor's close can drop them. Classic record locks serve
// elsewhere, as the program never opens a second descriptor of a file that it holds locked.
constexpr int kLockTry = ROLLBOOK_LOCK_TRY;
constexpr int kLockWait = ROLLBOOK_LOCK_WAIT;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool File::openLocked(const char* path, Mode mode, const std::function<void()>& beforeWait) {
    if (fd_ >= 0) close();
    mode_ = mode;
    bool told = false;
    for (;;) {
        if (fd_ < 0 && !openAt(path)) return false;
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET; // from the start to beyond any end
        if (::fcntl(fd_, kLockTry, &whole) != 0) {
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
                err_ = errno;
                return false;
            }
            if (!told && beforeWait) beforeWait();
            told = true;
            while (::fcntl(fd_, kLockWait, &whole) != 0) {
                if (errno != EINTR) {
                    err_ = errno;
                    return false;
                }
            }
        }
        // The file itself holds the lock. A session that replaced it while this one waited has
        // put a new file under the name; the lock on the old one guards nothing any more.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd_, &held) != 0) {
            err_ = errno;
            return false;
        }
        if (::stat(path, &named) == 0) {
            if (sameFile(held, named)) return true;
        } else if (errno != ENOENT) {
            err_ = errno;
            return false;
        }
        ::close(fd_);
        fd_ = -1;
    }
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

bool File::ownership(Ownership& owned) {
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
    // A failed close may still have released the descriptor; it is never retried.
    if (rc != 0 && errno != EINTR) {
        err_ = errno;
        return false;
    }
    return true;
}

// ---- Siblings removed on a fatal signal ---------------------------------------------------

namespace {

// The signals that end the process by default and that a user or a pipe may send while a
// sibling exists. Each removes every sibling, then takes its usual effect.
constexpr std::array<int, 4> kEndingSignals = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

// A delete or modify has two siblings at once (the data file's and the scratch file's).
constexpr std::size_t kSiblingSlots = 4;
char gSiblings[kSiblingSlots][PATH_MAX];
volatile std::sig_atomic_t gSiblingUsed[kSiblingSlots];
std::array<struct sigaction, kEndingSignals.size()> gFormerActions{};
std::array<bool, kEndingSignals.size()> gHandled{};
int gSiblingCount = 0;

extern "C" void removeSiblings(int signo) {
    for (std::size_t i = 0; i < kSiblingSlots; ++i)
        if (gSiblingUsed[i]) ::unlink(gSiblings[i]);
    // The signal stays blocked until the handler returns, and is then taken as if never caught.
    (void)std::signal(signo, SIG_DFL);
    (void)::raise(signo);
}

// Runs `change` with the ending signals held back, so that no handler sees a half-made slot.
template <class Change> void withEndingSignalsHeld(Change change) {
    sigset_t held;
    sigset_t former;
    sigemptyset(&held);
    for (int signo : kEndingSignals)
        sigaddset(&held, signo);
    ::sigprocmask(SIG_BLOCK, &held, &former);
    change();
    ::sigprocmask(SIG_SETMASK, &former, nullptr);
}

// Notes a sibling for removal on a fatal signal; the slot, or -1 when none was free.
int noteSibling(const std::string& path) {
    int slot = -1;
    if (path.size() >= PATH_MAX) return slot;
    withEndingSignalsHeld([&] {
        for (std::size_t i = 0; i < kSiblingSlots; ++i) {
            if (gSiblingUsed[i]) continue;
            std::memcpy(gSiblings[i], path.c_str(), path.size() + 1);
            gSiblingUsed[i] = 1;
            slot = static_cast<int>(i);
            break;
        }
        if (slot < 0 || gSiblingCount++ > 0) return;
        struct sigaction sa {};
        sa.sa_handler = removeSiblings;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            // A signal that the process was started to ignore (nohup, say) stays ignored.
            ::sigaction(kEndingSignals[i], nullptr, &gFormerActions[i]);
            gHandled[i] = gFormerActions[i].sa_handler != SIG_IGN;
            if (gHandled[i]) ::sigaction(kEndingSignals[i], &sa, nullptr);
        }
    });
    return slot;
}

void forgetSibling(int slot) {
    if (slot < 0) return;
    withEndingSignalsHeld([&] {
        gSiblingUsed[slot] = 0;
        if (--gSiblingCount > 0) return;
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            if (gHandled[i]) ::sigaction(kEndingSignals[i], &gFormerActions[i], nullptr);
    });
}

// The folder part of a path, for syncing the folder after a rename.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file that a replacement of `target` puts its new version in place of, checked as a write
// in its place would be; gives false with the reason in err.
bool replacedPath(const char* target, Replacement::Links links, std::string& path, int& err) {
    path = target;
    struct stat st {};
    if (::lstat(target, &st) != 0) {
        if (errno == ENOENT) return true; // a new file
        err = errno;
        return false;
    }
    if (S_ISLNK(st.st_mode) && links == Replacement::Links::follow) {
        char* real = ::realpath(target, nullptr);
        if (real == nullptr) {
            err = errno;
            return false;
        }
        path = real;
        std::free(real); // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
        if (::stat(path.c_str(), &st) != 0) {
            err = errno;
            return false;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
        return false;
    }
    if (links == Replacement::Links::replace) {
        // A scratch name is replaced whatever stands there (a link itself, not what it points
        // at). One that shares its file with another name is let go at once, so that it never
        // counts as a link of that file.
        if (!S_ISLNK(st.st_mode) && st.st_nlink > 1 && ::unlink(target) != 0) {
            err = errno;
            return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        err = kNotRegularFile;
        return false;
    }
    if (st.st_nlink > 1) {
        err = kOtherHardLinks;
        return false;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        err = errno;
        return false;
    }
    return true;
}

} // namespace

// ---- The atomic replace -------------------------------------------------------------------

void Replacement::discard() {
    if (temp_.empty()) return;
    file_.close();
    ::unlink(temp_.c_str());
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
}

bool Replacement::begin(const char* target, Links links, const Ownership& owned) {
    discard();
    if (!replacedPath(target, links, target_, err_)) return false;
    std::string pattern = target_ + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        err_ = errno;
        return false;
    }
    temp_ = pattern;
    file_.fd_ = fd;
    slot_ = noteSibling(temp_);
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

bool Replacement::commit(File* /*replaced*/) {
    // The replaced file stays open, and with it the lock, until its owner closes it.
    if (!file_.sync() || !file_.close()) {
        err_ = file_.error();
        discard();
        return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        err_ = errno;
        discard();
        return false;
    }
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
    // The rename itself is atomic: from here on the target holds the new content. Syncing the
    // folder makes the new name durable; where a file system cannot sync a folder, the target
    // still holds either version after a crash, so that is no failure.
    int dir = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace platform
