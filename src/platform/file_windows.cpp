// Windows files and standard streams: files opened through CreateFile with every share mode, so
// that no open file keeps another session from replacing it, and then used through the C
// runtime; _commit to make a file durable; LockFileEx for the lock; and MoveFileEx with
// replace-existing for the atomic replace.
#include "platform/file.hpp"
#include "platform/raw_io.hpp"
#include "platform/sibling_name.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>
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

// Opens path as openShared does and keeps only a plain file on a disk: a folder is refused
// with EISDIR, anything else with kNotRegularFile. Gives a runtime descriptor, or -1 with the
// reason in err.
int openPlain(const char* path, DWORD access, DWORD disposition, int runtimeFlags, int& err) {
    HANDLE h = openShared(path, access, disposition);
    if (h == INVALID_HANDLE_VALUE) {
        err = lastErrno();
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            err = EISDIR; // refused as access denied, which says less
        return -1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        err = kNotRegularFile;
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | runtimeFlags);
    if (fd < 0) {
        err = errno;
        CloseHandle(h);
        return -1;
    }
    return fd;
}

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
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

unsigned consoleCodePage() {
    // What is typed into the console arrives in its input code page; a process with no
    // console has the system's OEM code page as its console's would be.
    const UINT console = GetConsoleCP();
    return console != 0 ? console : GetOEMCP();
}

namespace raw {

void waitReadable(int /*fd*/) {} // the runtime's reads block as they are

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
    created_ = false;
    const bool readOnly = mode == Mode::read || mode == Mode::readStream;
    const DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const int flags = readOnly ? _O_RDONLY : 0;
    if (mode != Mode::readWriteCreate) {
        fd_ = openPlain(path, access, OPEN_EXISTING, flags, err_);
        return fd_ >= 0;
    }
    // Made where missing, and told so; opened where another session made it meanwhile.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fd_ = openPlain(path, access, CREATE_NEW, flags, err_);
        if (fd_ >= 0) {
            created_ = true;
            return true;
        }
        if (err_ != EEXIST) return false;
        fd_ = openPlain(path, access, OPEN_EXISTING, flags, err_);
        if (fd_ >= 0 || err_ != ENOENT) return fd_ >= 0;
    }
    return false;
}

std::string currentFolder() {
    std::array<char, MAX_PATH + 1> path{};
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
    if (n == 0 || n >= path.size()) return ".";
    std::string shown;
    for (char c : std::string_view(path.data(), n)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
        } else {
            static constexpr std::string_view kHex = "0123456789abcdef";
            shown.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xf]);
        }
    }
    return shown;
}

std::string untrustedLinkText() {
    return {}; // links here are never followed: a replacement replaces the link itself
}

bool openFilesBlockReplacement() {
    return true;
}

int syncFolderOf(const char* /*path*/) {
    return 0; // a folder's names are written through with the file's own changes
}

bool File::openStandardInput() {
    if (fd_ >= 0) close();
    fd_ = _dup(0);
    if (fd_ < 0) {
        err_ = errno;
        return false;
    }
    _setmode(fd_, _O_BINARY);
    return true;
}

// ---- The change lock ----------------------------------------------------------------------

