// The masked key entry: keys from the console's keystroke read, or from the input stream with
// the rest of the current line set aside; a star for each, and the entry shown again after a
// stop.
#include "console/masked_entry.hpp"

#include <string>

#include "output/output.hpp"

namespace console {

MaskedEntry::MaskedEntry(InputStream& fallback, KeySource source)
    : keyboard_(source == KeySource::console ? platform::Keyboard::open() : nullptr),
      fromStream_(!keyboard_), stream_(fallback) {}

void MaskedEntry::close() {
    keyboard_.reset();
    if (!aside_.empty()) stream_.putBack(std::move(aside_));
    std::string().swap(aside_); // its memory goes back too
}

int MaskedEntry::nextKey() {
    if (fromStream_) return stream_.get();
    if (!keyboard_) return platform::Keyboard::kGone;
    return keyboard_->readKey();
}

Keys MaskedEntry::read(std::string_view prompt) {
    Keys keys{};
    // From a script, the keys are the next line: what is left of the current one (the line
    // that held the menu choice, say) waits aside until the entry is over. Put back then in
    // front of what is left of the last key line, it continues that line.
    // What waits aside stays within the longest line that any prompts could use; past it, it
    // is dropped, as overlong input is.
    if (fromStream_ && !stream_.atLineStart()) {
        std::string rest = stream_.takeLine(kMostAside);
        if (rest.ends_with('\n')) rest.pop_back();
        if (aside_.size() + rest.size() <= kMostAside)
            aside_ += rest;
        else
            std::string().swap(aside_);
    }
    output::out().flush();
    for (std::size_t typed = 0; typed < keys.size();) {
        int c = nextKey();
        if (c == platform::Keyboard::kResumed) {
            output::showAsIs(prompt);
            output::showAsIs(std::string(typed, '*'));
            output::out().flush();
            continue;
        }
        if (c < 0) {
            wipe(keys);
            throw InputEnded{};
        }
        keys[typed++] = static_cast<unsigned char>(c);
        output::showAsIs("*");
        output::out().flush();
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
