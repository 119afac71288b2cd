// The rows of an import whose roll numbers the data file holds already, told with their lines:
// an import adds them all the same (a roll number may be held twice), but a user who meant to
// bring an edited export back learns that replace was the command. Memory stays bounded: a
// filter of the file's roll numbers in a fixed bitmap, and the lines of a bounded number of
// rows that it lets through, confirmed by a second pass over the file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace csv {

class RepeatedRolls {
public:
    // Reads the roll numbers of the data file into the filter; false (and nothing is told
    // later) where there is no file or it cannot be read.
    bool readFile(const char* dataPath);
    // An accepted row of the CSV, with its line.
    void note(std::int32_t rollno, long line);
    // Tells the rows whose roll numbers the file holds, `source` naming the CSV.
    void tell(const char* dataPath, const std::string& source);

    static constexpr std::size_t kMostLines = 4096; // rows noted with their lines
    static constexpr std::size_t kMostTold = 20;    // of those, told one by one

private:
    static std::size_t bit(std::int32_t rollno);
    std::vector<std::uint64_t> filter_;
    std::vector<std::pair<std::int32_t, long>> noted_; // in line order
    long long more_ = 0; // rows past kMostLines that the filter let through
    bool read_ = false;
};

} // namespace csv
