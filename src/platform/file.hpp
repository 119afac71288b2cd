// Files and standard streams as the operating system gives them: open, read, write, sync and
// close with every failure kept as a reason to tell; the exclusive lock that serialises the
// sessions changing one file; and the atomic replacement of a file by a complete new version.
// Each platform supplies its own implementation of this header.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Reasons of the program's own, kept beside the system's error numbers.
inline constexpr int kNotRegularFile = -1; // a folder's entry that is no plain file (a FIFO, say)
inline constexpr int kOtherHardLinks = -2; // a file that a replacement would split from its links
inline constexpr int kInUse = -3; // a file another program holds open and will not let be replaced

// The text for a reason, as shown to the user: the system's own for an error number.
std::string errorText(int err);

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

// Writes a text to the standard error, for what cannot be told on the standard output.
void writeStandardError(std::string_view text);

// Who a file belongs to and who may use it: what a replacement takes over where it can.
struct Ownership {
    unsigned mode = 0; // permission bits
    long owner = -1;   // -1: the user who makes the file
    long group = -1;   // -1: the group the system gives a new file
};

// The permission bits that a file newly made by this process gets (0666 less the umask).
unsigned newFileMode();

// One open file. Every call that fails returns false (or -1) and leaves the reason in error().
// Only plain files are opened: a folder is refused with EISDIR, and a FIFO, a device or any
// other kind of entry with kNotRegularFile, without ever waiting for it.
class File {
public:
    enum class Mode {
        read,            // existing file, read only
        readWrite,       // existing file, read and write
        readWriteCreate, // created when missing, nothing emptied, read and write
    };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool open(const char* path, Mode mode);

    // Opens the file under the exclusive lock that every session holds while it changes it:
    // waits while another session holds the lock, calling beforeWait once before it waits, and
    // opens what path names once the lock is held, so that a file put in its place by another
    // session's replacement meanwhile is the one opened. The lock is the system's, held for
    // this process until close() or the process's end.
    bool openLocked(const char* path, Mode mode, const std::function<void()>& beforeWait);

    // Reads up to n bytes: the count, 0 at the end of the file, -1 on an error.
    long read(void* buf, std::size_t n);
    // Writes all n bytes at the current position.
    bool write(const void* buf, std::size_t n);
    bool size(long long& bytes);
    bool seek(long long offset);
    // Cuts the file to the given size.
    bool truncate(long long bytes);
    bool ownership(Ownership& owned);
    // Makes what was written durable on the storage device.
    bool sync();
    // Closes the file, which also gives up its lock; the result tells whether the system
    // accepted all that was written.
    bool close();

    int error() const { return err_; }

private:
    friend class Replacement;
    bool openAt(const char* path);
    int fd_ = -1;
    // Where the system keeps the lock apart from the file (Windows, which cannot replace a file
    // that is open), the descriptor of the file that holds it; -1 where the file itself does.
    int lockFd_ = -1;
    int err_ = 0;
    Mode mode_ = Mode::read;
};

// A complete new version of a file, written to a fresh sibling and then put in the target's
// place in one atomic step, so that the target always holds either its old or its new content.
// An unfinished replacement removes its sibling and leaves the target untouched, also when the
// process is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE in the meantime.
class Replacement {
public:
    enum class Links {
        follow,  // a symbolic link stays: the file it points at is replaced, in its own folder
        replace, // the name itself gets the new file, whatever stood there (a scratch file)
    };

    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Creates the sibling of target with the given ownership, as far as the system allows.
    // With Links::follow an existing target must be a plain file with no other hard links that
    // this user may write, as a write in its place would need.
    bool begin(const char* target, Links links, const Ownership& owned);
    bool write(const void* buf, std::size_t n);
    // Syncs and closes the sibling, renames it over the target and syncs the folder. `replaced`
    // is the target's own open file, if the caller has it open (and locked): where a file
    // cannot be replaced while it is open, it is closed first, and its lock kept either way.
    bool commit(File* replaced = nullptr);

    int error() const { return err_; }

private:
    void discard();
    std::string target_;
    std::string temp_;
    File file_;
    int slot_ = -1; // where the sibling is noted for removal on a fatal signal
    int err_ = 0;
};

} // namespace platform
