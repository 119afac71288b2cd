// Files and standard streams as the operating system gives them: open, read, write, sync and
// close with every failure kept as a reason to tell, and the atomic replacement of a file by a
// complete new version. Each platform supplies its own implementation of this header; the lock
// that serialises the sessions changing one file is change_lock.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Reasons of the program's own, kept beside the system's error numbers (which are positive)
// wherever a failure's reason is an int.
enum ProgramReason : int {
    kNotRegularFile = -1,   // a folder's entry that is no plain file (a FIFO, say)
    kOtherHardLinks = -2,   // a file that a replacement would split from its links
    kInUse = -3,            // a file another program holds open and will not let be replaced
    kNotTheLockedFile = -4, // a name that no longer gives the file locked and read
    kUntrustedLink = -5,    // a symbolic link that another user planted (see followedLink)
    kLinkToNothing = -6,    // a symbolic link to no file, through which no file is made
    kNameOfChanged = -7,    // another name of the very file being changed
    kLockHeld = -8,         // a lock that another session held for all the time given to wait
    kForeignFile = -9,      // another user's file in a folder that every user may write
};

// Where the change lock lies: one byte of the file itself, far past any record, which nothing
// ever reads or writes (so Windows' mandatory byte-range locks keep no reader out), at the same
// offset on every platform, so that sessions of POSIX and of Windows on one shared folder
// exclude each other (Wine and SMB servers map either kind of lock onto the other).
inline constexpr long long kLockOffset = 1LL << 62;

// The text for a reason, as shown to the user: the system's own for an error number.
std::string errorText(int err);

// Symbolic links are followed only where their owner may be trusted: the user running the
// program, root, or the owner of the folder that holds the link (the rule that Linux applies in
// sticky world-writable folders, here applied in every folder and to every link on the way,
// the folders' as well as the last name's; on Windows, to symbolic links and junctions, with
// the Administrators and SYSTEM for root, and never to a link that Windows does not show, such
// as a Unix link under Wine, whose owner it cannot tell), so that no member of a shared folder
// can make another member's session read, write or make a file of theirs. A link that breaks
// the rule is refused with kUntrustedLink; this tells which link and whose it is (or, for one
// Windows does not show, where it leads), for the last such refusal of this thread.
std::string untrustedLinkText();

// A file that another user (neither the user, root nor the folder's owner) owns in a sticky
// folder that every user may write (as /tmp) is read but never written: whoever may write there
// could have put it there first, for the user's records to land in a file of theirs. A write
// is refused with kForeignFile, whose text names the file and its owner as the platform's check
// notes them here, for the last such refusal of this thread.
void noteForeignFile(std::string file, std::string owner);

// Readies the process before it opens any file: every closed standard descriptor is given the
// null device, so that no file of the program can ever take descriptor 0, 1 or 2, and a write
// past the file size limit fails with its reason instead of ending the process.
void prepareProcess();

// Reads up to n bytes of the standard input: the count, 0 at its end, -1 on an error.
long readStandardInput(char* buf, std::size_t n);

// Makes the standard output carry bytes as they are, for output that is data rather than text
// for the console (Windows translates its line ends otherwise).
void binaryStandardOutput();

// Writes all n bytes to the standard output; false, with errno set, when it cannot take them.
bool writeStandardOutput(const char* buf, std::size_t n);

// Whether the standard output is a terminal (a console on Windows), where a control character
// would act rather than be shown.
bool standardOutputIsTerminal();

// Writes a text to the standard error, for what cannot be told on the standard output.
void writeStandardError(std::string_view text);

// The code page of the console that the process types into (Windows), in which its names are
// bytes; 0 where the system has no such thing (POSIX, where terminals are nearly always UTF-8).
unsigned consoleCodePage();

// Who a file belongs to and who may use it: what a replacement takes over where it can.
struct FileAccess {
    unsigned mode = 0; // permission bits
    long owner = -1;   // -1: the user who makes the file
    long group = -1;   // -1: the group the system gives a new file
};

// The permission bits that a file newly made by this process gets: 0660 less the umask, so
// that the students' names and marks are never open to every user of the machine; a folder's
// group shares them.
unsigned newFileMode();

// The current folder, as a terminal may show it (a byte that is no printable ASCII as \xNN).
std::string currentFolder();

// Which file an open file is: two names or two opens give the same identity when, and only
// when, they reach one file (device and inode; on Windows volume and file index).
struct FileId {
    unsigned long long device = 0;
    unsigned long long index = 0;
    bool operator==(const FileId&) const = default;
};

namespace lock {
class SystemSite;
}

