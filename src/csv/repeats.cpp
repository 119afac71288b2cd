// The filter of roll numbers, and the second pass that confirms what it let through.
#include "csv/repeats.hpp"

#include <algorithm>

#include "csv/tell.hpp"
#include "platform/file.hpp"
#include "store/chunk_pass.hpp"
#include "store/student_record.hpp"

namespace csv {
namespace {

constexpr std::size_t kFilterBits = std::size_t{1} << 20; // 128 KiB

} // namespace

std::size_t RepeatedRolls::bit(std::int32_t rollno) {
    const auto mixed = static_cast<std::uint32_t>(rollno) * 0x9E3779B1U;
    return mixed >> 12; // the top 20 bits
}

bool RepeatedRolls::readFile(const char* dataPath) {
    platform::File file;
    if (!file.open(dataPath, platform::File::Mode::read)) return false;
    filter_.assign(kFilterBits / 64, 0);
    int err = 0;
    read_ = store::forEachRecord(
        file,
        [&](const unsigned char* bytes) {
            const std::size_t b = bit(store::rollnoOf(bytes));
            filter_[b / 64] |= std::uint64_t{1} << (b % 64);
            return true;
        },
        err);
    return read_;
}

void RepeatedRolls::note(std::int32_t rollno, long line) {
    if (!read_) return;
    const std::size_t b = bit(rollno);
    if ((filter_[b / 64] & (std::uint64_t{1} << (b % 64))) == 0) return;
    if (noted_.size() < kMostLines)
        noted_.emplace_back(rollno, line);
    else
        ++more_;
}

void RepeatedRolls::tell(const char* dataPath, const std::string& source) {
    if (!read_ || (noted_.empty() && more_ == 0)) return;
    // Which of the noted roll numbers the file does hold: one more pass, each record looked
    // up among the noted ones, sorted.
    std::vector<std::int32_t> wanted;
    wanted.reserve(noted_.size());
    for (const auto& row : noted_)
        wanted.push_back(row.first);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<bool> held(wanted.size(), false);
    platform::File file;
    if (!file.open(dataPath, platform::File::Mode::read)) return;
    int err = 0;
    const bool read = store::forEachRecord(
        file,
        [&](const unsigned char* bytes) {
            const std::int32_t rollno = store::rollnoOf(bytes);
            const auto at = std::lower_bound(wanted.begin(), wanted.end(), rollno);
            if (at != wanted.end() && *at == rollno)
                held[static_cast<std::size_t>(at - wanted.begin())] = true;
            return true;
        },
        err);
    if (!read) return;
    const std::string name = shown(dataPath);
    std::size_t told = 0;
    long long untold = 0;
    for (const auto& [rollno, line] : noted_) {
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), rollno);
        if (!held[static_cast<std::size_t>(at - wanted.begin())]) continue;
        if (told++ >= kMostTold) {
            ++untold;
            continue;
        }
        std::string text = source;
        text.append(":").append(std::to_string(line)).append(": roll no ");
        text.append(std::to_string(rollno)).append(" is held in ").append(name);
        text.append(" already; the row is added all the same");
        csv::tell(text);
    }
    if (untold > 0)
        csv::tell("and " + std::to_string(untold) + " more rows whose roll numbers " + name +
                  " holds already");
    if (more_ > 0)
        csv::tell("and " + std::to_string(more_) + " more rows whose roll numbers " + name +
                  " may hold already");
    if (told > 0 || more_ > 0)
        csv::tell("to make the CSV the whole of " + name + " instead, use rollbook-csv replace");
}

} // namespace csv
