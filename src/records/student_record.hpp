// The student record: its fields, its fixed 40-byte little-endian form in the data file, and the
// two fields derived from the marks. The record pass and the entry form build on this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace records {

// The data file of records and the scratch file that deletes and modifies rewrite it through.
inline constexpr const char* kDataFile = "ROLLBOOK.DAT";
inline constexpr const char* kTempFile = "temp.dat";

inline constexpr std::size_t kRecordSize = 40;
inline constexpr std::size_t kNameSize = 12;           // the field, with its ending zero byte
inline constexpr std::size_t kNameMax = kNameSize - 1; // the longest name it holds

struct studentRecord {
    std::int32_t age = 0;
    std::int32_t rollno = 0;
    std::int32_t maths = 0;
    std::int32_t physics = 0;
    std::int32_t chemistry = 0;
    std::int32_t total = 0;
    std::array<char, kNameSize> name{};
    float average = 0.0F;
};

using RecordBytes = std::array<unsigned char, kRecordSize>;

// The 40 bytes of a record: age, rollno, maths, physics, chemistry, total at offsets 0..23,
// name at 24..35, average at 36..39, integers and the float little-endian.
void encode(const studentRecord& rec, unsigned char* bytes);
studentRecord decode(const unsigned char* bytes);

// The name as shown: up to its zero byte, or all 12 bytes when it has none.
std::string_view nameOf(const studentRecord& rec);

// Whether the marks add up to a total that fits the record.
bool marksFit(std::int32_t maths, std::int32_t physics, std::int32_t chemistry);

// Sets total to the sum of the marks and average to that sum divided by 3, truncated toward zero.
// The marks must fit (see marksFit).
void computeDerived(studentRecord& rec);

} // namespace records