namespace {

std::string inFolder(const std::string& folder, const std::string& name);

// The byte at kLockOffset, as an OVERLAPPED that LockFileEx takes.
OVERLAPPED lockByte() {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(kLockOffset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(kLockOffset) >> 32);
    return at;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Whether another handle holds the lock of h: a sibling that a running change owns. A shared
// lock is taken at once where none is held, and let go again.
bool lockedElsewhere(HANDLE h) {
    OVERLAPPED at = lockByte();
    if (!LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    OVERLAPPED again = lockByte();
    UnlockFileEx(h, 0, 1, 0, &again);
    return false;
}

// Whether the name still gives the open file, whose lock a wait may have taken after another
// session replaced it.
bool stillNamed(const char* path, int fd) {
    HANDLE named = openShared(path, 0, OPEN_EXISTING);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = GetFileInformationByHandle(named, &a) &&
                      GetFileInformationByHandle(handleOf(fd), &b) && idOf(a) == idOf(b);
    CloseHandle(named);
    return same;
}

// A replacement of the file at path that is under way: a sibling of it whose lock a running
// change holds through its rename. Its handle, opened for reading, or INVALID_HANDLE_VALUE.
HANDLE replacementUnderWay(const std::string& path) {
    WIN32_FIND_DATAA found{};
    std::string pattern;
    pattern.append(path).append(sibling::kMark).append("*");
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    const auto slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    HANDLE underWay = INVALID_HANDLE_VALUE;
    do {
        if (!sibling::isSiblingOf(found.cFileName, name)) continue;
        const std::string sib = inFolder(folder, found.cFileName);
        HANDLE h = openShared(sib.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) continue;
        if (lockedElsewhere(h)) {
            underWay = h;
            break;
        }
        CloseHandle(h);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return underWay;
}

// Waits until the change that owns the sibling open as h is done, and closes it.
void awaitReplacement(HANDLE h) {
    OVERLAPPED at = lockByte();
    if (LockFileEx(h, 0, 0, 1, 0, &at)) {
        OVERLAPPED again = lockByte();
        UnlockFileEx(h, 0, 1, 0, &again);
    }
    CloseHandle(h);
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
        HANDLE h = handleOf(file_.fd_);
        OVERLAPPED at = lockByte();
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            if (!told && onWait) onWait();
            told = true;
            OVERLAPPED wait = lockByte();
            if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &wait)) {
                err_ = lastErrno();
                file_.close();
                return false;
            }
        }
        if (!stillNamed(path, file_.fd_)) {
            file_.close();
            continue;
        }
        HANDLE underWay = replacementUnderWay(path);
        if (underWay == INVALID_HANDLE_VALUE) {
            file_.created_ = made;
            // The search for siblings that found none must not become the reason of a later
            // failure that sets no error of its own.
            SetLastError(ERROR_SUCCESS);
            return true;
        }
        // The old file is let go first: the replacement waits for it to be closed.
        file_.close();
        if (!told && onWait) onWait();
        told = true;
        awaitReplacement(underWay);
    }
}

bool File::identity(FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &info)) {
        err_ = lastErrno();
        return false;
    }
    id = idOf(info);
    return true;
}

namespace {

// Reads n bytes of the descriptor's file from `offset`, whatever its position: the count, short
// of n only at the end of the file, or -1 with the reason in err. On a synchronous handle
// ReadFile moves the position to the end of what it read, and the system serialises such reads
// of one handle (so parallelReads() is false here); no caller reads by the position after one.
long readAtOffset(int fd, void* buf, std::size_t n, long long offset, int& err) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    auto* at = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        // A read at a given place: the OVERLAPPED structure carries the offset.
        OVERLAPPED place{};
        const auto from = static_cast<unsigned long long>(offset) + done;
        place.Offset = static_cast<DWORD>(from);
        place.OffsetHigh = static_cast<DWORD>(from >> 32);
        const std::size_t want = std::min<std::size_t>(n - done, raw::kMostAtOnce);
        DWORD got = 0;
        if (!ReadFile(h, at + done, static_cast<DWORD>(want), &got, &place)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            err = lastErrno();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long>(done);
}

} // namespace

