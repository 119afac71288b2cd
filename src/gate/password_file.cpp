// Reading and replacing the password file.
#include "gate/password_file.hpp"

#include <cerrno>
#include <string>

#include "output/output.hpp"
#include "platform/change_lock.hpp"
#include "platform/file.hpp"

namespace gate {

bool readStoredPassword(console::Keys& stored) {
    platform::File file;
    if (!file.open(kPasswordFile, platform::File::Mode::read)) {
        // The first run's usual stop: the way out named, with the folder it belongs in, and where
        // to read it both installed (the manual) and in a checkout or the ZIP (the README).
        const bool missing = file.error() == ENOENT;
        output::showFileFailure(
            "read", kPasswordFile, file.error(),
            missing ? "; this folder (" + platform::currentFolder() +
                          ") has none: create it there with your six characters, as the "
                          "manual's PASSWORD SETUP or the README's \"The first run\" says"
                    : std::string());
        return false;
    }
    // Only the first six characters count; whatever follows them is never looked at.
    long got = file.read(stored.data(), stored.size());
    if (got < 0) {
        output::showFileFailure("read", kPasswordFile, file.error());
        console::wipe(stored);
        return false;
    }
    file.close();
    if (static_cast<std::size_t>(got) < stored.size()) {
        console::wipe(stored);
        output::showAsIs("\n");
        output::showAsIs(kPasswordFile);
        output::showAsIs(" must hold a password of 6 characters; it holds fewer");
        return false;
    }
    return true;
}

bool tellByteOrderMark(const console::Keys& stored) {
    // What an editor writes first when it saves text with a mark: Notepad's "UTF-8 with BOM",
    // and UTF-16 in either byte order (Windows PowerShell 5's `>` writes little-endian).
    const bool utf8 = stored[0] == 0xEF && stored[1] == 0xBB && stored[2] == 0xBF;
    const bool utf16 =
        (stored[0] == 0xFF && stored[1] == 0xFE) || (stored[0] == 0xFE && stored[1] == 0xFF);
    if (!utf8 && !utf16) return false;
    output::showAsIs("\n");
    output::showAsIs(kPasswordFile);
    output::showAsIs(utf8 ? " begins with a byte-order mark (UTF-8 with BOM)"
                          : " begins with a byte-order mark (UTF-16)");
    output::showAsIs(", which no key gives, so no password matches it: save it again as plain "
                     "text (ANSI, or UTF-8 without BOM) holding your six characters");
    return true;
}

namespace {

// What a replacement under the lock came to.
struct Stored {
    int err = 0;                   // the reason it failed, or 0
    bool changedMeanwhile = false; // the stored password is no longer the one logged in with
    bool unknown = false;          // the new password may be in force after all
    int folderSyncError = 0;       // in force, but its folder could not be synced
};

// Replaces the file under its lock, so that of two changes at once one whole password stays,
// and only while it still holds the password that this session logged in with, so that no
// change silently undoes another.
Stored replace(const console::Keys& keys, const console::Keys& loggedInWith) {
    using platform::Replacement;
    Stored outcome;
    platform::ChangeLock lock;
    const platform::Waiting waiting{
        [](const std::string& holder) { output::showWaiting(kPasswordFile, holder); }};
    if (!lock.acquire(kPasswordFile, false, waiting)) {
        outcome.err = lock.error(); // one that this user may not write is refused as such
        return outcome;
    }
    // The new file keeps the owner and group of the old one, and the old one's permission bits
    // for those two (a group folder's members share it), never any for others; a new one is for
    // its owner alone.
    platform::FileAccess owned;
    platform::FileId locked;
    const bool exists = !lock.missing();
    if (exists) {
        platform::File& current = lock.file();
        console::Keys now{};
        long got = current.read(now.data(), now.size());
        if (got < 0 || !current.access(owned) || !current.identity(locked)) {
            outcome.err = current.error();
            console::wipe(now);
            return outcome;
        }
        outcome.changedMeanwhile =
            static_cast<std::size_t>(got) < now.size() || !console::sameKeys(now, loggedInWith);
        console::wipe(now);
        if (outcome.changedMeanwhile) return outcome;
    }
    owned.mode = exists ? owned.mode & 0660U : 0600U;
    Replacement next;
    if (!(next.begin(kPasswordFile, Replacement::Target::usersFile, owned,
                     exists ? &locked : nullptr) &&
          next.write(keys.data(), keys.size()) &&
          next.commit(Replacement::Durability::synced, &lock.file()))) {
        outcome.err = next.error();
        outcome.unknown = next.outcome() == Replacement::Outcome::unknown;
        return outcome;
    }
    outcome.folderSyncError = next.folderSyncError();
    return outcome;
}

} // namespace

bool storePassword(const console::Keys& keys, const console::Keys& loggedInWith) {
    Stored outcome = replace(keys, loggedInWith);
    if (outcome.changedMeanwhile) {
        output::showAsIs("\nthe password was changed by another session meanwhile; it stays as "
                         "that session set it");
        return false;
    }
    if (outcome.err != 0) {
        output::showFileFailure("write", kPasswordFile, outcome.err,
                                outcome.unknown
                                    ? "; the new password may be in force: log in with it "
                                      "to see, or else with the old one"
                                    : "; the old password stays in force");
        return false;
    }
    if (outcome.folderSyncError != 0) {
        output::showNotDurable("the password is changed", kPasswordFile, outcome.folderSyncError);
        return false;
    }
    return true;
}

} // namespace gate
