// The masked key entry: six keystrokes read without echo, a "*" shown for each. The keys come
// from the console when the process has one; with no console at all (scripts), they are bytes
// of the standard input, taken from the start of the next line.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "console/input.hpp"
#include "platform/keyboard.hpp"

namespace console {

inline constexpr std::size_t kKeyCount = 6;
using Keys = std::array<unsigned char, kKeyCount>;

// Where the keys come from: the console when there is one, or always the input stream.
enum class KeySource { console, stream };

// Holds the console in its no-echo mode from construction until close() or destruction, so
// that nothing typed between the prompt and the keys is ever shown.
class MaskedEntry {
public:
    explicit MaskedEntry(InputStream& fallback, KeySource source = KeySource::console);
    MaskedEntry(const MaskedEntry&) = delete;
    MaskedEntry& operator=(const MaskedEntry&) = delete;
    ~MaskedEntry() { close(); }

    // Reads six keystrokes after `prompt`, which the caller has just shown, showing a "*" as
    // each one comes; after a stop and continue in the middle, the prompt and the stars so far
    // are shown again. Throws InputEnded when the keys run out first.
    Keys read(std::string_view prompt);
    // Gives the console its former modes back now, and the stream what was set aside.
    void close();

private:
    int nextKey();
    std::unique_ptr<platform::Keyboard> keyboard_;
    bool fromStream_;
    InputStream& stream_;
    // From a script the keys are the next line; what was left of the line before it (less its
    // line end) is kept here and put back at the end, so that values typed ahead answer the
    // prompts that follow.
    std::string aside_;
    // The most that waits aside: far more than the values of any prompts fill.
    static constexpr std::size_t kMostAside = 4096;
};

// Overwrites keys that held a secret.
void wipe(Keys& keys);

// Compares two entries in time that does not depend on where they differ.
bool sameKeys(const Keys& a, const Keys& b);

} // namespace console
