// rollbook-csv's two directions: the records of a data file out as CSV, and the rows of a CSV
// file in as records. Each gives the program's exit status: 0 when done, 1 on a refused input
// or a file failure, told on the standard error.
#pragma once

namespace csv {

// The header line of an export, and the columns an import knows, in this order.
inline constexpr const char* kHeader = "rollno,name,age,maths,physics,chemistry,total,average";

// Writes every record of the data file at dataPath to the standard output: the header, then
// one line per record in file order, with CR LF line ends.
int exportRecords(const char* dataPath);

// Appends the rows of the CSV file at csvPath to the data file at dataPath as records: every
// row is checked first, and one refused row keeps all of them out.
int importRecords(const char* csvPath, const char* dataPath);

} // namespace csv
