// Windows files and standard streams: files opened through CreateFile with every share mode, so
// that no open file keeps another session from replacing it, and then used through the C
// runtime; _commit to make a file durable; LockFileEx for the change lock's primitives; the walk
// of a name by the rule of trusted links; and the atomic replace, by POSIX semantics where the
// file system has them, else MoveFileEx with replace-existing.
#include "platform/change_lock.hpp"
#include "platform/file.hpp"
#include "platform/lock_site.hpp"
#include "platform/printable.hpp"
#include "platform/raw_io.hpp"
#include "platform/sibling_name.hpp"

#include <windows.h>

#include <aclapi.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>
#include <winioctl.h>

// What the units below share.
namespace platform::windows {

// The closest C error number for a Windows error, so that every failure reads the same way.
int errnoOf(DWORD error);
int lastErrno();

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file opened as the program opens every file: shared for reading, writing and replacing.
HANDLE openShared(const char* path, DWORD access, DWORD disposition, DWORD flags = 0);

// Opens path as openShared does and keeps only a plain file on a disk: a folder is refused
// with EISDIR, anything else with kNotRegularFile. Gives a runtime descriptor, or -1 with the
// reason in err.
int openPlain(const char* path, DWORD access, DWORD disposition, int runtimeFlags, int& err);

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info);
HANDLE handleOf(int fd);

// Reads n bytes of the descriptor's file from `offset`, whatever its position: the count, short
// of n only at the end of the file, or -1 with the reason in err (the position moves).
long readAtOffset(int fd, void* buf, std::size_t n, long long offset, int& err);

// A fresh sibling name for the file `of`.
std::string siblingName(const std::string& of);
std::string inFolder(const std::string& folder, const std::string& name);

// The byte at offset, as an OVERLAPPED that LockFileEx takes.
OVERLAPPED lockByte(long long offset = kLockOffset);
// Whether another handle holds an exclusive lock of the byte at offset of h: a sibling that a
// running change owns. A shared lock is taken at once where none is held, and let go again.
bool lockedElsewhere(HANDLE h, long long offset = kLockOffset);

// Where the name at path leads by the rule of trusted links (untrustedLinkText()): `resolved`
// is its full path with every link on the way, that Windows shows as one (a symbolic link or a
// junction), replaced by what it points at; `linked` tells whether the name itself was one (a
// link in place of a folder on the way changes `resolved` only); `exists` whether a file (of any
// kind) has the resolved name. `finalPath` is what GetFinalPathNameByHandle gives
// for the file there, empty where the system cannot tell. The walk starts in the working
// folder for a name below it, else at the root of the path. A name or folder whose final path
// is not the one its folder and name give was reached through a link that Windows does not show
// (a Unix link under Wine): it is refused, as its owner cannot be told. With `lastToo` false, only
// the folders on the way are looked at, and the name is left as it is.
struct Followed {
    std::string resolved;
    std::string finalPath;
    bool exists = false;
    bool linked = false;
};
// 0, or the reason (kUntrustedLink, with untrustedLinkText() saying which link and why).
int followLinks(const std::string& path, Followed& way, bool lastToo = true);

// Whether a handle opened with FILE_FLAG_OPEN_REPARSE_POINT is a symbolic link or a junction
// itself.
bool isLink(HANDLE h);
// Whether it is a reparse point of another kind, that a driver serves (cloud files,
// deduplication): its content comes only through an open that lets the system handle it.
bool isOtherReparsePoint(HANDLE h);

// Whether the file open as h (opened with FILE_FLAG_OPEN_REPARSE_POINT at way.resolved, no
// link) is the one that the walk of `shown` reached: 0, or kUntrustedLink where the system
// went elsewhere (a link put on the way since, or one that Windows does not show).
int reachedAsWalked(HANDLE h, const std::string& shown, const Followed& way);

} // namespace platform::windows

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

