// Reading and replacing the password file.
#include "gate/password_file.hpp"

#include "console/output.hpp"
#include "platform/file.hpp"

namespace gate {

bool readStoredPassword(console::Keys& stored) {
    platform::File file;
    if (!file.open(kPasswordFile, platform::File::Mode::read, true)) {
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
        console::showAsIs("\npassword.txt must hold a password of 6 characters; "
                          "it holds fewer");
        return false;
    }
    return true;
}

bool storePassword(const console::Keys& keys) {
    platform::Replacement next;
    if (!next.begin(kPasswordFile, 0600, false) || !next.write(keys.data(), keys.size()) ||
        !next.commit()) {
        console::showFileFailure("write", kPasswordFile, next.error(),
                                 "; the old password stays in force");
        return false;
    }
    return true;
}

} // namespace gate
