// The login check that guards every option which changes stored data or the password.
#pragma once

namespace gate {

// Asks for the password until six keystrokes match the stored one and gives true. Gives false,
// having told the user why, only when the password file cannot serve for a check.
bool password();

} // namespace gate
