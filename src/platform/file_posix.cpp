// POSIX files and standard streams: file descriptors, fsync, and the scratch files; the
// replacement is replacement_posix.cpp.
#include "platform/ending_signals.hpp"
#include "platform/file.hpp"
#include "platform/posix_files.hpp"
#include "platform/raw_io.hpp"
#include "platform/sibling_name.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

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
