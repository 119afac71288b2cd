// Windows files and standard streams: files opened through CreateFile with every share mode, so
// that no open file keeps another session from replacing it, and then used through the C
// runtime; _commit to make a file durable; the scratch files. The atomic replace is
// replacement_windows.cpp, the lock lock_windows.cpp. Every user's file is opened by the rule of
// trusted links (links_windows.cpp), with the link itself, never what it points at, opened first.
#include "platform/file.hpp"
#include "platform/raw_io.hpp"
#include "platform/sibling_name.hpp"
#include "platform/windows_files.hpp"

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
namespace windows {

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

// A file opened as the program opens every file: shared for reading, writing and replacing.
HANDLE openShared(const char* path, DWORD access, DWORD disposition, DWORD flags) {
    HANDLE h = CreateFileA(path, access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    // Opening an existing file with OPEN_ALWAYS succeeds with ERROR_ALREADY_EXISTS; that must
    // not become the reason of a later failure that sets no error of its own.
    if (h != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
    return h;
}

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Whether two handles are of one file.
bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &other) &&
           idOf(one) == idOf(other);
}

// The file open as h, or, where a driver serves it behind a reparse point of its own (cloud
// files, deduplication), the same file opened again without FILE_FLAG_OPEN_REPARSE_POINT, for
// the driver to serve. Closes h where it gives another handle; INVALID_HANDLE_VALUE with err 0
// where the name gave another file meanwhile, with the reason in err where it cannot be opened.
HANDLE servedByDriver(HANDLE h, const std::string& path, DWORD access, int& err) {
    err = 0;
    if (!windows::isOtherReparsePoint(h)) return h;
    HANDLE served = openShared(path.c_str(), access, OPEN_EXISTING);
    if (served == INVALID_HANDLE_VALUE) err = lastErrno();
    if (served != INVALID_HANDLE_VALUE && !sameFile(h, served)) {
        CloseHandle(served);
        served = INVALID_HANDLE_VALUE;
    }
    CloseHandle(h);
    return served;
}

// Opens what the name at path leads to by the rule of trusted links, as openShared does, with
// the name itself opened (a link or junction not followed): h, or INVALID_HANDLE_VALUE with the
// reason in err. No file is ever made through a link (kLinkToNothing). A link put in the name's
// place since the walk is walked again, so that its owner is looked at on the link that is
// opened.
HANDLE openWalked(const char* path, DWORD access, DWORD disposition, int& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        windows::Followed way;
        err = windows::followLinks(path, way);
        if (err != 0) return INVALID_HANDLE_VALUE;
        if (way.linked && !way.exists) {
            err = disposition == CREATE_NEW ? kLinkToNothing : ENOENT;
            return INVALID_HANDLE_VALUE;
        }
        HANDLE h =
            openShared(way.resolved.c_str(), access, disposition, FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE) {
            err = lastErrno();
            DWORD attributes = GetFileAttributesA(way.resolved.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                err = EISDIR; // refused as access denied, which says less
            return h;
        }
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            err = kNotRegularFile;
            return INVALID_HANDLE_VALUE;
        }
        if (windows::isLink(h)) {
            CloseHandle(h);
            continue;
        }
        h = servedByDriver(h, way.resolved, access, err);
        if (h == INVALID_HANDLE_VALUE && err != 0) return h;
        if (h == INVALID_HANDLE_VALUE) continue;
        err = windows::reachedAsWalked(h, path, way);
        if (err == 0) return h;
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    err = kNotTheLockedFile; // the name was changed at every look
    return INVALID_HANDLE_VALUE;
}

// Opens path by the rule of trusted links and keeps only a plain file on a disk: a folder is
// refused with EISDIR, anything else with kNotRegularFile. Gives a runtime descriptor, or -1
// with the reason in err.
int openPlain(const char* path, DWORD access, DWORD disposition, int runtimeFlags, int& err) {
    HANDLE h = openWalked(path, access, disposition, err);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | runtimeFlags);
    if (fd < 0) {
        err = errno;
        CloseHandle(h);
        return -1;
    }
    return fd;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

std::string inFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    std::string path;
    path.append(folder).append("\\").append(name);
    return path;
}

} // namespace windows

using windows::idOf;
using windows::lastErrno;
using windows::openPlain;
using windows::readAtOffset;
using windows::siblingName;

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

bool standardOutputIsTerminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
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
    // A name that is there to make and missing to open, every time: a link to no file that
    // Windows does not show as a link (a Unix one, under Wine), through which nothing is made.
    err_ = kLinkToNothing;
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

bool File::identity(FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &info)) {
        err_ = lastErrno();
        return false;
    }
    id = idOf(info);
    return true;
}

namespace windows {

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

} // namespace windows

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

namespace windows {

std::string siblingName(const std::string& of) {
    static unsigned long long state =
        (static_cast<unsigned long long>(GetTickCount64()) << 20) ^ GetCurrentProcessId();
    return sibling::nameFor(of, state);
}

} // namespace windows

// ---- Scratch files ------------------------------------------------------------------------

bool File::openScratch(const char* beside) {
    if (fd_ >= 0) close();
    // A sibling's name that the system removes when the file is closed, however the process
    // ends.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = siblingName(beside);
        HANDLE h =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, windows::kShareAll, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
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

} // namespace platform