long File::readAt(void* buf, std::size_t n, long long offset, int& err) const {
    return readAtOffset(fd_, buf, n, offset, err);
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

bool File::access(FileAccess& owned) {
    owned = FileAccess{newFileMode()}; // the folder's inherited access rules apply to new files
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
    ended_ = false;
    int rc = fd_ >= 0 ? _close(fd_) : 0;
    fd_ = -1;
    stream_ = false;
    if (rc != 0) err_ = errno;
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

// The facts of the file a name gives; false, with the reason in err, where they cannot be read.
// A read-only file is refused as the replace itself would refuse it.
bool inspect(const std::string& path, Replacement::NameFacts& facts, int& err) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        err = lastErrno();
        return err == ENOENT;
    }
    facts.exists = true;
    facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.plain = !facts.folder;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) facts.writeRefusal = EACCES;
    if (facts.folder) return true;
    HANDLE h = openShared(path.c_str(), 0, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        err = lastErrno();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool read = GetFileInformationByHandle(h, &info) != 0;
    if (!read) err = lastErrno();
    CloseHandle(h);
    if (!read) return false;
    facts.links = info.nNumberOfLinks;
    facts.id = idOf(info);
    return true;
}

// Readies the slots and the console's handler, once, before the first sibling is made.
void setUpSiblings() {
    if (gSiblingSetUp) return;
    InitializeCriticalSection(&gSiblingLock);
    SetConsoleCtrlHandler(removeSiblings, TRUE);
    gSiblingSetUp = true;
}

// Notes a sibling for removal when the console ends the process; the slot, or -1. Called
// within the slots' critical section.
int noteSibling(const std::string& path) {
    int slot = -1;
    for (std::size_t i = 0; i < kSiblingSlots && slot < 0; ++i) {
        if (!gSiblings[i].empty()) continue;
        gSiblings[i] = path;
        slot = static_cast<int>(i);
    }
    return slot;
}

void forgetSibling(int slot) {
    if (slot < 0) return;
    EnterCriticalSection(&gSiblingLock);
    gSiblings[static_cast<std::size_t>(slot)].clear();
    LeaveCriticalSection(&gSiblingLock);
}

// A fresh sibling name for the file `of`.
std::string siblingName(const std::string& of) {
    static unsigned long long state =
        (static_cast<unsigned long long>(GetTickCount64()) << 20) ^ GetCurrentProcessId();
    return sibling::nameFor(of, state);
}

std::string inFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    std::string path;
    path.append(folder).append("\\").append(name);
    return path;
}

std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    if (!out.empty()) out.pop_back(); // the terminating zero
    return out;
}

// Renames with POSIX semantics where the file system has them (NTFS on Windows 10 1809 and
// later): the target is replaced even while readers keep it open, and they go on reading the
// old file. False where that is not to be had, for the plain replace to try.
bool renamePosix(const std::string& from, const std::string& to) {
    constexpr int kFileRenameInfoEx = 22; // FILE_INFO_BY_HANDLE_CLASS
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    HANDLE h = CreateFileA(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring target(MAX_PATH, L'\0');
    std::wstring relative = wide(to);
    DWORD n = GetFullPathNameW(relative.c_str(), static_cast<DWORD>(target.size()), target.data(),
                               nullptr);
    bool done = false;
    if (n > 0 && n < target.size()) {
        target.resize(n);
        // FILE_RENAME_INFO: the flags, the root folder's handle, the name's size and the name.
        struct Header {
            DWORD flags;
            HANDLE root;
            DWORD nameBytes;
        };
        const std::size_t nameOffset = offsetof(FILE_RENAME_INFO, FileName);
        std::vector<unsigned char> info(nameOffset + (target.size() + 1) * sizeof(wchar_t), 0);
        Header header{kReplaceIfExists | kPosixSemantics, nullptr,
                      static_cast<DWORD>(target.size() * sizeof(wchar_t))};
        std::memcpy(info.data(), &header.flags, sizeof header.flags);
        std::memcpy(info.data() + offsetof(FILE_RENAME_INFO, FileNameLength), &header.nameBytes,
                    sizeof header.nameBytes);
        std::memcpy(info.data() + nameOffset, target.c_str(), target.size() * sizeof(wchar_t));
        done =
            SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                       info.data(), static_cast<DWORD>(info.size())) != 0;
    }
    CloseHandle(h);
    return done;
}

