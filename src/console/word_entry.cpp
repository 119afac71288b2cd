// Word entry: a word of any length read through, with only as much kept as the caller has room
// for.
#include "console/word_entry.hpp"

namespace console {

std::size_t readWord(InputStream& input, char* buf, std::size_t room) {
    int c = input.skipBlanks();
    if (c == -1) throw InputEnded{};
    std::size_t length = 0;
    while (c != -1 && !isBlank(c)) {
        if (length < room) buf[length] = static_cast<char>(c);
        ++length;
        input.get();
        c = input.peek();
    }
    return length;
}

} // namespace console
