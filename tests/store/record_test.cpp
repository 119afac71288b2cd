// The record's 40-byte form, its derived fields and the rule for a whole number.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "store/fields.hpp"
#include "store/student_record.hpp"

namespace {

using store::studentRecord;

TEST(RecordLayout, EncodesEveryFieldLittleEndianAtItsOffset) {
    // Only three bytes of the name are set below, so the zeros expected after "Ann" rely on a new
    // record starting with a zeroed name.
    studentRecord rec;
    // Four different bytes, so that any wrong byte order shows.
    rec.age = 0x01020304;
    rec.rollno = -2; // two's complement
    rec.maths = 100;
    rec.physics = 90;
    rec.chemistry = 60;
    rec.total = 250;
    std::memcpy(rec.name.data(), "Ann", 3);
    rec.average = 83.0F; // 0x42A60000
    store::RecordBytes b{};
    store::encode(rec, b.data());
    // The fields start at 0 (age), 4 (roll number), 8, 12 and 16 (marks), 20 (total), 24 (name,
    // twelve bytes) and 36 (average). A change to any of these offsets would make existing data
    // files read wrongly.
    const store::RecordBytes expected = {
        0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 100,  0,    0,    0,   90,  0,
        0,    0,    60,   0,    0,    0,    0xFA, 0,    0,    0,    'A',  'n', 'n', 0,
        0,    0,    0,    0,    0,    0,    0,    0,    0x00, 0x00, 0xA6, 0x42};
    EXPECT_EQ(b, expected);

    studentRecord back = store::decode(b.data());
    EXPECT_EQ(back.age, rec.age);
    EXPECT_EQ(back.rollno, -2);
    EXPECT_EQ(back.total, 250);
    EXPECT_EQ(back.name, rec.name);
    EXPECT_EQ(back.average, 83.0F);
}

TEST(RecordLayout, ElevenCharacterNameKeepsItsZeroByteLast) {
    studentRecord rec;
    std::memcpy(rec.name.data(), "Abcdefghijk", 11);
    store::RecordBytes b{};
    store::encode(rec, b.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 24), 11), "Abcdefghijk");
    EXPECT_EQ(b[35], 0);
    EXPECT_EQ(store::nameOf(rec), "Abcdefghijk");
}

TEST(RecordLayout, NameWithoutZeroByteEndsAtTheField) {
    store::RecordBytes b{};
    // Fills bytes 24 to 35, the whole name field, so that only the field's width can end the name.
    std::memset(b.data() + 24, 'x', 12);
    b[36] = 'y'; // the average's first byte must not become part of the name
    EXPECT_EQ(store::nameOf(store::decode(b.data())), "xxxxxxxxxxxx");
}

struct DerivedCase {
    int maths, physics, chemistry, total;
    float average;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DerivedCase. A failing case is then shown by its marks, such as 100+90+60.
void PrintTo(const DerivedCase& c, std::ostream* os) {
    *os << c.maths << "+" << c.physics << "+" << c.chemistry;
}

class Derived : public testing::TestWithParam<DerivedCase> {};

// The third is taken in whole numbers, rounding toward zero, before it becomes a float: 250 gives
// 83, -5 gives -1 and -2 gives 0. Dividing as floats would give about -1.67 for -5.
TEST_P(Derived, TotalIsTheSumAndAverageItsTruncatedThird) {
    const auto& c = GetParam();
    studentRecord rec;
    rec.maths = c.maths;
    rec.physics = c.physics;
    rec.chemistry = c.chemistry;
    store::computeDerived(rec);
    EXPECT_EQ(rec.total, c.total);
    EXPECT_EQ(rec.average, c.average);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, Derived,
    testing::Values(DerivedCase{100, 90, 60, 250, 83.0F}, DerivedCase{-5, 0, 0, -5, -1.0F},
                    DerivedCase{0, 0, -2, -2, 0.0F}, DerivedCase{1, 1, 1, 3, 1.0F},
                    DerivedCase{INT32_MAX, 0, 0, INT32_MAX, static_cast<float>(INT32_MAX / 3)}));

TEST(Derived, MarksFitOnlyWhenTheirSumFitsThirtyTwoBits) {
    EXPECT_TRUE(store::marksFit(INT32_MAX, 0, 0));
    // The first two marks alone pass the range, but the third brings the sum back to INT32_MAX.
    // Only the full sum counts, so it can't be judged from a 32-bit partial sum.
    EXPECT_TRUE(store::marksFit(INT32_MAX, 1, -1));
    EXPECT_TRUE(store::marksFit(INT32_MIN, 0, 0));
    EXPECT_FALSE(store::marksFit(INT32_MAX, 1, 0));
    EXPECT_FALSE(store::marksFit(INT32_MIN, -1, 0));
}

} // namespace

// A whole number is one optionally signed run of digits in the signed 32-bit range, whatever
// its length: the quick way for short runs and the digit run must agree at every edge.
TEST(WholeNumber, TakesOnlyASignedRunOfDigitsInRange) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // The thirteen characters of "0000000000042" show that length alone must not refuse a number.
    // 2147483648 is one past the top though its negative is allowed, and the run of twenty nines
    // would overflow even 64 bits, so the range has to be checked before the digits are all added
    // up.
    for (const Case& c :
         {Case{"0", 0}, Case{"-0", 0}, Case{"+7", 7}, Case{"-123456789", -123456789},
          Case{"999999999", 999999999}, Case{"0000000000042", 42}, Case{"2147483647", INT32_MAX},
          Case{"-2147483648", INT32_MIN}, Case{"2147483648", std::nullopt},
          Case{"-2147483649", std::nullopt}, Case{"99999999999999999999", std::nullopt},
          Case{"", std::nullopt}, Case{"-", std::nullopt}, Case{"+-1", std::nullopt},
          Case{"12a", std::nullopt}, Case{"1 2", std::nullopt}, Case{"1.0", std::nullopt}}) {
        // An empty optional equals only another empty one, so a refused text can't pass as a zero.
        EXPECT_EQ(store::wholeNumber(c.text), c.value) << c.text;
    }
}
