// The buffered input stream and the standard input's instance.
#include "console/input.hpp"

#include <cerrno>

#include "output/output.hpp"
#include "platform/file.hpp"

namespace console {

InputStream::InputStream(Reader reader, std::function<void()> beforeWait)
    : reader_(std::move(reader)), beforeWait_(std::move(beforeWait)),
      buf_(std::make_unique<char[]>(kSize)) {}

// Reads only once the buffer is used up, so beforeWait_ runs just before a read and not for each
// byte.
bool InputStream::fill() {
    if (pos_ < end_) return true;
    // The end is final: after an end or an error the reader is not called again.
    if (ended_) return false;
    if (beforeWait_) beforeWait_();
    long got = reader_(buf_.get(), kSize);
    if (got <= 0) {
        // An error reading the input ends it as surely as its end does; it is kept, to be told.
        if (got < 0) error_ = errno != 0 ? errno : EIO;
        ended_ = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
}

int InputStream::peek() {
    // The cast keeps byte 0xFF as 255, apart from the -1 that marks the end.
    if (putBackPos_ < putBack_.size()) return static_cast<unsigned char>(putBack_[putBackPos_]);
    if (!fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

int InputStream::get() {
    int c = -1;
    if (putBackPos_ < putBack_.size()) {
        c = static_cast<unsigned char>(putBack_[putBackPos_++]);
    } else {
        if (!fill()) return -1;
        c = static_cast<unsigned char>(buf_[pos_++]);
    }
    // Not reached at the end of the input, which leaves the flag as the last byte taken set it.
    atLineStart_ = c == '\n';
    return c;
}

int InputStream::skipBlanks() {
    int c = peek();
    while (isBlank(c)) {
        get();
        c = peek();
    }
    return c;
}

void InputStream::skipLine() {
    for (;;) {
        int c = get();
        if (c == -1 || c == '\n') return;
    }
}

std::string InputStream::takeLine(std::size_t most) {
    std::string line;
    bool overlong = false;
    for (;;) {
        int c = get();
        if (c == -1) break;
        // The newline counts towards the limit: with most = 4, "abc\n" is given whole, but
        // "abcd\n" comes back empty.
        if (line.size() < most)
            line += static_cast<char>(c);
        else
            overlong = true;
        if (c == '\n') break;
    }
    if (overlong) return {};
    return line;
}

void InputStream::putBack(std::string text) {
    // Text put back earlier and still unread stays behind the new: with "34" left of "12 34",
    // putting back "x " leaves "x 34".
    putBack_ = std::move(text) + putBack_.substr(putBackPos_);
    putBackPos_ = 0;
}

InputStream& in() {
    static InputStream instance(platform::readStandardInput, [] { output::out().flush(); });
    return instance;
}

} // namespace console
