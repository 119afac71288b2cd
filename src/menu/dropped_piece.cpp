// The dropped piece told at the prompt.
#include "menu/dropped_piece.hpp"

#include <string>

#include "output/output.hpp"
#include "store/data_file.hpp"

namespace menu {

void showDroppedPiece(long long bytes) {
    // Both callers pass their count unchecked, so the usual zero must end here without output.
    if (bytes == 0) return;
    output::showAsIs("\n");
    output::showAsIs(store::kDataFile);
    output::showAsIs(" ended in ");
    output::showAsIs(std::to_string(bytes));
    // The verb and pronoun change too: 1 gives "1 byte that is", 7 gives "7 bytes that are".
    output::showAsIs(bytes == 1 ? " byte that is no whole record; it is dropped"
                                : " bytes that are no whole record; they are dropped");
}

} // namespace menu