namespace platform {
namespace windows {
namespace {

thread_local std::string gUntrustedLink;

std::wstring wideOf(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Two paths that name one place on a file system that ignores case, as NTFS does.
bool samePath(const std::string& a, const std::string& b) {
    const std::wstring wa = wideOf(a);
    const std::wstring wb = wideOf(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool startsWithPath(const std::string& path, const std::string& prefix) {
    return path.size() >= prefix.size() && samePath(path.substr(0, prefix.size()), prefix);
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// A path that a call of the system writes into `room`, giving its length (or the room it needs,
// where that is more): the room grown until the path fits; empty where the call fails.
template <typename Write> std::string grownPath(Write write) {
    std::string room(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = write(room);
        if (n == 0) return {};
        if (n < room.size()) {
            room.resize(n);
            return room;
        }
        room.assign(n + 1, '\0');
    }
    return {};
}

// The full path of a name, as the system makes it before an open (`..` taken away by its
// text); empty where it cannot.
std::string fullPathOf(const std::string& path) {
    return grownPath([&](std::string& room) {
        return GetFullPathNameA(path.c_str(), static_cast<DWORD>(room.size()), room.data(),
                                nullptr);
    });
}

// How much of a full path is its root: "C:\" or "\\server\share\".
std::size_t rootLength(const std::string& full) {
    if (full.size() >= 3 && full[1] == ':' && isSeparator(full[2])) return 3;
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1])) {
        std::size_t server = full.find('\\', 2);
        if (server == std::string::npos) return full.size();
        std::size_t share = full.find('\\', server + 1);
        return share == std::string::npos ? full.size() : share + 1;
    }
    return full.size() >= 2 && full[1] == ':' ? 2 : 0;
}

// The folder that holds the name at a full path (its root, for a name there).
std::string folderOf(const std::string& full) {
    const std::size_t root = rootLength(full);
    const std::size_t slash = full.rfind('\\');
    if (slash == std::string::npos || slash < root) return full.substr(0, root);
    return full.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && isSeparator(folder.back())) return folder + name;
    return folder + "\\" + name;
}

// The working folder, as full paths of names in it begin ("" where it cannot be read).
std::string workingFolder() {
    return fullPathOf(".");
}

// A full path as the user is shown it: below the working folder as a name there, as the user
// would have typed it.
std::string shown(const std::string& full) {
    const std::string here = workingFolder();
    if (!here.empty()) {
        const std::string prefix = joined(here, "");
        if (full.size() > prefix.size() && startsWithPath(full, prefix))
            return printable(full.substr(prefix.size()));
    }
    return printable(full);
}

// A final path as the user is shown it: with no "\\?\" before it.
std::string shownFinal(const std::string& final) {
    if (final.starts_with("\\\\?\\UNC\\")) return printable("\\\\" + final.substr(8));
    if (final.starts_with("\\\\?\\")) return shown(final.substr(4));
    return shown(final);
}

// The path by which the system names an open file or folder, all links resolved; empty where
// it cannot tell (some network file systems).
std::string finalPathOf(HANDLE h) {
    return grownPath([&](std::string& room) {
        return GetFinalPathNameByHandleA(h, room.data(), static_cast<DWORD>(room.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name itself, a link or junction not followed, opened to look at it: its attributes, and
// its owner where the system lets this user read it.
HANDLE openName(const std::string& path) {
    constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                           OPEN_EXISTING, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        kFlags, nullptr);
    return h;
}

// The owner of an open file, as the bytes of its SID; empty where it cannot be read.
std::vector<unsigned char> ownerOf(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<unsigned char> sid;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) == ERROR_SUCCESS &&
        owner != nullptr && IsValidSid(owner)) {
        const auto* bytes = static_cast<const unsigned char*>(owner);
        sid.assign(bytes, bytes + GetLengthSid(owner));
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    return sid;
}

// The user the process runs as, as the bytes of its SID.
std::vector<unsigned char> userSid() {
    HANDLE token = nullptr;
    std::vector<unsigned char> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        TOKEN_USER user{};
        std::memcpy(&user, info.data(), sizeof user);
        const auto* bytes = static_cast<const unsigned char*>(user.User.Sid);
        sid.assign(bytes, bytes + GetLengthSid(user.User.Sid));
    }
    CloseHandle(token);
    return sid;
}

PSID sidOf(std::vector<unsigned char>& bytes) {
    return bytes.empty() ? nullptr : static_cast<PSID>(bytes.data());
}

// The account a SID names, as "DOMAIN\name", or the SID itself where it names none known here.
std::string accountName(PSID sid) {
    std::array<char, 256> name{};
    std::array<char, 256> domain{};
    auto nameSize = static_cast<DWORD>(name.size());
    auto domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use{};
    if (LookupAccountSidA(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) {
        std::string account = domain.data();
        if (!account.empty()) account += '\\';
        return printable(account + name.data());
    }
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an owner that cannot be named";
    std::string shownSid = printable(text);
    LocalFree(text);
    return shownSid;
}

// Whether the link open as h, at the full path `link`, may be followed: it belongs to this
// user, to the administrators, to SYSTEM, or to the owner of the folder that holds it, who
// could replace it anyway. 0, or kUntrustedLink with the text that says whose it is.
int checkOwner(HANDLE h, const std::string& link, bool junction) {
    std::vector<unsigned char> owner = ownerOf(h);
    const std::string what = (junction ? "the junction " : "the symbolic link ") + shown(link);
    if (owner.empty()) {
        gUntrustedLink = what + " has an owner that cannot be read, so it is not followed";
        return kUntrustedLink;
    }
    PSID sid = sidOf(owner);
    std::vector<unsigned char> me = userSid();
    if ((!me.empty() && EqualSid(sid, sidOf(me))) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid))
        return 0;
    HANDLE folder = openName(folderOf(link));
    if (folder != INVALID_HANDLE_VALUE) {
        std::vector<unsigned char> folderOwner = ownerOf(folder);
        CloseHandle(folder);
        if (!folderOwner.empty() && EqualSid(sid, sidOf(folderOwner))) return 0;
    }
    gUntrustedLink = what + " belongs to " + accountName(sid) +
                     ", who is neither you, the administrators, SYSTEM nor the owner of its "
                     "folder, so it is not followed";
    return kUntrustedLink;
}

// The reparse tag of an open file; 0 where it is no reparse point.
DWORD reparseTag(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
}

// What the link open as h, at the full path `link`, points at, as a path: its substitute name
// made a Win32 path, relative ones to the link's folder. Empty, with the reason in err, where
// it cannot be read.
std::string linkTarget(HANDLE h, const std::string& link, int& err) {
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr)) {
        err = lastErrno();
        return {};
    }
    // REPARSE_DATA_BUFFER: the tag, two sizes, then the substitute name's offset and size, the
    // print name's offset and size, a symbolic link's flags, and the names.
    DWORD tag = 0;
    std::array<WORD, 4> names{};
    std::memcpy(&tag, data.data(), sizeof tag);
    std::memcpy(names.data(), data.data() + 8, sizeof names);
    const bool symbolic = tag == IO_REPARSE_TAG_SYMLINK;
    ULONG flags = 0;
    if (symbolic) std::memcpy(&flags, data.data() + 16, sizeof flags);
    const std::size_t start = 8 + sizeof names + (symbolic ? sizeof flags : 0);
    const std::size_t from = start + names[0];
    if (got < from + names[1] || names[1] == 0) {
        err = EIO;
        return {};
    }
    std::wstring substitute(names[1] / sizeof(wchar_t), L'\0');
    std::memcpy(substitute.data(), data.data() + from, substitute.size() * sizeof(wchar_t));
    constexpr ULONG kRelative = 1; // SYMLINK_FLAG_RELATIVE
    const bool relative = symbolic && (flags & kRelative) != 0;
    if (!relative && substitute.starts_with(L"\\??\\UNC\\"))
        substitute = L"\\\\" + substitute.substr(8);
    else if (!relative && substitute.starts_with(L"\\??\\"))
        substitute = substitute.size() > 5 && substitute[5] == L':'
                         ? substitute.substr(4)
                         : L"\\\\?\\" + substitute.substr(4);
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, substitute.data(),
                            static_cast<int>(substitute.size()), nullptr, 0, nullptr, nullptr);
    std::string target(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    BOOL lossy = FALSE;
    if (n <= 0 ||
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, substitute.data(),
                            static_cast<int>(substitute.size()), target.data(), n, nullptr,
                            &lossy) != n ||
        lossy) {
        err = ENOENT; // a name that the program's code page cannot give
        return {};
    }
    return relative ? joined(folderOf(link), target) : target;
}

// Whether the final path of a name, whose folder's final path is `folder`, is the one that its
// folder and name give: the name as given, or as the folder lists it (a long name for a short
// one).
bool namedInFolder(const std::string& final, const std::string& folder, const std::string& name,
                   const std::string& path) {
    if (samePath(final, joined(folder, name))) return true;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return samePath(final, joined(folder, found.cFileName));
}

// Refuses a name that led elsewhere than its folder and name give (`link`, as shown).
int hiddenLink(const std::string& link, const std::string& final) {
    gUntrustedLink = link + " leads to " + shownFinal(final) +
                     " through a link that Windows does not show as one (such as a Unix "
                     "symbolic link under Wine), whose owner it cannot tell, so it is not "
                     "followed";
    return kUntrustedLink;
}

// Where a walk is: the full path, how much of it is checked, and the final path of that part.
struct Walk {
    std::string full;
    std::size_t checked = 0;
    std::string final;
};

// The final path of the folder or file at path; empty where it cannot be told.
std::string finalPathAt(const std::string& path) {
    HANDLE h = openName(path);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string final = finalPathOf(h);
    CloseHandle(h);
    return final;
}

// Sets the walk on where the link open as h, at `path` (the walk's path up to `end`), leads,
// where its owner may be trusted: 0, or the reason.
int stepThrough(HANDLE h, bool junction, const std::string& path, std::size_t end, Walk& walk) {
    int err = checkOwner(h, path, junction);
    const std::string target = err == 0 ? linkTarget(h, path, err) : std::string();
    if (err != 0) return err;
    const std::string next = fullPathOf(target + walk.full.substr(end));
    if (next.empty()) return lastErrno();
    // What was checked before the link stays so where the link leads below it.
    const std::string folder = joined(folderOf(path), "");
    walk.checked = startsWithPath(next, folder) ? folder.size() : rootLength(next);
    walk.full = next;
    return 0;
}

// Walks on from the checked part, one name at a time, to the end (or to a name no file has):
// 0 with `way` filled, or, at a trusted link, 0 with the walk set on where it leads and
// `followed` true; else the reason.
int walkOn(Walk& walk, bool lastToo, Followed& way, bool& followed) {
    followed = false;
    walk.final = finalPathAt(walk.full.substr(0, walk.checked));
    for (std::size_t at = walk.full.find_first_not_of("\\/", walk.checked); at != std::string::npos;
         at = walk.full.find_first_not_of("\\/", at)) {
        const std::size_t end = std::min(walk.full.find('\\', at), walk.full.size());
        const bool last = end == walk.full.size();
        if (last && !lastToo) break;
        const std::string path = walk.full.substr(0, end);
        const std::string name = walk.full.substr(at, end - at);
        HANDLE h = openName(path);
        if (h == INVALID_HANDLE_VALUE) {
            const int err = lastErrno();
            way.exists = false;
            way.finalPath = last && !walk.final.empty() ? joined(walk.final, name) : "";
            return err == ENOENT ? 0 : err;
        }
        const DWORD tag = reparseTag(h);
        if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) {
            const int err = stepThrough(h, tag == IO_REPARSE_TAG_MOUNT_POINT, path, end, walk);
            CloseHandle(h);
            way.linked = way.linked || last;
            followed = err == 0;
            return err;
        }
        const std::string final = finalPathOf(h);
        CloseHandle(h);
        if (!walk.final.empty() && !final.empty() && !namedInFolder(final, walk.final, name, path))
            return hiddenLink(shown(path), final);
        walk.final = final;
        at = end;
    }
    way.exists = true;
    way.finalPath = walk.final;
    return 0;
}

} // namespace

