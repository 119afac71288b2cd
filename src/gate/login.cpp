// The login check.
#include "gate/login.hpp"

#include "console/input.hpp"
#include "console/keystroke.hpp"
#include "console/output.hpp"
#include "gate/password_file.hpp"

namespace gate {

bool password() {
    // The console stops echoing before the prompt shows, so no key typed after it is seen.
    console::MaskedEntry entry(console::in());
    for (;;) {
        console::showAsIs("\nenter password");
        console::Keys stored{};
        if (!readStoredPassword(stored)) return false;
        console::Keys typed = entry.read();
        bool match = console::sameKeys(typed, stored);
        console::wipe(typed);
        console::wipe(stored);
        if (match) {
            entry.close();
            console::showAsIs("\nlogin success");
            return true;
        }
        console::showAsIs("\nlogin failed re ");
    }
}

} // namespace gate
