// Reading and replacing the password file.
#include "gate/password_file.hpp"

#include <cerrno>

#include "console/output.hpp"
#include "platform/file.hpp"

namespace gate {

bool readStoredPassword(console::Keys& stored) {
    platform::File file;
    if (!file.open(kPasswordFile, platform::File::Mode::read)) {
        console::showFileFailure("read", kPasswordFile, file.error());
        return false;
    }
    // Only the first six characters count; whatever follows them is never looked at.
    long got = file.read(stored.data(), stored.size());
    if (got < 0) {
        console::showFileFailure("read", kPasswordFile, file.error());
        console::wipe(stored);
        return false;
    }
    file.close();
    if (static_cast<std::size_t>(got) < stored.size()) {
        console::wipe(stored);
        console::showAsIs("\n");
        console::showAsIs(kPasswordFile);
        console::showAsIs(" must hold a password of 6 characters; it holds fewer");
        return false;
    }
    return true;
}

namespace {

// Replaces the file under its lock, so that of two changes at once one whole password stays.
// Gives 0, or the reason it failed.
int replace(const console::Keys& keys) {
    using platform::Replacement;
    platform::File current;
    // The new file keeps the owner and group of the old one, and is for its owner alone.
    platform::Ownership owned;
    if (current.openLocked(kPasswordFile, platform::File::Mode::readWrite,
                           [] { console::showWaiting(kPasswordFile); })) {
        if (!current.ownership(owned)) return current.error();
    } else if (current.error() != ENOENT) {
        return current.error(); // one that this user may not write is refused as such
    }
    owned.mode = 0600;
    Replacement next;
    if (next.begin(kPasswordFile, Replacement::Links::follow, owned) &&
        next.write(keys.data(), keys.size()) && next.commit(&current))
        return 0;
    return next.error();
}

} // namespace

bool storePassword(const console::Keys& keys) {
    if (int err = replace(keys); err != 0) {
        console::showFileFailure("write", kPasswordFile, err, "; the old password stays in force");
        return false;
    }
    return true;
}

} // namespace gate
