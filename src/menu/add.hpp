// Adding a record: menu option 1, run after a successful login check.
#pragma once

namespace menu {

// Fills a record through the entry form and stores it at the end of the data file.
void add();

} // namespace menu
