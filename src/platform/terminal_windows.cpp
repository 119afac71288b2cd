// The Windows console's single-keystroke read: _getch, which neither echoes nor waits for Enter
// and leaves the console's modes as they were. Used only when the standard input is a console.
#include "platform/terminal.hpp"

#include <conio.h>
#include <io.h>
#include <windows.h>

namespace platform {
namespace {

class ConsoleKeyboard final : public Keyboard {
public:
    int readKey() override { return _getch() & 0xFF; }
};

bool standardInputIsConsole() {
    DWORD mode = 0;
    return _isatty(0) && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

} // namespace

std::unique_ptr<Keyboard> Keyboard::open() {
    if (!standardInputIsConsole()) return nullptr;
    return std::make_unique<ConsoleKeyboard>();
}

} // namespace platform
