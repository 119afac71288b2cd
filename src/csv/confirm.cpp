// The answer typed key by key, echoed as it is typed, with Backspace, and shown again after a
// stop.
#include "csv/confirm.hpp"

#include <string>

#include "output/output.hpp"
#include "platform/keyboard.hpp"

namespace csv {
namespace {

constexpr std::size_t kLongestAnswer = 16;

bool isYes(std::string answer) {
    for (char& c : answer)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return answer == "y" || answer == "yes";
}

} // namespace

Answer ask(std::string_view question) {
    auto keyboard = platform::Keyboard::open();
    if (!keyboard) return Answer::noConsole;
    output::showAsIs(question);
    output::out().flush();
    std::string typed;
    bool answered = false;
    while (!answered) {
        const int key = keyboard->readKey();
        if (key == platform::Keyboard::kResumed) {
            output::showAsIs(question);
            output::showAsIs(typed);
        } else if (key < 0 || key == 0x04) { // the console gone, or Ctrl-D
            typed.clear();
            answered = true;
        } else if (key == '\n' || key == '\r') {
            answered = true;
        } else if ((key == 0x7f || key == 0x08) && !typed.empty()) {
            typed.pop_back();
            output::showAsIs("\b \b");
        } else if (key >= 0x20 && key < 0x7f && typed.size() < kLongestAnswer) {
            typed += static_cast<char>(key);
            output::showAsIs(std::string_view(&typed.back(), 1));
        }
        output::out().flush();
    }
    output::showAsIs("\n");
    output::out().flush();
    return isYes(typed) ? Answer::yes : Answer::no;
}

} // namespace csv