int followLinks(const std::string& path, Followed& way, bool lastToo) {
    way = Followed{};
    std::string full = fullPathOf(path);
    if (full.empty()) return lastErrno();
    // A device's name (\\.\) or one the system takes as it is (\\?\) is opened as given.
    if (full.starts_with("\\\\.\\") || full.starts_with("\\\\?\\")) {
        way.resolved = path;
        way.exists = true;
        return 0;
    }
    // Separators at the end are walked past and kept, for the open to take as it takes them.
    std::string trail;
    while (full.size() > rootLength(full) && isSeparator(full.back())) {
        trail += full.back();
        full.pop_back();
    }
    Walk walk{full, rootLength(full), {}};
    // A name below the working folder is walked from there, as the folder the user is in.
    const bool relative =
        !path.empty() && !isSeparator(path[0]) && !(path.size() >= 2 && path[1] == ':');
    const std::string here = workingFolder();
    if (relative && !here.empty() && startsWithPath(full, joined(here, "")))
        walk.checked = here.size();
    for (int hop = 0; hop <= 40; ++hop) {
        bool followed = false;
        if (int err = walkOn(walk, lastToo, way, followed); err != 0) return err;
        if (!followed) {
            way.resolved = walk.full + trail;
            return 0;
        }
    }
    return ELOOP;
}

