// rollbook: keeps student records in ROLLBOOK.DAT behind an eight-option menu. Options that
// change data or the password pass the login check first; the reports are open to anyone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "gate/change.hpp"
#include "gate/login.hpp"
#include "menu/add.hpp"
#include "menu/reports.hpp"
#include "menu/rewrite.hpp"
#include "output/output.hpp"
#include "platform/file.hpp"

namespace {

constexpr std::string_view kBannerRule =
    "\n\t\t\t\t========================================================";
constexpr std::string_view kMenuRule = "\n----------------------";

// What the program shows when the input ends inside an operation, before it stops.
// Told on the standard error, where a script that sends the dialogue away still sees it.
constexpr std::string_view kInputEnded = "rollbook: input ended before the entry was complete; "
                                         "nothing was changed\n";

void showBanner() {
    output::showLine(kBannerRule);
    output::showLine("\n\t\t\t\t\t\t   STUDENT RECORDS");
    output::showLine(kBannerRule);
}

// The menu, in display order: each choice's line (shown as is), whether the login check runs
// first, and its operation; the exit has none.
struct MenuEntry {
    std::int32_t choice;
    std::string_view line;
    bool loginFirst;
    void (*operation)();
};

constexpr auto kMenu = std::to_array<MenuEntry>({
    {1, "\n1.add a record", true, menu::add},
    {2, "\n2.delete a record", true, menu::del},
    {3, "\n3.modify a record", true, menu::modify},
    {4, "\n4.generate marksheet", false, menu::marksheet},
    {5, "\n5.search a record", false, menu::record},
    {6, "\n6.display all records", false, menu::displayAll},
    {7, "\n7.change password", true, gate::changePassword},
    {8, "\n8.exit", false, nullptr},
});

// What the menu shows for a choice that is no number at all: the range of the table's choices.
std::string notAChoice() {
    return "please choose an option by its number, " + std::to_string(kMenu.front().choice) +
           " to " + std::to_string(kMenu.back().choice) + "\n";
}

void showMenu() {
    output::showAsIs(kMenuRule);
    output::showAsIs("\nchoose an option below");
    output::showAsIs(kMenuRule);
    for (const MenuEntry& entry : kMenu)
        output::showAsIs(entry.line);
    output::showLine(kMenuRule);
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
            // A number too large for any choice is a number outside the menu all the same.
            if (why == console::Refusal::notANumber) output::showAsIs(notAChoice());
            continue;
        }
        // Any other number shows the menu again, with no message.
        const auto* entry = std::find_if(kMenu.begin(), kMenu.end(),
                                         [&](const MenuEntry& e) { return e.choice == *choice; });
        if (entry == kMenu.end()) continue;
        if (entry->operation == nullptr) return 0;
        if (!entry->loginFirst || gate::password()) entry->operation();
    }
}

// What `rollbook --help` shows.
constexpr std::string_view kUsage =
    "usage: rollbook\n"
    "Keeps student records behind an eight-option menu, in the files of the current folder:\n"
    "ROLLBOOK.DAT for the records and password.txt for the six-character password that\n"
    "adding, deleting, modifying and changing the password ask for.\n"
    "Options: -h or --help shows this text, --version the version.\n"
    "The manual: man rollbook (on Windows, rollbook.txt beside the program).\n";

// The command line: none runs the menu; --help and --version answer and end.
std::optional<int> commandLine(int argc, char** argv) {
    if (argc <= 1) return std::nullopt;
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
        output::showAsIs(kUsage);
        return 0;
    }
    if (argc == 2 && arg == "--version") {
        output::showAsIs("rollbook " ROLLBOOK_VERSION "\n");
        return 0;
    }
    platform::writeStandardError("rollbook: unknown argument '" + std::string(arg) +
                                 "'\nusage: rollbook [-h | --help | --version]\n");
    return 2;
}

int run(int argc, char** argv) {
    if (auto answered = commandLine(argc, argv)) return *answered;
    showBanner();
    int status = 1;
    try {
        status = menuLoop();
    } catch (const console::InputEnded&) {
        // Every operation leaves its files as they were when it is abandoned this way. The
        // dialogue so far goes out first, and the message ends the line it left open.
        output::showAsIs("\n");
        output::out().flush();
        platform::writeStandardError(kInputEnded);
    }
    if (int err = console::in().error(); err != 0) {
        output::out().flush();
        platform::writeStandardError(
            "rollbook: cannot read the standard input: " + platform::errorText(err) + "\n");
        status = 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::exception& e) {
        // Running out of memory, say: every sibling has been removed as its owner unwound, and
        // every file is as it was.
        output::out().flush();
        platform::writeStandardError(std::string("rollbook: ") + e.what() +
                                     "; nothing was changed\n");
        status = 1;
    }
    output::out().flush();
    if (int err = output::outputError(); err != 0) {
        platform::writeStandardError(
            "rollbook: cannot write the standard output: " + platform::errorText(err) + "\n");
        if (status == 0) status = 1;
    }
    return status;
}
