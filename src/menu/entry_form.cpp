// The record entry form: each prompt asked until a fitting value is typed, the name held to its
// field, and marks refused together when their total would not fit.
#include "menu/entry_form.hpp"

#include <cstdint>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "console/word_entry.hpp"
#include "output/output.hpp"
#include "store/fields.hpp"

namespace menu {
namespace {

constexpr std::string_view kNameTooLong =
    "a name holds at most 11 bytes (a letter with an accent takes two or more); "
    "please type it again\n";
constexpr std::string_view kNameHasControl =
    "a name holds no control characters; please type it again\n";
constexpr std::string_view kNameNotText =
    "a name is UTF-8 text, which these bytes are not; please type it again\n";
constexpr std::string_view kMarksTooLarge =
    "the three marks must add up to a total from -2147483648 to 2147483647; "
    "please type them again\n";

void askName(store::studentRecord& rec) {
    auto& input = console::in();
    for (;;) {
        output::showLine("enter name");
        std::array<char, store::kNameSize> typed{};
        const std::size_t length = console::readWord(input, typed.data(), typed.size());
        // A word longer than the buffer is too long, whatever the rest of it holds.
        const store::NameFault fault =
            length > store::kNameMax ? store::NameFault::tooLong
                                     : store::checkName(std::string_view(typed.data(), length));
        if (fault == store::NameFault::none) {
            rec.name = typed; // the bytes after the name stay zero
            return;
        }
        input.skipRestOfLine();
        output::showAsIs(fault == store::NameFault::tooLong   ? kNameTooLong
                         : fault == store::NameFault::notText ? kNameNotText
                                                              : kNameHasControl);
    }
}

} // namespace

void fillRecord(store::studentRecord& rec, std::string_view firstPrompt) {
    auto& input = console::in();
    rec = store::studentRecord{};
    rec.rollno = console::askNumber(input, firstPrompt, console::Prompt::asLine);
    askName(rec);
    rec.age = console::askNumber(input, "enter age", console::Prompt::asLine);
    for (;;) {
        rec.maths = console::askNumber(input, "enter maths marks", console::Prompt::asLine);
        rec.physics = console::askNumber(input, "enter physics marks", console::Prompt::asLine);
        rec.chemistry = console::askNumber(input, "enter chemistry marks", console::Prompt::asLine);
        if (store::marksFit(rec.maths, rec.physics, rec.chemistry)) break;
        input.skipRestOfLine();
        output::showAsIs(kMarksTooLarge);
    }
    computeDerived(rec);
}

} // namespace menu
