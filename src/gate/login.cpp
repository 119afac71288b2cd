// The login check: the stored password read afresh for every attempt, once the six keys are
// in, compared with them in time that does not tell where they differ, and asked again until
// they match.
#include "gate/login.hpp"

#include <string_view>

#include "console/input.hpp"
#include "console/masked_entry.hpp"
#include "gate/password_file.hpp"
#include "output/output.hpp"

namespace gate {

namespace {
console::Keys gLastLogin{};
} // namespace

const console::Keys& lastLogin() {
    return gLastLogin;
}

void forgetLastLogin() {
    console::wipe(gLastLogin);
}

bool password() {
    forgetLastLogin();
    // The console stops echoing before the prompt shows, so no key typed after it is seen.
    console::MaskedEntry entry(console::in());
    constexpr std::string_view kPrompt = "\nenter password";
    // A file that no keys can match is told once, after the first attempt it fails.
    bool toldMark = false;
    for (;;) {
        output::showAsIs(kPrompt);
        // A file that cannot serve for a check is told before any key is taken.
        console::Keys stored{};
        if (!readStoredPassword(stored)) return false;
        console::wipe(stored);
        console::Keys typed = entry.read(kPrompt);
        // The keys are compared with the password as it is stored once they are all in, so
        // that a change made by another session while this prompt waited counts.
        if (!readStoredPassword(stored)) {
            console::wipe(typed);
            return false;
        }
        bool match = console::sameKeys(typed, stored);
        if (match) {
            console::wipe(stored);
            gLastLogin = typed;
            console::wipe(typed);
            entry.close();
            output::showAsIs("\nlogin success");
            return true;
        }
        console::wipe(typed);
        output::showAsIs("\nlogin failed re ");
        if (!toldMark) toldMark = tellByteOrderMark(stored);
        console::wipe(stored);
    }
}

} // namespace gate
