// rollbook: keeps student records in ROLLBOOK.DAT behind an eight-option menu. Options that
// change data or the password pass the login check first; the reports are open to anyone.
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "console/output.hpp"
#include "gate/change.hpp"
#include "gate/login.hpp"
#include "platform/file.hpp"
#include "records/add.hpp"
#include "records/reports.hpp"
#include "records/rewrite.hpp"

namespace {

constexpr std::string_view kBannerRule =
    "\n\t\t\t\t========================================================";
constexpr std::string_view kMenuRule = "\n----------------------";

// What the menu shows for a choice that is no number at all.
constexpr std::string_view kNotAChoice = "please choose an option by its number, 1 to 8\n";

// What the program shows when the input ends inside an operation, before it stops.
constexpr std::string_view kInputEnded = "\ninput ended before the entry was complete; "
                                         "nothing was changed\n";

void showBanner() {
    console::showLine(kBannerRule);
    console::showLine("\n\t\t\t\t\t\t   STUDENT RECORDS");
    console::showLine(kBannerRule);
}

void showMenu() {
    console::showAsIs(kMenuRule);
    console::showAsIs("\nchoose an option below");
    console::showAsIs(kMenuRule);
    console::showAsIs("\n1.add a record");
    console::showAsIs("\n2.delete a record");
    console::showAsIs("\n3.modify a record");
    console::showAsIs("\n4.generate marksheet");
    console::showAsIs("\n5.search a record");
    console::showAsIs("\n6.display all records");
    console::showAsIs("\n7.change password");
    console::showAsIs("\n8.exit");
    console::showLine(kMenuRule);
}

// Runs the operation of a protected option once the login check lets it.
void guarded(void (*operation)()) {
    if (gate::password()) operation();
}

// The menu loop. Gives the exit status: 0 for option 8 or the end of the input at the menu.
int menuLoop() {
    for (;;) {
        showMenu();
        std::optional<std::int32_t> choice;
        console::Refusal why = console::Refusal::notANumber;
        try {
            choice = console::readNumber(console::in(), &why);
        } catch (const console::InputEnded&) {
            return 0;
        }
        if (!choice) {
            // A number too large for any choice is a number outside 1 to 8 all the same.
            if (why == console::Refusal::notANumber) console::showAsIs(kNotAChoice);
            continue;
        }
        switch (*choice) {
        case 1:
            guarded(records::add);
            break;
        case 2:
            guarded(records::del);
            break;
        case 3:
            guarded(records::modify);
            break;
        case 4:
            records::marksheet();
            break;
        case 5:
            records::record();
            break;
        case 6:
            records::displayAll();
            break;
        case 7:
            guarded(gate::changePassword);
            break;
        case 8:
            return 0;
        default:
            break; // any other number shows the menu again
        }
    }
}

} // namespace

int main() {
    platform::prepareProcess();
    showBanner();
    int status = 1;
    try {
        status = menuLoop();
    } catch (const console::InputEnded&) {
        // Every operation leaves its files as they were when it is abandoned this way.
        console::showAsIs(kInputEnded);
    }
    console::out().flush();
    if (int err = console::outputError(); err != 0) {
        platform::writeStandardError(
            "rollbook: cannot write the standard output: " + platform::errorText(err) + "\n");
        if (status == 0) status = 1;
    }
    return status;
}