bool isLink(HANDLE h) {
    const DWORD tag = reparseTag(h);
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

bool isOtherReparsePoint(HANDLE h) {
    const DWORD tag = reparseTag(h);
    return tag != 0 && tag != IO_REPARSE_TAG_SYMLINK && tag != IO_REPARSE_TAG_MOUNT_POINT;
}

int reachedAsWalked(HANDLE h, const std::string& shownName, const Followed& way) {
    if (way.finalPath.empty()) return 0;
    const std::string final = finalPathOf(h);
    if (final.empty() || samePath(final, way.finalPath)) return 0;
    return hiddenLink(printable(shownName), final);
}

} // namespace windows

std::string untrustedLinkText() {
    return windows::gUntrustedLink;
}

} // namespace platform

namespace platform {

namespace windows {

OVERLAPPED lockByte(long long offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    return at;
}

bool lockedElsewhere(HANDLE h, long long offset) {
    OVERLAPPED at = lockByte(offset);
    if (!LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    OVERLAPPED again = lockByte(offset);
    UnlockFileEx(h, 0, 1, 0, &again);
    return false;
}

} // namespace windows

namespace lock {

namespace {

// The folder of a name, by its path, and the siblings found there.
class FolderSiblings final : public Siblings {
public:
    std::string folder;
};

DWORD lockFlags(Byte byte) {
    return byte.exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
}

// Gives the runtime a handle as a descriptor of `file`; false, with the handle closed, where it
// cannot take it.
bool adopt(HANDLE h, int runtimeFlags, int& fd, int& err) {
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | runtimeFlags);
    if (fd >= 0) return true;
    err = errno;
    CloseHandle(h);
    return false;
}

} // namespace

class SystemSite final : public Site {
public:
    bool openPlainName(File& file, const std::string& path, int& err) override {
        file.close();
        HANDLE h = windows::openShared(path.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE) {
            err = windows::lastErrno();
            return false;
        }
        return adopt(h, 0, file.fd_, err);
    }

