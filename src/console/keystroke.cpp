// The masked key entry over the console's keystroke read or over the input stream.
#include "console/keystroke.hpp"

#include "console/output.hpp"

namespace console {

MaskedEntry::MaskedEntry(InputStream& fallback, bool useConsole)
    : keyboard_(useConsole ? platform::Keyboard::open() : nullptr), fromStream_(!keyboard_),
      stream_(fallback) {}

int MaskedEntry::nextKey() {
    if (fromStream_) return stream_.get();
    if (!keyboard_) return -1;
    return keyboard_->readKey();
}

Keys MaskedEntry::read() {
    Keys keys{};
    // From a script, the keys are the next line: what is left of the current one (the line
    // that held the menu choice, say) is passed over first.
    if (fromStream_ && !stream_.atLineStart()) stream_.skipLine();
    out().flush();
    for (auto& key : keys) {
        int c = nextKey();
        if (c < 0) {
            wipe(keys);
            throw InputEnded{};
        }
        key = static_cast<unsigned char>(c);
        showAsIs("*");
        out().flush();
    }
    return keys;
}

void wipe(Keys& keys) {
    volatile unsigned char* p = keys.data();
    for (std::size_t i = 0; i < keys.size(); ++i)
        p[i] = 0;
}

bool sameKeys(const Keys& a, const Keys& b) {
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace console
