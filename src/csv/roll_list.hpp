// Roll numbers as rollbook-csv tells them: the first twenty noted, then a count of the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace csv {

class RollList {
public:
    static constexpr std::size_t kMostNamed = 20;

    void note(std::int32_t rollno) {
        if (named_.size() < kMostNamed)
            named_.push_back(rollno);
        else
            ++more_;
    }
    long long count() const { return static_cast<long long>(named_.size()) + more_; }
    bool empty() const { return named_.empty(); }
    const std::vector<std::int32_t>& named() const { return named_; }

    // "3, 7, 9", and " and 12 more" after twenty.
    std::string text() const {
        std::string out;
        for (const std::int32_t rollno : named_) {
            if (!out.empty()) out += ", ";
            out += std::to_string(rollno);
        }
        if (more_ > 0) out += " and " + std::to_string(more_) + " more";
        return out;
    }

private:
    std::vector<std::int32_t> named_;
    long long more_ = 0;
};

} // namespace csv