// One open file. Every call that fails returns false (or -1) and leaves the reason in error().
// Only plain files are opened: a folder is refused with EISDIR, and a FIFO, a device or any
// other kind of entry with kNotRegularFile, without ever waiting for it.
class File {
public:
    enum class Mode {
        read,            // existing file, read only
        readWrite,       // existing file, read and write
        readWriteCreate, // created when missing, nothing emptied, read and write
        readStream,      // existing file read once from its start: a FIFO or a pipe too, whose
                         // open waits for a writer as a FIFO's reader does
    };
    // A symbolic link anywhere on path is followed only by the rule of untrustedLinkText(), and
    // no file is ever made through one (kLinkToNothing); another user's file in a sticky folder
    // that every user may write is opened for reading alone (kForeignFile).

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool open(const char* path, Mode mode);
    // The standard input, read as a stream of bytes through a descriptor of its own.
    bool openStandardInput();
    // A file for the program's own scratch data, read and written, in the folder of the path
    // `beside` (so on its file system): it has no name, or none that outlives the process, so
    // nothing of it stays behind however the process ends.
    bool openScratch(const char* beside);

    // Reads up to n bytes: the count, 0 at the end of the file, -1 on an error.
    long read(void* buf, std::size_t n);
    // Reads n bytes from `offset`, whatever the file's position, in as many calls as it takes:
    // the count, short of n only at the end of the file, or -1 with the reason in err. It
    // touches nothing of the File but its descriptor, so several threads may read at once. On
    // Windows it moves the position as well.
    long readAt(void* buf, std::size_t n, long long offset, int& err) const;
    // Writes all n bytes at the current position.
    bool write(const void* buf, std::size_t n);
    bool size(long long& bytes);
    bool seek(long long offset);
    // Cuts the file to the given size.
    bool truncate(long long bytes);
    // Its owner, group and permission bits.
    bool access(FileAccess& owned);
    bool identity(FileId& id);
    // Makes what was written durable on the storage device.
    bool sync();
    // Closes the file; the result tells whether the system accepted all that was written.
    bool close();

    int error() const { return err_; }
    // Whether the last open made the file (readWriteCreate).
    bool created() const { return created_; }
    bool isOpen() const { return fd_ >= 0; }
    // Whether a read met the end of the file: on a terminal, the Ctrl-D that ends a stream
    // is then not to be waited for again.
    bool ended() const { return ended_; }

private:
    friend class Replacement;
    friend class ChangeLock;
    friend class lock::SystemSite;
    int fd_ = -1;
    int err_ = 0;
    bool stream_ = false; // a FIFO: each read waits for data, or for the end after a writer
    bool created_ = false;
    bool ended_ = false;
};

// Whether a file held open keeps other processes from replacing it (Windows, where a rename
// cannot go over an open file everywhere), so that it must not stay open while a person types.
bool openFilesBlockReplacement();

// Makes the folder that holds the file at path (its own folder, where path is a link) durable,
// for a name newly made there: 0, or the reason. A file system that cannot sync a folder at
// all is no failure.
int syncFolderOf(const char* path);

// A complete new version of a file, written to a fresh sibling and then put in the target's
// place in one atomic step, so that the target always holds either its old or its new content.
// An unfinished replacement removes its sibling and leaves the target untouched, also when the
// process is ended by any signal whose default ends it. Siblings are named
// "<name>.rollbook-new.XXXXXX", a name that only this program makes, and each is locked at
// kLockOffset for its whole life, so that another session can tell one that a running change
// owns from one that a process ended by SIGKILL or a power cut left behind: such a stale one is
// removed by the next session that takes the file's change lock (a scratch file's by the next
// replacement of it, under the data file's lock), and a running one never. A file that no lock
// guards (an export's output) has its stale siblings left alone.
class Replacement {
public:
    enum class Target {
        // The user's file: a symbolic link stays and the file it points at is replaced, in its
        // own folder; it must be a plain file with no other hard links that this user may
        // write, as a write in its place would need, and, where its identity is given, the
        // very file that the caller locked and read.
        usersFile,
        // A scratch file: the name itself gets the new file, whatever stood there (a link is
        // replaced, never followed).
        scratch,
    };

    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Creates the sibling of target with the given owner, group and mode, as far as the system
    // allows.
    // `locked` is the identity of the file that the caller read under the lock, when the
    // target existed then: the name is resolved once, in a folder opened once, and the file it
    // gives there must be that one, now and again at the commit (kNotTheLockedFile otherwise).
    bool begin(const char* target, Target kind, const FileAccess& owned,
               const FileId* locked = nullptr);
    bool write(const void* buf, std::size_t n);

    // How far a commit makes the new content durable: to the storage device (the user's
    // files), or only as far as the rename (a scratch file, which nothing reads back: after a
    // crash it may hold less, which loses nothing).
    enum class Durability { synced, renamedOnly };
    // Syncs the sibling, renames it over the target, syncs the folder and closes the sibling
    // (closes and renames only, for renamedOnly). A user's file's sibling stays open and
    // locked through the rename, so that a session that took the old file's lock meanwhile
    // finds the replacement under way. `lockedOriginal` is the old file, held open under its
    // change lock: on Windows, where the system cannot rename over a file kept open, it is
    // closed just before the rename. True when the new version is in place; on false,
    // outcome() tells whether the target is known to be unchanged.
    bool commit(Durability durability = Durability::synced, File* lockedOriginal = nullptr);