// How often, and how long apart, a plain replace is tried again while another program that
// does not share the file for replacing (an editor, a virus scanner) has it open.
constexpr int kReplaceTries = 200;
constexpr DWORD kReplacePauseMs = 50;

} // namespace

// ---- Scratch files ------------------------------------------------------------------------

bool File::openScratch(const char* beside) {
    if (fd_ >= 0) close();
    // A sibling's name that the system removes when the file is closed, however the process
    // ends.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = siblingName(beside);
        HANDLE h =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err_ = lastErrno();
            if (err_ == EEXIST) continue;
            return false;
        }
        fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        if (fd_ < 0) {
            err_ = errno;
            CloseHandle(h);
            return false;
        }
        return true;
    }
    return false;
}

// ---- The atomic replace -------------------------------------------------------------------

void Replacement::discard() {
    if (temp_.empty()) return;
    file_.close();
    const std::string path = inFolder(folderPath_, temp_);
    DeleteFileA(path.c_str());
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
}

bool Replacement::resolve(const char* target, Target kind, const FileId* locked, bool /*probe*/) {
    // Windows keeps no owner and group permission bits, and a link here is replaced itself:
    // the target is the name in the current folder.
    folderPath_.clear();
    name_ = target;
    verify_ = locked != nullptr;
    if (verify_) locked_ = *locked;
    NameFacts facts;
    if (!inspect(name_, facts, err_)) return false;
    err_ = refusal(facts, kind, locked);
    return err_ == 0;
}

bool Replacement::stillTheLockedFile() {
    if (!verify_) return true;
    NameFacts facts;
    int err = 0;
    if (inspect(inFolder(folderPath_, name_), facts, err) && facts.exists && facts.id == locked_)
        return true;
    err_ = kNotTheLockedFile;
    return false;
}

void Replacement::removeStaleSiblings() {
    WIN32_FIND_DATAA found{};
    std::string mask;
    mask.append(name_).append(sibling::kMark).append("*");
    const std::string pattern = inFolder(folderPath_, mask);
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!sibling::isSiblingOf(found.cFileName, name_)) continue;
        // One whose lock is held belongs to a change that runs, in this process or another.
        const std::string path = inFolder(folderPath_, found.cFileName);
        HANDLE h = openShared(path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) continue;
        const bool running = lockedElsewhere(h);
        CloseHandle(h);
        if (!running) DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

int Replacement::check(const char* target, Target kind, const FileId* locked) {
    Replacement probe;
    return probe.resolve(target, kind, locked, true) ? 0 : probe.err_;
}

bool Replacement::begin(const char* target, Target kind, const FileAccess& /*owned*/,
                        const FileId* locked) {
    // The new version gets the folder's inherited access rules, as every new file there does.
    discard();
    if (!resolve(target, kind, locked, false)) return false;
    removeStaleSiblings();
    setUpSiblings();
    EnterCriticalSection(&gSiblingLock);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = siblingName(name_);
        std::string path = inFolder(folderPath_, name);
        // Read too: a scratch file may be made a copy of it.
        // Shared for reading, so that another session can look at its lock.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err_ = lastErrno();
            if (err_ == EEXIST) continue;
            break;
        }
        // Noted before the console's handler can run, as it waits for this section.
        slot_ = noteSibling(path);
        LeaveCriticalSection(&gSiblingLock);
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        temp_ = name;
        if (fd < 0) {
            err_ = errno;
            CloseHandle(h);
            discard();
            return false;
        }
        file_.fd_ = fd;
        OVERLAPPED at = lockByte();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ||
            !GetFileInformationByHandle(h, &info)) {
            err_ = lastErrno();
            discard();
            return false;
        }
        siblingId_ = idOf(info);
        outcome_ = Outcome::unchanged;
        folderSyncErr_ = 0;
        dirty_ = true;
        return true;
    }
    LeaveCriticalSection(&gSiblingLock);
    return false;
}

