// The Windows console's single-keystroke read: _getch, which neither echoes nor waits for Enter
// and leaves the console's modes as they were. It reads the process's console ("CONIN$") itself,
// so the keys come from the console also when the standard input is a pipe or a file; only a
// process with no console at all takes them from the standard input.
#include "platform/keyboard.hpp"

#include <conio.h>
#include <io.h>
#include <windows.h>

namespace platform {
namespace {

class ConsoleKeyboard final : public Keyboard {
public:
    int readKey() override { return _getch() & 0xFF; }
};

bool hasConsole() {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    bool console = GetConsoleMode(in, &mode) != 0;
    CloseHandle(in);
    return console;
}

} // namespace

std::unique_ptr<Keyboard> Keyboard::open() {
    if (!hasConsole()) return nullptr;
    return std::make_unique<ConsoleKeyboard>();
}

} // namespace platform
