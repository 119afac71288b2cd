// The password change: both entries read under one masked entry, so that the console never
// echoes between them, and the file written only once they agree.
#include "gate/change.hpp"

#include <string_view>

#include "console/input.hpp"
#include "console/masked_entry.hpp"
#include "gate/login.hpp"
#include "gate/password_file.hpp"
#include "output/output.hpp"

namespace gate {

void changePassword() {
    console::Keys first{};
    {
        console::MaskedEntry entry(console::in());
        constexpr std::string_view kFirst = "\nenter new passowrd with 6 character";
        constexpr std::string_view kSecond = "\nre-enter password";
        for (;;) {
            output::showAsIs(kFirst);
            first = entry.read(kFirst);
            output::showAsIs(kSecond);
            console::Keys second = entry.read(kSecond);
            bool agree = console::sameKeys(first, second);
            console::wipe(second);
            if (agree) break;
            console::wipe(first);
            output::showAsIs("\nnot matching");
        }
    }
    // The file is written only now that both entries agree; until it is replaced whole, the
    // old password stays in force.
    bool stored = storePassword(first, lastLogin());
    console::wipe(first);
    forgetLastLogin();
    if (stored) output::showAsIs("\npassword successfully changed");
}

} // namespace gate