    // What became of the target after a commit: the new version in place, the old one left,
    // or not known (a call failed in a way that leaves it open, such as a network folder's
    // lost reply, and the name could not be looked at).
    enum class Outcome { done, unchanged, unknown };
    Outcome outcome() const { return outcome_; }
    // After a commit that put the new version in place: 0, or the reason the folder could not
    // be synced, so that the change may not survive a power cut.
    int folderSyncError() const { return folderSyncErr_; }
    // Makes what was written to the sibling durable now, so that the commit's own sync has
    // little left to do.
    bool sync();

    // Appends `length` bytes of the open file `from`, from `offset` on, leaving its position
    // as it was: copied inside the system where it can (POSIX: copy_file_range), so that the
    // bytes never pass through the process, else through a buffer.
    bool append(File& from, long long offset, long long length);
    // Makes the sibling, still empty, a clone of the open file `from`, sharing its blocks until
    // either is written, where the file system has reflinks (XFS, btrfs); false, with nothing
    // changed and no failure kept, where it cannot. A change of a few records then writes only
    // their blocks instead of the whole file.
    bool cloneOf(File& from);
    // Writes n bytes at offset, and moves the position there; sets the position; cuts the
    // sibling to a size.
    bool writeAt(const void* buf, std::size_t n, long long offset);
    bool seek(long long offset);
    bool truncate(long long size);
    // Makes the sibling's content a copy of all that the sibling of `source` holds so far, which
    // stays open and unchanged: a clone of its blocks where the file system has reflinks, else
    // a copy inside the system where it can, else through a buffer.
    bool copyOf(Replacement& source);

    // Whether begin() could start a replacement of target now, without making or changing
    // anything: 0, or the reason it could not.
    static int check(const char* target, Target kind, const FileId* locked = nullptr);

    // Makes the scratch file at target a copy of what the sibling of `source` holds, written
    // over the file in place (no new file, so no blocks freed and none written out at once),
    // where that leaves what a replacement would: a plain file with no other hard links and
    // the owner, group and mode given. Removes the target's stale siblings, as begin() would.
    // False where it is not so or the copy fails; the caller then replaces the file, which
    // makes good whatever was written. To be called under the change lock that guards target.
    // With no source, only tells whether the file is one to write over, changing nothing.
    static bool overwriteScratch(const char* target, Replacement* source, const FileAccess& owned);

    int error() const { return err_; }

    // The identity of the file that the name itself is, a link not followed, and its count of
    // hard links; false where it names no file.
    static bool nameIdentity(const char* name, FileId& id, unsigned long& links);

    // What a name gives in its folder, as each platform reads it (its inspect()): the facts that
    // decide whether a replacement may put a new file there.
    struct NameFacts {
        bool exists = false;
        bool folder = false;
        bool plain = false;      // a plain file (on Windows, any file on a disk)
        unsigned long links = 1; // its hard links
        int writeRefusal = 0;    // 0 where this user may write it, else the system's reason
        FileId id{};
    };
    // The one rule on every platform: 0 where a replacement of that kind may go ahead over a
    // name with these facts, else its reason.
    static int refusal(const NameFacts& facts, Target kind, const FileId* locked);

private:
    void discard();
    // Opens the folder of the target's file (POSIX).
    bool openFolder(const char* target, Target kind);
    // Opens the target's folder and checks its name there; `probe` changes nothing.
    bool resolve(const char* target, Target kind, const FileId* locked, bool probe);
    bool stillTheLockedFile();
    // Syncs the sibling (and closes it, unless kept open) and looks once more that the name
    // gives the locked file; on a failure the sibling is gone and the reason kept.
    bool readyToRename(Durability durability, bool keepOpen);
    void removeStaleSiblings();
    // After a failed rename: what the target's name gives now.
    Outcome settle();
    // Sends what was copied since the last start on to the disk, once there are some
    // megabytes of it, from page to page (POSIX).
    void startWriteBack();
    std::string folderPath_; // where the target lies, as the sibling's folder (POSIX: the
                             // folder's path as the walk spelled it, for messages, empty or
                             // ending in a slash)
    std::string name_;       // the target's name in that folder
    std::string temp_;       // the sibling's name in that folder
    int folder_ = -1;        // the folder, opened once (POSIX)
    FileId locked_{};
    bool verify_ = false;
    bool writeBehind_ = false; // a user's file, synced at the commit (POSIX)
    File file_;
    int slot_ = -1; // where the sibling is noted for removal on an ending signal
    int err_ = 0;
    FileId siblingId_{};
    Outcome outcome_ = Outcome::unchanged;
    int folderSyncErr_ = 0;
    long long writtenBackTo_ = 0; // where the last start of write-back ended
    bool dirty_ = false;          // written since the last sync
};

} // namespace platform
