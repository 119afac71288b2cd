// The console's single-keystroke read without echo, used by the masked key entry. While a
// Keyboard is open the console shows nothing that is typed; its former modes come back when
// the Keyboard goes, and before the process ends or stops on a signal.
#pragma once

#include <memory>

namespace platform {

class Keyboard {
public:
    // Opens the console for single keystrokes without echo: the standard input when it is a
    // console, else the process's own console; null when the process has none.
    static std::unique_ptr<Keyboard> open();

    // What readKey gives when the console has gone.
    static constexpr int kGone = -1;
    // What readKey gives when the process was stopped during the entry and has been brought
    // back: what the entry showed may be gone from the screen, and is to be shown again.
    static constexpr int kResumed = -2;

    virtual ~Keyboard() = default;
    // The next keystroke as one byte (0..255), kGone or kResumed.
    virtual int readKey() = 0;
};

} // namespace platform
