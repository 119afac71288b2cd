// How the menu's changes of the data file wait for another session's: the notice shown once
// before the wait, and a wait as long as it takes (Ctrl-C gives up, with nothing changed).
#pragma once

#include "store/data_file.hpp"

namespace menu {

store::OnWait waitingNotice();

} // namespace menu
