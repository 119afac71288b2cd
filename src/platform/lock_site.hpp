// The few operations of a platform that the change lock's protocol stands on: opening a file by
// its name, locking, testing and waiting on one byte of an open file, what a name gives now,
// and the siblings in the folder of a name. Each platform supplies them (systemSite()); a test
// may stand between the protocol and them to put another session's steps between its calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace platform::lock {

// A byte to lock: where it lies and whether the lock excludes every other (a change) or only
// changes (a shared lock, taken to wait until a change is done).
struct Byte {
    long long offset = kLockOffset;
    bool exclusive = true;
};

// How a try of a lock came out.
enum class Try { taken, held, failed };

// The folder that holds a name, as the site opened it, with the names of the siblings of the
// file that the name gives there (see sibling_name.hpp).
class Siblings {
public:
    virtual ~Siblings() = default;
    std::vector<std::string> names;
};

class Site {
public:
    virtual ~Site() = default;

    // Opens the file at path read and write, made where missing when `create` says so, by the
    // rule of trusted links (File::open, on every platform). The reason of a failure is in
    // file.error().
    virtual bool open(File& file, const char* path, bool create);
    // Opens the file at path read and write where it exists, never making it and never through
    // a link, anywhere on the path, that the rule of trusted links refuses (the lock file of an
    // earlier release): false with err ENOENT where there is none, kForeignFile where it is
    // another user's in a folder that every user may write.
    virtual bool openPlainName(File& file, const std::string& path, int& err) = 0;

    // Takes the lock on the byte of the open file, at once or not at all.
    virtual Try tryLock(File& file, Byte byte, int& err) = 0;
    // Waits until the lock is taken: false with the reason in err where the system refuses it.
    virtual bool waitLock(File& file, Byte byte, int& err) = 0;
    // Who holds a lock that conflicts with an exclusive lock of the byte, as the user may be
    // told it ("process 4242 (rollbook) of alice"), or empty where the system cannot tell.
    virtual std::string holder(File& file, Byte byte) = 0;
    // Whether a lock that another open file holds conflicts with a lock of the byte of the kind
    // that `byte` says: with a shared one, only another's exclusive lock does.
    virtual bool lockedElsewhere(File& file, Byte byte) = 0;

    // What the name at path gives now, by the rule of trusted links: true with its identity,
    // false where it gives no file or cannot be looked at (err: the reason).
    virtual bool nameGives(const char* path, FileId& id, int& err) = 0;
    // The siblings of the file at path, in the folder the name leads to: null where the folder
    // cannot be read (err: the reason).
    virtual std::unique_ptr<Siblings> listSiblings(const char* path, int& err) = 0;
    // Opens a sibling of the listing to look at it, read only and never through a link.
    virtual bool openSibling(Siblings& in, const std::string& name, File& file) = 0;
    // Removes a sibling's name from the folder: 0, or the reason.
    virtual int removeSibling(Siblings& in, const std::string& name) = 0;
    // Waits a while before a lock is tried again (a wait that gives up after a time).
    virtual void pause(int milliseconds) = 0;
    // A clock of milliseconds, for a wait that gives up after a time.
    virtual long long nowMs() = 0;
};

// The operations of the system the program runs on.
Site& systemSite();

} // namespace platform::lock