    Try tryLock(File& file, Byte byte, int& err) override {
        OVERLAPPED at = windows::lockByte(byte.offset);
        if (LockFileEx(windows::handleOf(file.fd_), lockFlags(byte) | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       1, 0, &at))
            return Try::taken;
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Try::held;
        err = windows::errnoOf(error);
        return Try::failed;
    }

    bool waitLock(File& file, Byte byte, int& err) override {
        OVERLAPPED at = windows::lockByte(byte.offset);
        if (LockFileEx(windows::handleOf(file.fd_), lockFlags(byte), 0, 1, 0, &at)) return true;
        err = windows::lastErrno();
        return false;
    }

    std::string holder(File& /*file*/, Byte /*byte*/) override {
        return {}; // Windows names no process that holds a byte's lock
    }

    bool lockedElsewhere(File& file, Byte byte) override {
        if (!byte.exclusive)
            return windows::lockedElsewhere(windows::handleOf(file.fd_), byte.offset);
        // Any lock of another handle keeps an exclusive one out.
        OVERLAPPED at = windows::lockByte(byte.offset);
        HANDLE h = windows::handleOf(file.fd_);
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return true;
        OVERLAPPED again = windows::lockByte(byte.offset);
        UnlockFileEx(h, 0, 1, 0, &again);
        return false;
    }

    bool nameGives(const char* path, FileId& id, int& err) override {
        windows::Followed way;
        if (int refused = windows::followLinks(path, way); refused != 0) {
            err = refused;
            return false;
        }
        HANDLE named = windows::openShared(way.resolved.c_str(), 0, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT);
        if (named == INVALID_HANDLE_VALUE) {
            err = windows::lastErrno();
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool read = GetFileInformationByHandle(named, &info) != 0;
        if (read)
            id = windows::idOf(info);
        else
            err = windows::lastErrno();
        CloseHandle(named);
        return read;
    }

    std::unique_ptr<Siblings> listSiblings(const char* path, int& err) override {
        auto found = std::make_unique<FolderSiblings>();
        // Where the name leads by the rule of trusted links: a replacement through a link makes
        // its sibling in the folder of the file the link points at.
        windows::Followed way;
        if (int refused = windows::followLinks(path, way); refused != 0) {
            err = refused;
            return nullptr;
        }
        const std::string whole = way.resolved;
        const auto slash = whole.find_last_of("\\/");
        found->folder = slash == std::string::npos ? std::string() : whole.substr(0, slash);
        const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
        WIN32_FIND_DATAA entry{};
        std::string pattern;
        pattern.append(whole).append(sibling::kMark).append("*");
        HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) return found; // none at all
            err = windows::errnoOf(error);
            return nullptr;
        }
        do {
            if (sibling::isSiblingOf(entry.cFileName, name))
                found->names.emplace_back(entry.cFileName);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
        // The search that ended must not become the reason of a later failure that sets none.
        SetLastError(ERROR_SUCCESS);
        return found;
    }

