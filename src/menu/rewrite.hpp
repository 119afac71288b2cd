// Deleting and modifying records: every record of one roll number is left out or retyped while
// the data file is rewritten. The rewritten content goes to the scratch file "temp.dat" and to a
// new version of the data file, which replaces the old one in one atomic step only when a record
// matched, so the data file always holds either all its old records or all its new ones; a
// temp.dat that cannot be written is told, and keeps no change from being made.
#pragma once

namespace menu {

void del();    // menu option 2, run after a successful login check
void modify(); // menu option 3, run after a successful login check

} // namespace menu
