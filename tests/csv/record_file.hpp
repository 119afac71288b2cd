// A file of records in the temporary folder for a unit test, removed with the object, and the
// comparison of a list of roll numbers as told with the whole list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "csv/roll_list.hpp"
#include "store/student_record.hpp"

namespace csvtest {

class RecordFile {
public:
    RecordFile(const std::string& name, const std::vector<store::RecordBytes>& recs)
        : path_(std::filesystem::temp_directory_path() /
                ("rollbook-csv-unit-" + std::to_string(::getpid()) + "-" + name)) {
        std::ofstream out(path_, std::ios::binary);
        for (const auto& bytes : recs)
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~RecordFile() { std::filesystem::remove(path_); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The bytes of a record with this roll number and these marks, the other fields zero.
inline store::RecordBytes recordOf(std::int32_t rollno, std::int32_t maths = 0) {
    store::studentRecord rec{};
    rec.rollno = rollno;
    rec.maths = maths;
    store::RecordBytes bytes{};
    store::encode(rec, bytes.data());
    return bytes;
}

using Rolls = std::vector<std::int32_t>;

// Compares a list as told (the first twenty and a count) with the whole list.
inline testing::AssertionResult toldAs(const csv::RollList& told, const Rolls& all) {
    const std::size_t named = std::min(all.size(), csv::RollList::kMostNamed);
    const Rolls first(all.begin(), all.begin() + static_cast<long>(named));
    if (told.count() == static_cast<long long>(all.size()) && told.named() == first)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "told " << told.count() << " (" << told.text() << "), want " << all.size();
}

} // namespace csvtest
