// The record entry form: the six prompts that fill a record, then its total and average.
#pragma once

#include <string_view>

#include "store/student_record.hpp"

namespace menu {

// Fills rec anew: roll number (under the caller's first prompt), name, age and the three marks,
// each asked until a fitting value is typed; then computes total and average.
void fillRecord(store::studentRecord& rec, std::string_view firstPrompt);

} // namespace menu
