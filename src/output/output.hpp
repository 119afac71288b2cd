// The program's one output stream: texts shown as is or as a line, and the numbers of the
// reports in their fixed notations. Output is gathered in a buffer and handed on when the buffer
// is full and before every wait for input, so prompts always show before the program waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace output {

class Output {
public:
    using Sink = std::function<void(const char*, std::size_t)>;

    explicit Output(Sink sink) : sink_(std::move(sink)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { flush(); }

    void text(std::string_view s);
    // A text followed by one newline.
    void line(std::string_view s) {
        text(s);
        text("\n");
    }
    // A signed decimal integer, as "%d" shows it.
    void integer(std::int32_t value);
    // Fixed notation with six decimals in a field at least two wide, as "%2f" shows it.
    void fixed6(double value);
    // Hands everything gathered so far to the sink.
    void flush();
    // Shows a text as text() does; a long one goes to the sink as it stands, after what was
    // gathered, without passing through the buffer.
    void bulk(std::string_view s);

    // For texts built in place: room for at least n (at most the buffer's size) bytes at the
    // end of the buffer, to be filled and then handed back by commit() with the end reached.
    char* claim(std::size_t n) {
        ensureSpace(n);
        return buf_ + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_); }

private:
    void ensureSpace(std::size_t n) {
        if (kSize - used_ < n) flush();
    }
    static constexpr std::size_t kSize = std::size_t{64} * 1024;
    Sink sink_;
    char buf_[kSize];
    std::size_t used_ = 0;
};

// The standard output.
Output& out();

// Shows a text exactly as it stands.
inline void showAsIs(std::string_view s) {
    out().text(s);
}
// Shows a text followed by one newline.
inline void showLine(std::string_view s) {
    out().line(s);
}

// The texts of a file's failure and of a wait, said alike by both programs: rollbook shows them
// at its prompt (the show* below), rollbook-csv tells them on its standard error.
// "cannot <action> <file>: <the system's reason>"
std::string fileFailureText(std::string_view action, std::string_view file, int err);
// "<what>, but the folder of <file> could not be synced (<the reason>): it may not survive a
// power cut"
std::string notDurableText(std::string_view what, std::string_view file, int err);
// "another session is changing <file>", with " (<holder>)" where the holder is known.
std::string waitingText(std::string_view file, std::string_view holder);

// Tells the user that a file could not be used: "\n" and its fileFailureText, followed by
// `consequence` when it is not empty.
void showFileFailure(std::string_view action, std::string_view file, int err,
                     std::string_view consequence = {});

// Tells the user that a change of `file` is made but that its folder could not be synced: "\n"
// and its notDurableText.
void showNotDurable(std::string_view what, std::string_view file, int err);

// Tells the user, before the program waits, that another session is changing `file`: "\n", its
// waitingText and how to give up.
void showWaiting(std::string_view file, std::string_view holder);

// The reason the standard output could not take the program's output, or 0 while it could.
// After a failure nothing more is written there.
int outputError();

} // namespace output
