// The question that a replace asks before it changes or removes records: at the console that a
// person types at (the standard input where it is a terminal, else the process's own), a line
// answered yes or no. A script, which has none, confirms with an option instead.
#pragma once

#include <string_view>

namespace csv {

enum class Answer { yes, no, noConsole };

// Shows the question on the standard output and reads the answer, "y" or "yes" (in any case)
// for yes; an answer that ends with the console is no. No lock may be held meanwhile.
Answer ask(std::string_view question);

} // namespace csv
