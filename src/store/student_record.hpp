// The student record: its fields, its fixed 40-byte little-endian form in the data file, and the
// two fields derived from the marks. The record pass and the entry form build on this header.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace store {

inline constexpr std::size_t kRecordSize = 40;
inline constexpr std::size_t kNameSize = 12;           // the field, with its ending zero byte
inline constexpr std::size_t kNameMax = kNameSize - 1; // the longest name it holds

// Whether a byte of a name would act on a terminal rather than show: a control byte. The form
// refuses such a name, and the reports show such a byte of a stored one as '?'.
inline constexpr bool isControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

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
inline studentRecord decode(const unsigned char* bytes);
// Single fields read straight from a record's bytes, for passes that need no whole record.
inline std::int32_t rollnoOf(const unsigned char* bytes);
inline std::int32_t ageOf(const unsigned char* bytes);
inline std::int32_t totalOf(const unsigned char* bytes);
// The 12 bytes of the name field.
inline const char* nameFieldOf(const unsigned char* bytes);

// The name as shown: up to its zero byte, or all 12 bytes when it has none.
inline std::string_view nameOf(const studentRecord& rec);
// The length of the name in a name field of 12 bytes, the same way.
inline std::size_t nameLength(const char* name);

// Whether the marks add up to a total that fits the record.
bool marksFit(std::int32_t maths, std::int32_t physics, std::int32_t chemistry);

// Sets total to the sum of the marks and average to that sum divided by 3, truncated toward zero.
// The marks must fit (see marksFit).
void computeDerived(studentRecord& rec);

// The readers below are called for every record of a pass, so they live here to be inlined,
// beside the writer of an integer's four bytes that the encoder and the roll-number look share.

namespace detail {

inline std::uint32_t get32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline std::int32_t getInt(const unsigned char* at) {
    return static_cast<std::int32_t>(get32(at));
}

// Four bytes, least significant first: how a record stores each of its integers.
inline void put32(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace detail

inline std::int32_t ageOf(const unsigned char* bytes) {
    return detail::getInt(bytes + 0);
}

inline std::int32_t rollnoOf(const unsigned char* bytes) {
    return detail::getInt(bytes + 4);
}

inline std::int32_t totalOf(const unsigned char* bytes) {
    return detail::getInt(bytes + 20);
}

inline const char* nameFieldOf(const unsigned char* bytes) {
    return reinterpret_cast<const char*>(bytes + 24);
}

inline studentRecord decode(const unsigned char* bytes) {
    studentRecord rec;
    rec.age = ageOf(bytes);
    rec.rollno = rollnoOf(bytes);
    rec.maths = detail::getInt(bytes + 8);
    rec.physics = detail::getInt(bytes + 12);
    rec.chemistry = detail::getInt(bytes + 16);
    rec.total = totalOf(bytes);
    std::memcpy(rec.name.data(), nameFieldOf(bytes), kNameSize);
    rec.average = std::bit_cast<float>(detail::get32(bytes + 36));
    return rec;
}

inline std::string_view nameOf(const studentRecord& rec) {
    return {rec.name.data(), nameLength(rec.name.data())};
}

inline std::size_t nameLength(const char* name) {
    const void* end = std::memchr(name, '\0', kNameSize);
    return end == nullptr ? kNameSize
                          : static_cast<std::size_t>(static_cast<const char*>(end) - name);
}

} // namespace store
