// Number entry, word entry and the keystroke fallback over one input stream.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "console/input.hpp"
#include "console/masked_entry.hpp"
#include "console/number_entry.hpp"
#include "console/word_entry.hpp"

namespace {

using console::InputEnded;
using console::InputStream;

// An input stream over fixed text, handed out in pieces of `chunk` bytes to mimic a terminal
// or a pipe that gives less than asked for.
InputStream streamOf(std::string text, std::size_t chunk = 3) {
    // The reader outlives this call, so the text and the position live on the heap, held by the
    // lambda itself; a copy of the lambda goes on from the same position instead of starting
    // again.
    auto data = std::make_shared<std::string>(std::move(text));
    auto pos = std::make_shared<std::size_t>(0);
    return InputStream([data, pos, chunk](char* buf, std::size_t n) -> long {
        // The smallest of the room, the piece size and the bytes left. With the default of 3,
        // "-2147483648\n" arrives in four pieces, so an entry has to join a number across reads;
        // once the text is used up this gives 0, which stands for the end of the input.
        std::size_t take = std::min({n, chunk, data->size() - *pos});
        std::memcpy(buf, data->data() + *pos, take);
        *pos += take;
        return static_cast<long>(take);
    });
}

struct NumberCase {
    const char* input;
    std::optional<std::int32_t> value;
    int nextByte; // what is left to read after the entry
};
// gtest calls this to show a parameter. Line breaks and other odd bytes become '_', so "+8" shows
// as "_8"; the cast is needed because isalnum is undefined for a negative char.
void PrintTo(const NumberCase& c, std::ostream* os) {
    for (const char* p = c.input; *p; ++p)
        *os << (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' ? *p : '_');
}

class NumberEntry : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberEntry, ReadsOneValueOrDiscardsTheLine) {
    const auto& c = GetParam();
    auto input = streamOf(c.input);
    EXPECT_EQ(console::readNumber(input), c.value) << c.input;
    // Looked at only after the entry: a value leaves the byte that ended it unread, while a
    // refusal takes its line break too, so "12abc 5\n9" goes on at '9'.
    EXPECT_EQ(input.peek(), c.nextByte) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberEntry,
    testing::Values(NumberCase{"42\n", 42, '\n'}, NumberCase{" \t\n\n  -17 5", -17, ' '},
                    NumberCase{"+8", 8, -1}, NumberCase{"2147483647\n", INT32_MAX, '\n'},
                    NumberCase{"-2147483648\n", INT32_MIN, '\n'}, NumberCase{"0007\n", 7, '\n'},
                    // refused: the rest of the line goes, the next line stays
                    NumberCase{"2147483648\n9", std::nullopt, '9'},
                    NumberCase{"-2147483649\n9", std::nullopt, '9'},
                    NumberCase{"99999999999999999999999\n9", std::nullopt, '9'},
                    NumberCase{"abc 5\n9", std::nullopt, '9'},
                    NumberCase{"12abc 5\n9", std::nullopt, '9'},
                    NumberCase{"-\n9", std::nullopt, '9'}, NumberCase{"- 5\n9", std::nullopt, '9'},
                    NumberCase{"3.5\n9", std::nullopt, '9'}, NumberCase{"x", std::nullopt, -1}));

// White space alone counts as the end of the input and throws, unlike "x" above, which is a
// refused entry and gives no value.
TEST(NumberEntry, EndOfInputBeforeAValueIsNoValue) {
    auto empty = streamOf("");
    EXPECT_THROW(console::readNumber(empty), InputEnded);
    auto blanks = streamOf(" \n\t\n");
    EXPECT_THROW(console::readNumber(blanks), InputEnded);
}

TEST(NumberEntry, ValuesTypedAheadFeedTheFollowingEntries) {
    auto input = streamOf("6 6\n-1\n");
    EXPECT_EQ(console::readNumber(input), 6);
    EXPECT_EQ(console::readNumber(input), 6);
    EXPECT_EQ(console::readNumber(input), -1);
    EXPECT_THROW(console::readNumber(input), InputEnded);
}

// The result is the whole word's length, 18, though only 3 bytes are stored, so a caller can tell
// that the word was cut. The '?' left in place shows that nothing, not even a zero byte, goes past
// the room given.
TEST(WordEntry, ReadsUpToWhiteSpaceAndStoresNoMoreThanItsRoom) {
    auto input = streamOf("  Ann Bob\nVeryLongNameIndeed\n");
    char buf[12] = {};
    EXPECT_EQ(console::readWord(input, buf, sizeof buf), 3U);
    EXPECT_EQ(std::string(buf, 3), "Ann");
    EXPECT_EQ(console::readWord(input, buf, sizeof buf), 3U);
    EXPECT_EQ(std::string(buf, 3), "Bob");
    char small[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(console::readWord(input, small, 3), 18U);
    EXPECT_EQ(std::string(small, 4), "Ver?");
    EXPECT_THROW(console::readWord(input, buf, sizeof buf), InputEnded);
}

// The number leaves "   \n" unread, and the keys start after that line. A line break among the six
// bytes counts as a key, so "ab", the break and "c12" make up one entry.
TEST(KeystrokeFallback, TakesSixBytesFromTheNextLine) {
    auto input = streamOf("1   \nab\nc12\n42\n");
    EXPECT_EQ(console::readNumber(input), 1);
    console::MaskedEntry entry(input, console::KeySource::stream);
    console::Keys keys = entry.read("");
    EXPECT_EQ(std::string(keys.begin(), keys.end()), "ab\nc12");
    entry.close();
    EXPECT_EQ(console::readNumber(input), 42);
}

// "2 7" then the keys deletes roll number 7, not the 8 of the line after the keys.
TEST(KeystrokeFallback, TheRestOfTheCurrentLineStaysForThePromptsThatFollow) {
    auto input = streamOf("2 7\nwrong1\nabc123 9\n8\n");
    EXPECT_EQ(console::readNumber(input), 2);
    console::MaskedEntry entry(input, console::KeySource::stream);
    console::Keys a = entry.read("");
    console::Keys b = entry.read("");
    EXPECT_EQ(std::string(a.begin(), a.end()), "wrong1");
    EXPECT_EQ(std::string(b.begin(), b.end()), "abc123");
    entry.close();
    // What was set aside comes back in its old order: 7 from the first line, 9 from behind the
    // second keys, and only then the unread 8.
    EXPECT_EQ(console::readNumber(input), 7);
    EXPECT_EQ(console::readNumber(input), 9);
    EXPECT_EQ(console::readNumber(input), 8);
}

TEST(KeystrokeFallback, EachEntryTakesTheNextLineAndEndsWithTheInput) {
    auto input = streamOf("abc123\nxyz789tail\nab");
    console::MaskedEntry entry(input, console::KeySource::stream);
    console::Keys a = entry.read(""); // at the start of the input nothing is set aside
    console::Keys b = entry.read("");
    EXPECT_EQ(std::string(a.begin(), a.end()), "abc123");
    EXPECT_EQ(std::string(b.begin(), b.end()), "xyz789");
    EXPECT_THROW(entry.read(""), InputEnded); // "tail" is set aside, and "ab" is too short
}

} // namespace
