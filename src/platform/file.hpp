// Files and standard streams as the operating system gives them: open, read, write, sync and
// close with every failure kept as the system's error number, and the atomic replacement of a
// file by a complete new version. Each platform supplies its own implementation of this header.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The system's own text for an error number, as shown to the user.
std::string errorText(int err);

// Reads up to n bytes of the standard input: the count, 0 at its end, -1 on an error.
long readStandardInput(char* buf, std::size_t n);

// Writes all n bytes to the standard output; false when it cannot take them.
bool writeStandardOutput(const char* buf, std::size_t n);

// One open file. Every call that fails returns false (or -1) and leaves the reason in error().
class File {
public:
    enum class Mode {
        read,   // existing file, read only
        write,  // created or emptied, write only
        update, // created when missing, nothing emptied, read and write
    };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens path; text mode matters only where the platform translates line ends.
    bool open(const char* path, Mode mode, bool text = false);
    bool isOpen() const { return fd_ >= 0; }

    // Reads up to n bytes: the count, 0 at the end of the file, -1 on an error.
    long read(void* buf, std::size_t n);
    // Writes all n bytes at the current position.
    bool write(const void* buf, std::size_t n);
    bool size(long long& bytes);
    bool seek(long long offset);
    // Makes what was written durable on the storage device.
    bool sync();
    // Closes the file; the result tells whether the system accepted all that was written.
    bool close();

    int error() const { return err_; }

private:
    friend class Replacement;
    int fd_ = -1;
    int err_ = 0;
};

// A complete new version of a file, written to a fresh sibling and then put in the target's
// place in one atomic step, so that the target always holds either its old or its new content.
// An unfinished replacement removes its sibling and leaves the target untouched.
class Replacement {
public:
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Creates the sibling of target. It gets the target's permissions when keepTargetMode is
    // set and the target exists, and `mode` otherwise.
    bool begin(const char* target, unsigned mode, bool keepTargetMode);
    bool write(const void* buf, std::size_t n);
    // Syncs and closes the sibling, renames it over the target and syncs the folder.
    bool commit();

    int error() const { return err_; }

private:
    void discard();
    std::string target_;
    std::string temp_;
    File file_;
    int err_ = 0;
};

} // namespace platform
