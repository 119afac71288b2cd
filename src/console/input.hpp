// The one buffered input stream that number entry, word entry and the keystroke fallback read.
// Values typed ahead on one line stay in it and feed the following entries in order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace console {

// Thrown when the input ends inside an entry: nothing more can be asked.
struct InputEnded {};

class InputStream {
public:
    // Fills buf with up to n bytes: the count, 0 at the end of the input, -1 on an error.
    using Reader = std::function<long(char*, std::size_t)>;

    // beforeWait runs before every read that may block, so that prompts are seen first.
    explicit InputStream(Reader reader, std::function<void()> beforeWait = {});

    // The next byte without taking it, or -1 at the end of the input.
    int peek();
    // Takes the next byte, or gives -1 at the end of the input.
    int get();
    // Takes the blanks, tabs, newlines and other white space that come next, and gives the
    // byte after them without taking it (-1 at the end of the input).
    int skipBlanks();
    // Takes everything up to and including the next newline.
    void skipLine();
    // Takes what is left of the current line, if anything: after a refused value.
    void skipRestOfLine() {
        if (!atLineStart_) skipLine();
    }
    // Takes everything up to and including the next newline, and gives it; a line longer than
    // `most` bytes is taken all the same but given as nothing, as any overlong input is dropped.
    std::string takeLine(std::size_t most);
    // Puts text back in front of what is left, to be read again first.
    void putBack(std::string text);
    // True before the first byte is taken and just after a newline was taken.
    bool atLineStart() const { return atLineStart_; }
    // The system's reason when the input ended by a read error rather than its end, else 0.
    int error() const { return error_; }

private:
    bool fill();
    static constexpr std::size_t kSize = std::size_t{64} * 1024;
    Reader reader_;
    std::function<void()> beforeWait_;
    std::string putBack_; // read before the buffer
    std::size_t putBackPos_ = 0;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool atLineStart_ = true;
    int error_ = 0;
};

// The standard input.
InputStream& in();

// Blanks, tabs, newlines and the other white space that separates typed values.
inline bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace console
