// The notice of a change that found the data file ending in a piece shorter than a record (a
// write that another program cut off), which the change dropped: add and rewrite tell it alike.
#pragma once

namespace menu {

// Tells the user, when `bytes` is not 0, that the data file ended in a piece of that many
// bytes, shorter than a record, which the change that found it dropped.
void showDroppedPiece(long long bytes);

} // namespace menu
