// Feeds arbitrary bytes to the input layer: number entry, word entry and the keystroke source
// that reads the input stream, in an order that the first byte picks, over reads of every size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/input.hpp"
#include "console/masked_entry.hpp"
#include "console/number_entry.hpp"
#include "console/word_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned plan = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    std::size_t pos = 0;
    const std::size_t chunk = 1 + plan % 7;
    console::InputStream input([&](char* buf, std::size_t n) -> long {
        std::size_t take = std::min({n, chunk, length - pos});
        std::memcpy(buf, text + pos, take);
        pos += take;
        return static_cast<long>(take);
    });
    console::MaskedEntry keys(input, console::KeySource::stream);
    try {
        // Every entry takes at least one byte or ends the input, so this loop ends.
        for (unsigned step = 0;; ++step) {
            switch ((plan >> (step % 4 * 2)) & 3U) {
            case 0:
            case 1:
                if (auto value = console::readNumber(input)) {
                    (void)*value;
                }
                break;
            case 2: {
                char word[12];
                std::size_t n = console::readWord(input, word, sizeof word);
                if (n == 0) std::abort(); // a word has at least one character
                break;
            }
            default: {
                console::Keys got = keys.read("");
                console::wipe(got);
                break;
            }
            }
        }
    } catch (const console::InputEnded&) {
    }
    if (pos > length) std::abort();
    return 0;
}