namespace {

// Copies length bytes of `from` at offset to the position of `to` (moving it on) through a
// buffer; the position of `from` is left wherever the last read put it. 0, or the reason.
int copyRange(int from, long long offset, int to, long long length) {
    // The source is read at its offsets, never through its position: the threads of a pass may
    // be reading it at the same time.
    std::vector<char> buf(64 * 1024);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<long long>(length, 64 * 1024));
        int err = 0;
        const long got = readAtOffset(from, buf.data(), want, offset, err);
        if (got <= 0) return got < 0 ? err : EIO; // the file is shorter than it was
        if (_write(to, buf.data(), static_cast<unsigned>(got)) != got) return errno;
        offset += got;
        length -= got;
    }
    return 0;
}

} // namespace

void Replacement::startWriteBack() {} // the system writes back as it will

bool Replacement::append(File& from, long long offset, long long length) {
    dirty_ = true;
    err_ = copyRange(from.fd_, offset, file_.fd_, length);
    return err_ == 0;
}

bool Replacement::overwriteScratch(const char* /*target*/, Replacement* /*source*/,
                                   const FileAccess& /*owned*/) {
    return false; // Windows keeps no such owner and mode: the file is replaced
}

bool Replacement::nameIdentity(const char* name, FileId& id, unsigned long& links) {
    NameFacts facts;
    int err = 0;
    if (!inspect(name, facts, err) || !facts.exists) return false;
    id = facts.id;
    links = facts.links;
    return true;
}

bool Replacement::cloneOf(File& /*from*/) {
    return false; // ReFS block cloning is not used: the copy goes as on any file system
}

bool Replacement::copyOf(Replacement& source) {
    dirty_ = true;
    // The size without a seek: the source may be synced on another thread meanwhile.
    struct _stat64 st {};
    if (_fstat64(source.file_.fd_, &st) != 0) {
        err_ = errno;
        return false;
    }
    err_ = copyRange(source.file_.fd_, 0, file_.fd_, st.st_size);
    return err_ == 0;
}

Replacement::Outcome Replacement::settle() {
    NameFacts named;
    int err = 0;
    if (!inspect(inFolder(folderPath_, name_), named, err)) return Outcome::unknown;
    if (named.exists && named.id == siblingId_) return Outcome::done;
    NameFacts sib;
    if (inspect(inFolder(folderPath_, temp_), sib, err) && sib.exists && sib.id == siblingId_)
        return Outcome::unchanged;
    return Outcome::unknown;
}

bool Replacement::commit(Durability durability, File* lockedOriginal) {
    // A user's file's sibling stays open, and so locked, through the rename.
    const bool keepOpen = durability == Durability::synced;
    outcome_ = Outcome::unchanged;
    if (!readyToRename(durability, keepOpen)) return false;
    const std::string from = inFolder(folderPath_, temp_);
    const std::string to = inFolder(folderPath_, name_);
    if (!renamePosix(from, to)) {
        // The plain replace cannot rename over a file that is open, the locked one included:
        // that is let go now, while the sibling's lock tells a session that takes the old
        // file's lock meanwhile that the replacement is under way, so that it waits for it.
        if (lockedOriginal != nullptr) lockedOriginal->close();
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExA(from.c_str(), to.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                break;
            DWORD error = GetLastError();
            bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                        error == ERROR_ACCESS_DENIED;
            if (!busy || attempt + 1 >= kReplaceTries) {
                // The sibling was made in the target's folder and the target is not read-only,
                // so a refusal that lasts is another program holding the target open.
                err_ = busy ? kInUse : errnoOf(error);
                outcome_ = settle();
                if (outcome_ == Outcome::done) break;
                discard();
                return false;
            }
            Sleep(kReplacePauseMs);
        }
    }
    outcome_ = Outcome::done;
    file_.close();
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

} // namespace platform
