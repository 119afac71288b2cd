// Writes a data file of N records for the benchmark, the same for the same seed. The roll
// numbers are 1..N, each held by exactly one record; the one printed is that of the
// record in the middle of the file. With --csv it also writes the records as CSV, for loading
// into another tool.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.hpp"
#include "store/record_writer.hpp"
#include "store/student_record.hpp"

namespace {

// splitmix64: a small, well-mixed sequence from the seed.
std::uint64_t next(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    return b == 0 ? a : gcd(b, a % b);
}

// The roll numbers 1..n in a scattered order: record i gets 1 + (i * step) mod n, with step
// prime to n so that no two records share one.
struct Rolls {
    explicit Rolls(std::uint64_t n, std::uint64_t seed) : n_(n == 0 ? 1 : n) {
        step_ = 1000003 + 2 * (seed % 1000);
        while (gcd(step_, n_) != 1)
            step_ += 2;
    }
    std::int32_t of(std::uint64_t i) const {
        return static_cast<std::int32_t>(1 + (i % n_) * step_ % n_);
    }
    std::uint64_t n_;
    std::uint64_t step_ = 1;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "--csv")) {
        std::fprintf(stderr, "usage: %s N SEED FILE [--csv CSVFILE]\n", argv[0]);
        return 2;
    }
    const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
    const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    platform::File file;
    if (!file.open(argv[3], platform::File::Mode::readWriteCreate) || !file.truncate(0)) {
        std::fprintf(stderr, "%s: %s\n", argv[3], platform::errorText(file.error()).c_str());
        return 1;
    }
    std::FILE* csv = argc == 6 ? std::fopen(argv[5], "w") : nullptr;
    if (argc == 6 && !csv) {
        std::perror(argv[5]);
        return 1;
    }
    static const char* const kNames[] = {"Ann",  "Bob",    "Chandra",    "Dmitri",
                                         "Eve",  "Farida", "Gustavo",    "Hiroshi",
                                         "Ines", "Jamal",  "Abcdefghijk"};
    std::uint64_t state = seed;
    const Rolls rolls(n, seed);
    store::RecordWriter<platform::File> out(file);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t r = next(state);
        store::studentRecord rec;
        rec.rollno = rolls.of(i);
        const char* name = kNames[r % 11];
        for (std::size_t k = 0; name[k] != '\0'; ++k)
            rec.name[k] = name[k];
        rec.age = static_cast<std::int32_t>(16 + (r >> 8) % 10);
        rec.maths = static_cast<std::int32_t>((r >> 16) % 101);
        rec.physics = static_cast<std::int32_t>((r >> 24) % 101);
        rec.chemistry = static_cast<std::int32_t>((r >> 32) % 101);
        store::computeDerived(rec);
        store::RecordBytes bytes{};
        store::encode(rec, bytes.data());
        if (!out.putBytes(bytes.data())) break;
        if (csv)
            std::fprintf(csv, "%d,%s,%d,%d,%d,%d,%d,%d\n", rec.rollno, name, rec.age, rec.maths,
                         rec.physics, rec.chemistry, rec.total, static_cast<int>(rec.average));
    }
    if (!out.flush() || !file.close()) {
        std::fprintf(stderr, "%s: %s\n", argv[3], platform::errorText(file.error()).c_str());
        return 1;
    }
    if (csv && std::fclose(csv) != 0) {
        std::perror(argv[5]);
        return 1;
    }
    std::printf("%d\n", rolls.of(n / 2));
    return 0;
}
