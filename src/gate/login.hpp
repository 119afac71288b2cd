// The login check that guards every option which changes stored data or the password.
#pragma once

#include "console/masked_entry.hpp"

namespace gate {

// Asks for the password until six keystrokes match the stored one and gives true. Gives false,
// having told the user why, only when the password file cannot serve for a check.
bool password();

// The six keys of the last successful login, kept only for the password change that may follow
// it, which goes ahead only while they are still the stored password.
const console::Keys& lastLogin();
// Wipes them; every login does so first, and the password change once it is done.
void forgetLastLogin();

} // namespace gate
