// POSIX files and standard streams: file descriptors, fsync, and rename for the atomic replace.
#include "platform/file.hpp"
#include "platform/raw_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

bool File::open(const char* path, Mode mode, bool /*text*/) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::read:
        flags |= O_RDONLY;
        break;
    case Mode::write:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case Mode::update:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    do {
        fd_ = ::open(path, flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        err_ = errno;
        return false;
    }
    // Only writing refuses a folder by itself; reading one is refused here alike.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        err_ = EISDIR;
        return false;
    }
    return true;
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

namespace {

// The folder part of a path, for syncing the folder after a rename.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

void Replacement::discard() {
    if (temp_.empty()) return;
    file_.close();
    ::unlink(temp_.c_str());
    temp_.clear();
}

bool Replacement::begin(const char* target, unsigned mode, bool keepTargetMode) {
    discard();
    target_ = target;
    std::string pattern = target_ + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        err_ = errno;
        return false;
    }
    temp_ = pattern;
    file_.fd_ = fd;
    auto perms = static_cast<mode_t>(mode);
    struct stat st {};
    if (keepTargetMode && ::stat(target, &st) == 0) perms = st.st_mode & 07777;
    if (::fchmod(fd, perms) != 0) {
        err_ = errno;
        discard();
        return false;
    }
    return true;
}

bool Replacement::commit() {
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
