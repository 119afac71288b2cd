// The listing's line stated plainly, field by field, for the tests to hold the fast one to.
#include "report/listing_line.hpp"

namespace report {

std::string listingLinePlain(const store::studentRecord& rec) {
    std::string name(store::nameOf(rec));
    defuse(name.data(), name.size());
    return std::string(kRollnoLabel) + std::to_string(rec.rollno) + std::string(kNameLabel) + name +
           std::string(kAgeLabel) + std::to_string(rec.age) + std::string(kTotalLabel) +
           std::to_string(rec.total) + "\n";
}

} // namespace report
