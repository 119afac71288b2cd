// The Windows file layer's own pieces that its units share: error numbers from Windows errors,
// the open of a file shared for reading, writing and replacing, a file's identity, a handle of
// a runtime descriptor, the path of a name in a folder, the lock byte as LockFileEx takes it,
// and the walk of a name by the rule of trusted links. For src/platform's Windows files alone.
#pragma once

#include <string>
#include <windows.h>

#include "platform/file.hpp"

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
