// The password file "password.txt": its first six characters are the password. It is read afresh
// for every check and replaced whole, in one atomic step and readable by its owner only.
#pragma once

#include "console/masked_entry.hpp"

namespace gate {

inline constexpr const char* kPasswordFile = "password.txt";

// Reads the stored password into `stored`. When the file cannot be read or holds fewer than six
// characters, tells the user why and gives false: such a file never grants access.
bool readStoredPassword(console::Keys& stored);

// When `stored` begins with a byte-order mark (a file saved as "UTF-8 with BOM" or as UTF-16),
// which no key gives, tells that no password can match it and how to save the file instead,
// and gives true; gives false, telling nothing, for any other password.
bool tellByteOrderMark(const console::Keys& stored);

// Replaces the file's content with exactly the six characters of `keys`, provided that it
// still holds `loggedInWith`, the password this session logged in with. When it does not, or
// the change fails, tells the user why and gives false; the stored password then stays.
bool storePassword(const console::Keys& keys, const console::Keys& loggedInWith);

} // namespace gate
