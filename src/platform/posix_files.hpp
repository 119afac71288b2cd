// The POSIX file layer's own pieces that its units share: the walk of a name by the rule of
// trusted links, the rule of another user's file in a shared folder, the open of a plain file,
// a file's identity, a sibling's name, a folder's sync, an owner's name and the lock of a byte.
// For src/platform's POSIX files alone.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/file.hpp"

namespace platform::posix {

// The walk of a name by the rule of trusted links: one name at a time, from the working
// folder (or the root, for an absolute path), each folder on the way held open and each link
// met anywhere on the way (a folder's as well as the last name's) opened itself, its owner
// checked and the text of that very link read, so that no name changed meanwhile gets another
// link followed; "." and ".." are walked as the system walks them, and more than 40 links give
// ELOOP. It ends in the folder that holds the last name, held open, and that name there: what
// an open, a look at the name, a listing of its siblings or a rename then concerns, whatever
// happens to the path meanwhile. The last name is followed where it is a link, or taken itself.
enum class LastName { followed, itself };
struct NamedAt {
    NamedAt() = default;
    NamedAt(const NamedAt&) = delete;
    NamedAt& operator=(const NamedAt&) = delete;
    ~NamedAt(); // closes the folder
    int folder = -1;
    std::string name;    // "." where the path names a folder itself
    std::string spelled; // the path of the name as the walk spelled it, for messages
    bool exists = false; // a file (of any kind) has the name
    bool linked = false; // the last name was a link, followed
    bool follow = false; // the name is a link of the kernel's own (/proc/self/fd/N), which
                         // names no path: an open lets the system follow it
};
// 0, or the reason (kUntrustedLink, with untrustedLinkText() saying which link and whose). The
// folder is held for lookups alone (an O_PATH descriptor), which a folder that this user may
// only pass through allows.
int walkName(const std::string& path, LastName last, NamedAt& at);
// The same walk with the folder opened for reading, for a listing of it or its sync.
int resolveName(const std::string& path, NamedAt& at, LastName last = LastName::followed);

// 0 where this user may write the file `file` (its stat) that lies in the open folder; else
// kForeignFile, noted with the file's name (`spelled`) and owner: the folder is sticky and every
// user may write it (as /tmp), and the file belongs to another user, neither this one, root nor
// the folder's owner, who may have put it there for others' records to land in (the rule of
// Linux's fs.protected_regular for a file made there, here for every write).
int othersFileRefusal(int folder, const struct stat& file, const std::string& spelled);

// Opens path (relative to folder) without blocking, as opening a FIFO would otherwise wait for
// a writer that never comes, and keeps only a plain file (or, where `streams` allows, a FIFO):
// a folder is refused with EISDIR, any other kind with kNotRegularFile. Gives the descriptor,
// or -1 with the reason in err.
int openPlain(int folder, const char* path, int flags, unsigned mode, int& err,
              bool streams = false);

FileId idOf(const struct stat& st);

// A fresh sibling name for the file `of`.
std::string siblingName(const std::string& of);

// Syncs an open folder: 0, or the reason. A file system that cannot sync a folder at all keeps
// its names as it keeps them, which is no failure.
int syncFolder(int folder);

// The owner of a file as the user may be told it: "alice (uid 1000)".
std::string ownerName(uid_t uid);

// Locks the byte at offset of fd exclusively, at once or not at all: false with the reason in
// err (EAGAIN where another open file holds it).
bool lockByteNow(int fd, long long offset, int& err);
// Whether another open file holds a lock of the byte at offset of fd: a sibling that a running
// change owns.
bool lockedElsewhere(int fd, long long offset);

} // namespace platform::posix
