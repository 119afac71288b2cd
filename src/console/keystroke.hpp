// The masked key entry: six keystrokes read without echo, a "*" shown for each. The keys come
// from the console when the process has one; with no console at all (scripts), they are bytes
// of the standard input, taken from the start of the next line.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "console/input.hpp"
#include "platform/terminal.hpp"

namespace console {

inline constexpr std::size_t kKeyCount = 6;
using Keys = std::array<unsigned char, kKeyCount>;

// Holds the console in its no-echo mode from construction until close() or destruction, so
// that nothing typed between the prompt and the keys is ever shown.
class MaskedEntry {
public:
    // With useConsole false the keys always come from the stream, as they do with no console.
    explicit MaskedEntry(InputStream& fallback, bool useConsole = true);
    MaskedEntry(const MaskedEntry&) = delete;
    MaskedEntry& operator=(const MaskedEntry&) = delete;
    ~MaskedEntry() = default;

    // Reads six keystrokes, showing a "*" as each one comes. Throws InputEnded when the keys
    // run out first.
    Keys read();
    // Gives the console its former modes back now.
    void close() { keyboard_.reset(); }

private:
    int nextKey();
    std::unique_ptr<platform::Keyboard> keyboard_;
    bool fromStream_;
    InputStream& stream_;
};

// Overwrites keys that held a secret.
void wipe(Keys& keys);

// Compares two entries in time that does not depend on where they differ.
bool sameKeys(const Keys& a, const Keys& b);

} // namespace console
