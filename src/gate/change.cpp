// The password change.
#include "gate/change.hpp"

#include "console/input.hpp"
#include "console/keystroke.hpp"
#include "console/output.hpp"
#include "gate/password_file.hpp"

namespace gate {

void changePassword() {
    console::Keys first{};
    {
        console::MaskedEntry entry(console::in());
        for (;;) {
            console::showAsIs("\nenter new passowrd with 6 character");
            first = entry.read();
            console::showAsIs("\nre-enter password");
            console::Keys second = entry.read();
            bool agree = console::sameKeys(first, second);
            console::wipe(second);
            if (agree) break;
            console::wipe(first);
            console::showAsIs("\nnot matching");
        }
    }
    // The file is written only now that both entries agree; until it is replaced whole, the
    // old password stays in force.
    bool stored = storePassword(first);
    console::wipe(first);
    if (stored) console::showAsIs("\npassword successfully changed");
}

} // namespace gate
