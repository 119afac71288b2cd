// The record's byte layout and derived fields.
#include "records/student_record.hpp"

#include <bit>
#include <cstring>

namespace records {
namespace {

// Packs a record into 40 bytes and unpacks it, numbers least significant byte first whatever the
// machine's own order. encode and decode share one set of offsets and must change together. encode
// stores total and average as it finds them, so computeDerived has to run first once marks change.
void put32(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t get32(const unsigned char* at) {
    // Bytes 2C 01 00 00 give 44 + 256 = 300.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void putInt(unsigned char* at, std::int32_t v) {
    put32(at, static_cast<std::uint32_t>(v));
}
std::int32_t getInt(const unsigned char* at) {
    return static_cast<std::int32_t>(get32(at));
}

} // namespace

void encode(const studentRecord& rec, unsigned char* bytes) {
    putInt(bytes + 0, rec.age);
    putInt(bytes + 4, rec.rollno);
    putInt(bytes + 8, rec.maths);
    putInt(bytes + 12, rec.physics);
    putInt(bytes + 16, rec.chemistry);
    putInt(bytes + 20, rec.total);
    // The whole field is copied, including whatever follows the name's NUL.
    std::memcpy(bytes + 24, rec.name.data(), kNameSize);
    put32(bytes + 36, std::bit_cast<std::uint32_t>(rec.average));
}

studentRecord decode(const unsigned char* bytes) {
    studentRecord rec;
    rec.age = getInt(bytes + 0);
    rec.rollno = getInt(bytes + 4);
    rec.maths = getInt(bytes + 8);
    rec.physics = getInt(bytes + 12);
    rec.chemistry = getInt(bytes + 16);
    rec.total = getInt(bytes + 20);
    std::memcpy(rec.name.data(), bytes + 24, kNameSize);
    rec.average = std::bit_cast<float>(get32(bytes + 36));
    return rec;
}

// The view points into rec and must not outlive it. A name without a NUL is taken as all twelve
// bytes.
std::string_view nameOf(const studentRecord& rec) {
    const char* begin = rec.name.data();
    const void* zero = std::memchr(begin, 0, kNameSize);
    std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : kNameSize;
    return {begin, length};
}

bool marksFit(std::int32_t maths, std::int32_t physics, std::int32_t chemistry) {
    // Widened before adding: 2000000000 + 200000000 + 0 stays 2200000000 and is refused, where 32
    // bits would overflow.
    std::int64_t sum = std::int64_t{maths} + physics + chemistry;
    return sum >= INT32_MIN && sum <= INT32_MAX;
}

// Expects marks that marksFit accepts, as the sum is narrowed to 32 bits.
void computeDerived(studentRecord& rec) {
    rec.total = static_cast<std::int32_t>(std::int64_t{rec.maths} + rec.physics + rec.chemistry);
    // The average is the integer quotient on purpose: a total of 250 averages 83, not 83.33.
    rec.average = static_cast<float>(rec.total / 3); // NOLINT(bugprone-integer-division)
}

} // namespace records
