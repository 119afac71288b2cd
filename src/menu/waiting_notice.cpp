// The notice of a wait for another session's change of the data file.
#include "menu/waiting_notice.hpp"

#include <string>

#include "output/output.hpp"

namespace menu {

store::OnWait waitingNotice() {
    return store::OnWait{
        [](const std::string& holder) { output::showWaiting(store::kDataFile, holder); }};
}

} // namespace menu
