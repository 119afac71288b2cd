// Windows files and standard streams through the C runtime: _open and friends, _commit to make
// a file durable, and MoveFileEx with replace-existing for the atomic replace.
#include "platform/file.hpp"
#include "platform/raw_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace platform {
namespace {

// The standard input is read as bytes: no line end is translated and no Ctrl-Z ends it.
void binaryStandardInput() {
    static const bool done = [] {
        _setmode(0, _O_BINARY);
        return true;
    }();
    (void)done;
}

// The closest C error number for a Windows error, so that every failure reads the same way.
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

long readStandardInput(char* buf, std::size_t n) {
    binaryStandardInput();
    return raw::read(0, buf, n);
}

namespace raw {

// The runtime takes counts as unsigned int: larger transfers go in pieces.
constexpr std::size_t kMostAtOnce = 0x40000000;

long read(int fd, void* buf, std::size_t n) {
    return _read(fd, buf, static_cast<unsigned>(n > kMostAtOnce ? kMostAtOnce : n));
}

long write(int fd, const void* buf, std::size_t n) {
    return _write(fd, buf, static_cast<unsigned>(n > kMostAtOnce ? kMostAtOnce : n));
}

} // namespace raw

File::~File() {
    if (fd_ >= 0) _close(fd_);
}

bool File::open(const char* path, Mode mode, bool text) {
    int flags = (text ? _O_TEXT : _O_BINARY) | _O_NOINHERIT;
    switch (mode) {
    case Mode::read:
        flags |= _O_RDONLY;
        break;
    case Mode::write:
        flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
        break;
    case Mode::update:
        flags |= _O_RDWR | _O_CREAT;
        break;
    }
    fd_ = _open(path, flags, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool File::size(long long& bytes) {
    struct _stat64 st {};
    if (_fstat64(fd_, &st) != 0) {
        err_ = errno;
        return false;
    }
    bytes = st.st_size;
    return true;
}

bool File::seek(long long offset) {
    if (_lseeki64(fd_, offset, SEEK_SET) < 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool File::sync() {
    if (_commit(fd_) != 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool File::close() {
    if (fd_ < 0) return true;
    int rc = _close(fd_);
    fd_ = -1;
    if (rc != 0) {
        err_ = errno;
        return false;
    }
    return true;
}

void Replacement::discard() {
    if (temp_.empty()) return;
    file_.close();
    _unlink(temp_.c_str());
    temp_.clear();
}

bool Replacement::begin(const char* target, unsigned /*mode*/, bool /*keepTargetMode*/) {
    // Windows keeps no owner and group permission bits: the new version gets the folder's
    // inherited access rules, as every new file there does.
    discard();
    target_ = target;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = target_ + "." + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount() + attempt);
        int fd = _open(name.c_str(), _O_BINARY | _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            temp_ = name;
            file_.fd_ = fd;
            return true;
        }
        if (errno != EEXIST) break;
    }
    err_ = errno;
    return false;
}

bool Replacement::commit() {
    if (!file_.sync() || !file_.close()) {
        err_ = file_.error();
        discard();
        return false;
    }
    if (!MoveFileExA(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err_ = errnoOf(GetLastError());
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

} // namespace platform
