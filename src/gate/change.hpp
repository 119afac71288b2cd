// The password change: menu option 7, run after a successful login check.
#pragma once

namespace gate {

// Asks for the new password twice until both entries agree, then stores it.
void changePassword();

} // namespace gate
