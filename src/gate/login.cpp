// The login check: the stored password read afresh for every attempt, compared with six keys
// in time that does not tell where they differ, and asked again until they match.
#include "gate/login.hpp"

#include <string_view>

#include "console/input.hpp"
#include "console/masked_entry.hpp"
#include "console/output.hpp"
#include "gate/password_file.hpp"

namespace gate {

bool password() {
    // The console stops echoing before the prompt shows, so no key typed after it is seen.
    console::MaskedEntry entry(console::in());
    constexpr std::string_view kPrompt = "\nenter password";
    for (;;) {
        console::showAsIs(kPrompt);
        console::Keys stored{};
        if (!readStoredPassword(stored)) return false;
        console::Keys typed = entry.read(kPrompt);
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
