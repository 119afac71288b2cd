// POSIX files and standard streams: file descriptors, fsync, and rename for the atomic replace.
#include "platform/file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string errorText(int err) {
    return std::strerror(err);
}

long readStandardInput(char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool writeStandardOutput(const char* buf, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(STDOUT_FILENO, buf, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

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

long File::read(void* buf, std::size_t n) {
    auto* at = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd_, at + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            err_ = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

bool File::write(const void* buf, std::size_t n) {
    const auto* at = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t put = ::write(fd_, at, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            err_ = errno;
            return false;
        }
        at += put;
        n -= static_cast<std::size_t>(put);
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

Replacement::~Replacement() {
    discard();
}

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

bool Replacement::write(const void* buf, std::size_t n) {
    if (file_.write(buf, n)) return true;
    err_ = file_.error();
    return false;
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
