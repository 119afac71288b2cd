// Windows files and standard streams: files opened through CreateFile with every share mode, so
// that no open file keeps another session from replacing it, and then used through the C
// runtime; _commit to make a file durable; LockFileEx for the lock; and MoveFileEx with
// replace-existing for the atomic replace.
#include "platform/file.hpp"
#include "platform/raw_io.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace platform {
namespace {

// The closest C error number for a Windows error, so that every failure reads the same way.
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kInUse; // never told as a lack of permission
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

int lastErrno() {
    return errnoOf(GetLastError());
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file opened as the program opens every file: shared for reading, writing and replacing.
HANDLE openShared(const char* path, DWORD access, DWORD disposition, DWORD flags = 0) {
    HANDLE h = CreateFileA(path, access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    // Opening an existing file with OPEN_ALWAYS succeeds with ERROR_ALREADY_EXISTS; that must
    // not become the reason of a later failure that sets no error of its own.
    if (h != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
    return h;
}

// A file that is open cannot be replaced here, so the lock for changing a file is held on a
// file of its own beside it, "<name>.lock", which holds nothing: only the system's lock on it
// counts, and that goes with the process however it ends.
std::string lockFileOf(const char* path) {
    return std::string(path) + ".lock";
}

} // namespace

// ---- The process and its standard streams -------------------------------------------------

void prepareProcess() {
    // _open takes the lowest free number, so each closed one of 0, 1 and 2 is filled in turn.
    for (int fd = 0; fd <= 2; ++fd)
        if (_get_osfhandle(fd) == -1) (void)_open("NUL", _O_RDWR | _O_BINARY);
    // The standard input is read as bytes: no line end is translated.
    _setmode(0, _O_BINARY);
}

void binaryStandardOutput() {
    _setmode(1, _O_BINARY);
}

long readStandardInput(char* buf, std::size_t n) {
    // Ctrl-Z ends the input, typed at the start of a line in the console or found in a piped
    // or redirected input, as the C runtime's text mode reads it; what follows it is not read.
    static bool ended = false;
    if (ended) return 0;
    long got = raw::read(0, buf, n);
    if (got <= 0) return got;
    if (const void* end = std::memchr(buf, 0x1A, static_cast<std::size_t>(got))) {
        ended = true;
        return static_cast<long>(static_cast<const char*>(end) - buf);
    }
    return got;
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

unsigned newFileMode() {
    return 0666; // Windows keeps no permission bits of this kind
}

// ---- Open files ---------------------------------------------------------------------------

File::~File() {
    close();
}

bool File::open(const char* path, Mode mode) {
    if (fd_ >= 0) close();
    mode_ = mode;
    return openAt(path);
}

bool File::openAt(const char* path) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (mode_ != Mode::read) access |= GENERIC_WRITE;
    if (mode_ == Mode::readWriteCreate) disposition = OPEN_ALWAYS;
    HANDLE h = openShared(path, access, disposition);
    if (h == INVALID_HANDLE_VALUE) {
        err_ = lastErrno();
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            err_ = EISDIR; // refused as access denied, which says less
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        err_ = kNotRegularFile;
        return false;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                             _O_BINARY | (mode_ == Mode::read ? _O_RDONLY : 0));
    if (fd < 0) {
        err_ = errno;
        CloseHandle(h);
        return false;
    }
    fd_ = fd;
    return true;
}

bool File::openLocked(const char* path, Mode mode, const std::function<void()>& beforeWait) {
    if (fd_ >= 0 || lockFd_ >= 0) close();
    mode_ = mode;
    HANDLE h = openShared(lockFileOf(path).c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        err_ = lastErrno();
        return false;
    }
    lockFd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (lockFd_ < 0) {
        err_ = errno;
        CloseHandle(h);
        return false;
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (beforeWait) beforeWait();
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
            err_ = lastErrno();
            close();
            return false;
        }
    }
    // Only now is the file opened: what the name gives now is the file to change.
    if (openAt(path)) return true;
    close();
    return false;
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

bool File::truncate(long long bytes) {
    if (_chsize_s(fd_, bytes) != 0) {
        err_ = errno;
        return false;
    }
    return true;
}

bool File::ownership(Ownership& owned) {
    owned = Ownership{newFileMode()}; // the folder's inherited access rules apply to new files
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
    int rc = fd_ >= 0 ? _close(fd_) : 0;
    fd_ = -1;
    if (rc != 0) err_ = errno;
    if (lockFd_ >= 0) _close(lockFd_); // which gives up the lock
    lockFd_ = -1;
    return rc == 0;
}

// ---- Siblings removed when the console ends the process -----------------------------------

namespace {

constexpr std::size_t kSiblingSlots = 4;
std::array<std::string, kSiblingSlots> gSiblings;
CRITICAL_SECTION gSiblingLock;
bool gSiblingSetUp = false;

// Runs on its own thread when Ctrl-C, Ctrl-Break or closing the console ends the process.
BOOL WINAPI removeSiblings(DWORD /*event*/) {
    EnterCriticalSection(&gSiblingLock);
    for (const auto& path : gSiblings)
        if (!path.empty()) DeleteFileA(path.c_str());
    LeaveCriticalSection(&gSiblingLock);
    return FALSE; // the process then ends as it would have
}

// Whether the file at path has more names than this one.
bool hardLinked(const char* path) {
    HANDLE h = openShared(path, 0, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool linked = GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1;
    CloseHandle(h);
    return linked;
}

int noteSibling(const std::string& path) {
    if (!gSiblingSetUp) {
        InitializeCriticalSection(&gSiblingLock);
        SetConsoleCtrlHandler(removeSiblings, TRUE);
        gSiblingSetUp = true;
    }
    int slot = -1;
    EnterCriticalSection(&gSiblingLock);
    for (std::size_t i = 0; i < kSiblingSlots && slot < 0; ++i) {
        if (!gSiblings[i].empty()) continue;
        gSiblings[i] = path;
        slot = static_cast<int>(i);
    }
    LeaveCriticalSection(&gSiblingLock);
    return slot;
}

void forgetSibling(int slot) {
    if (slot < 0) return;
    EnterCriticalSection(&gSiblingLock);
    gSiblings[static_cast<std::size_t>(slot)].clear();
    LeaveCriticalSection(&gSiblingLock);
}

// How often, and how long apart, a replace is tried again while another program that does not
// share the file for replacing (an editor, a virus scanner) has it open.
constexpr int kReplaceTries = 200;
constexpr DWORD kReplacePauseMs = 50;

} // namespace

// ---- The atomic replace -------------------------------------------------------------------

void Replacement::discard() {
    if (temp_.empty()) return;
    file_.close();
    _unlink(temp_.c_str());
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
}

bool Replacement::begin(const char* target, Links links, const Ownership& /*owned*/) {
    // Windows keeps no owner and group permission bits: the new version gets the folder's
    // inherited access rules, as every new file there does.
    discard();
    target_ = target;
    DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (folder || (links == Links::follow && readOnly)) {
            err_ = folder ? EISDIR : EACCES; // as the replace itself would be refused
            return false;
        }
        if (links == Links::follow && hardLinked(target)) {
            err_ = kOtherHardLinks;
            return false;
        }
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = target_ + "." + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount() + attempt);
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err_ = lastErrno();
            if (err_ == EEXIST) continue;
            return false;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        if (fd < 0) {
            err_ = errno;
            CloseHandle(h);
            DeleteFileA(name.c_str());
            return false;
        }
        temp_ = name;
        file_.fd_ = fd;
        slot_ = noteSibling(temp_);
        return true;
    }
    return false;
}

bool Replacement::commit(File* replaced) {
    if (replaced != nullptr && replaced->fd_ >= 0) {
        _close(replaced->fd_); // its lock is held apart, and stays
        replaced->fd_ = -1;
    }
    if (!file_.sync() || !file_.close()) {
        err_ = file_.error();
        discard();
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(temp_.c_str(), target_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        DWORD error = GetLastError();
        bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                    error == ERROR_ACCESS_DENIED;
        if (!busy || attempt + 1 >= kReplaceTries) {
            // The sibling was made in the target's folder and the target is not read-only, so
            // a refusal that lasts is another program holding the target open.
            err_ = busy ? kInUse : errnoOf(error);
            discard();
            return false;
        }
        Sleep(kReplacePauseMs);
    }
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

} // namespace platform
