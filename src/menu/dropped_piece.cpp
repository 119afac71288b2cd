// The dropped piece told at the prompt.
#include "menu/dropped_piece.hpp"

#include <string>

#include "output/output.hpp"
#include "store/data_file.hpp"

namespace records {

void showDroppedPiece(long long bytes) {
    // Nothing is shown for 0, so add can pass on its outcome's count unchecked.
    if (bytes == 0) return;
    // The newline comes first and none ends the notice, as add's success text brings its own.
    console::showAsIs("\n");
    console::showAsIs(kDataFile);
    console::showAsIs(" ended in ");
    console::showAsIs(std::to_string(bytes));
    console::showAsIs(bytes == 1 ? " byte that is no whole record; it is dropped"
                                 : " bytes that are no whole record; they are dropped");
}

} // namespace records