    bool openSibling(Siblings& in, const std::string& name, File& file) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        file.close();
        const std::string path = windows::inFolder(folder.folder, name);
        HANDLE h = windows::openShared(path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) {
            file.err_ = windows::lastErrno();
            return false;
        }
        return adopt(h, _O_RDONLY, file.fd_, file.err_);
    }

    int removeSibling(Siblings& in, const std::string& name) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        const std::string path = windows::inFolder(folder.folder, name);
        // The name goes at once where the system can (POSIX semantics, Windows 10 1709 on):
        // a plain delete of a name whose file is held open elsewhere (another name of the locked
        // file) would leave the name until every handle of the file is closed.
        HANDLE h =
            windows::openShared(path.c_str(), DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        if (h != INVALID_HANDLE_VALUE) {
            constexpr int kFileDispositionInfoEx = 21; // FILE_INFO_BY_HANDLE_CLASS
            FILE_DISPOSITION_INFO_EX gone{};
            gone.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
            const bool done = SetFileInformationByHandle(
                                  h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
                                  &gone, sizeof gone) != 0;
            CloseHandle(h);
            if (done) return 0;
        }
        return DeleteFileA(path.c_str()) ? 0 : windows::lastErrno();
    }

    void pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }

    long long nowMs() override { return static_cast<long long>(GetTickCount64()); }
};

Site& systemSite() {
    static SystemSite site;
    return site;
}

} // namespace lock

} // namespace platform

namespace platform {

using windows::errnoOf;
using windows::handleOf;
using windows::idOf;
using windows::inFolder;
using windows::lastErrno;
using windows::lockedElsewhere;
using windows::openShared;
using windows::readAtOffset;
using windows::siblingName;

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

// The facts of the file a name gives, its link or junction itself where it is one (as the rename
// would replace that); false, with the reason in err, where they cannot be read. A read-only
// file is refused as the replace itself would refuse it.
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
    HANDLE h = openShared(path.c_str(), 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        err = lastErrno();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool read = GetFileInformationByHandle(h, &info) != 0;
    if (!read) err = lastErrno();
    if (read && windows::isLink(h)) facts.plain = false;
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
    HANDLE h = CreateFileA(from.c_str(), DELETE | SYNCHRONIZE, windows::kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// Resolves the target once by the rule of trusted links: a link to the user's file is followed
// to the file's own folder, where its sibling is made and renamed over it, so that the link
// stays and every name of the file (the link, and the file's own) gives the new version, as on
// POSIX; a scratch name is replaced itself. Every folder on the way is walked alike. Windows
// keeps no owner and group permission bits to look at.
bool Replacement::resolve(const char* target, Target kind, const FileId* locked, bool /*probe*/) {
    folderPath_.clear();
    name_ = target;
    windows::Followed way;
    err_ = windows::followLinks(target, way, kind == Target::usersFile);
    if (err_ == 0 && kind == Target::usersFile && way.linked && !way.exists) err_ = kLinkToNothing;
    if (err_ != 0) return false;
    if (kind == Target::usersFile && way.linked) {
        const auto slash = way.resolved.find_last_of('\\');
        folderPath_ = way.resolved.substr(0, slash);
        name_ = way.resolved.substr(slash + 1);
    }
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
    // A user's file's siblings go with its change lock (see change_lock.hpp); a scratch file's,
    // which the data file's lock guards, here.
    if (kind == Target::scratch) removeStaleSiblings();
    setUpSiblings();
    EnterCriticalSection(&gSiblingLock);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = siblingName(name_);
        std::string path = inFolder(folderPath_, name);
        // Read too: a scratch file may be made a copy of it. Shared as every file of the
        // program is: another session looks at its lock, and once renamed it is the data file,
        // which the sessions waiting for it open read and write while it is still open here.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, windows::kShareAll,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        OVERLAPPED at = windows::lockByte();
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
