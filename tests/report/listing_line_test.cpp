// The listing's fast line against its plain statement, over records of every kind a data file
// may hold: extreme numbers, numbers either side of the tables' bound, names without a zero,
// names of every byte, controls in either form.
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "report/listing_line.hpp"

namespace {

using store::studentRecord;

// Takes the record through its encoded bytes, since the fast line reads those and not the struct.
// putListingLine() returns the place just past its last byte, so the line's length is that pointer
// less the start of the room, and the unused zeros of the room are cut off before the comparison.
std::string fastLine(const studentRecord& rec) {
    store::RecordBytes bytes{};
    store::encode(rec, bytes.data());
    std::string room(report::kListingLineRoom, '\0');
    const char* end = report::putListingLine(room.data(), bytes.data());
    return room.substr(0, static_cast<std::size_t>(end - room.data()));
}

// Copies no more bytes than the field holds and leaves the rest zero. A name of twelve bytes fills
// the field, so no zero ends it.
studentRecord withName(std::string_view name) {
    studentRecord rec{};
    for (std::size_t i = 0; i < name.size() && i < rec.name.size(); ++i)
        rec.name[i] = name[i];
    return rec;
}

TEST(ListingLine, IsWhatThePlainStatementSays) {
    const std::vector<std::int32_t> numbers{0,    1,  9,    10,    99,     100,     999,
                                            1000, -1, -999, -1000, 123456, INT_MAX, INT_MIN};
    // The third from last of the split literals is in two pieces because a hex escape takes every
    // hex digit after it: "\x7fb" would be one escape. The last name pairs U+00A0, just past the
    // C1 controls, with U+009F, the last of them.
    const std::vector<std::string> names{"",
                                         "Ann",
                                         "abcdefghijk",
                                         std::string("abcdefghijkl"), // twelve: no zero
                                         std::string("\x1b[2J", 4),
                                         std::string("a\x7f"
                                                     "b"),
                                         "Jos\xc3\xa9",
                                         std::string("x\xc2\x85y"), // C1 NEL in UTF-8
                                         std::string("x\xc2"),      // a lone lead byte
                                         std::string("\xc2\xa0\xc2\x9f")};
    for (const std::string& name : names)
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const std::int32_t number = numbers[i];
            studentRecord rec = withName(name);
            rec.rollno = number;
            rec.age = number;
            // Reads the list from its other end: with fourteen numbers, the first record pairs 0
            // with INT_MIN. The count is even and the numbers differ, so the total never equals
            // the roll number, and swapped columns would show.
            rec.total = numbers[numbers.size() - 1 - i];
            EXPECT_EQ(fastLine(rec), report::listingLinePlain(rec)) << name << " " << number;
        }
}

TEST(ListingLine, AgreesOverRandomRecords) {
    std::mt19937 random(20270101);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::int32_t> any(INT_MIN, INT_MAX);
    std::uniform_int_distribution<std::int32_t> small(-1100, 1100);
    for (int i = 0; i < 20000; ++i) {
        studentRecord rec{};
        // About a quarter of the bytes are zero, so most names end early, while roughly 3 in 100
        // fill all twelve bytes without one.
        for (char& c : rec.name)
            c = static_cast<char>(byte(random) % 4 == 0 ? 0 : byte(random));
        rec.rollno = any(random);
        // The small range crosses 999 and 1000 on both sides of zero, which numbers drawn from the
        // full range would seldom do. Record 0 has a small age and total, record 1 neither, record
        // 2 only the age, record 3 only the total.
        rec.age = i % 2 == 0 ? small(random) : any(random);
        rec.total = i % 3 == 0 ? small(random) : any(random);
        rec.average = static_cast<float>(any(random));
        ASSERT_EQ(fastLine(rec), report::listingLinePlain(rec)) << "record " << i;
    }
}

} // namespace
