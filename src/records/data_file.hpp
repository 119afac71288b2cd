// Opening the data file for a pass over its records. A data file that does not exist yet (before
// the first record is added) reads as one without records.
#pragma once

#include "platform/file.hpp"

namespace records {

enum class DataOpen { opened, missing, failed };

// Opens the data file for reading. On `failed` the reason is in file.error().
DataOpen openDataFile(platform::File& file);

// Tells the user that the data file could not be read, and why.
void showReadFailure(int err);

} // namespace records
