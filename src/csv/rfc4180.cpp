// The CSV reader over a buffer, a row at a time, and the quoting of a field for the writer.
#include "csv/rfc4180.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace csv {

CsvReader::CsvReader(platform::File& file, const ReaderOptions& options)
    : file_(file), buf_(std::make_unique<char[]>(kSize)), inPlace_(options.inPlace),
      headerKey_(options.headerKey), text_(options.encoding) {
    const bool chosen = options.separator == kChosenByHeader && !options.headerKey.empty();
    setSeparator(chosen || options.separator != kChosenByHeader ? options.separator : ',');
}

void CsvReader::setSeparator(char separator) {
    separator_ = separator;
    endsRun_.fill(false);
    for (char c : {separator, '\n', '\r', '"'})
        endsRun_[static_cast<unsigned char>(c)] = true;
}

namespace {

// The UTF-8 form of a code point, at `to`; its length. A unit that is no character (a lone
// surrogate) becomes a byte that no UTF-8 holds, so that the rows' checks refuse it.
std::size_t putUtf8(std::uint32_t cp, char* to) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        to[0] = kUndefinedByte;
        return 1;
    }
    std::string out;
    appendUtf8(cp, out);
    std::copy(out.begin(), out.end(), to);
    return out.size();
}

} // namespace

long CsvReader::readStart(std::size_t want) {
    std::size_t n = 0;
    while (n < 3) {
        const long got = file_.read(raw_.get() + n, want - n);
        if (got < 0) return got;
        if (got == 0) break;
        n += static_cast<std::size_t>(got);
        if (file_.ended()) break; // a terminal's Ctrl-D: not waited for twice
    }
    return static_cast<long>(n);
}

// A byte-order mark decides; without one, the encoding given does. The count of raw bytes
// left to decode, at the end of the raw buffer's first n.
std::size_t CsvReader::decideSource(std::size_t n) {
    const unsigned char* r = raw_.get();
    std::size_t mark = 0;
    if (n >= 2 && r[0] == 0xFF && r[1] == 0xFE) {
        source_ = Source::utf16le;
        mark_ = Mark::utf16le;
        mark = 2;
    } else if (n >= 2 && r[0] == 0xFE && r[1] == 0xFF) {
        source_ = Source::utf16be;
        mark_ = Mark::utf16be;
        mark = 2;
    } else if (n >= 3 && r[0] == 0xEF && r[1] == 0xBB && r[2] == 0xBF) {
        source_ = Source::plain;
        mark_ = Mark::utf8;
        mark = 3;
    } else if (text_.utf16 != CsvEncoding::Utf16::no) {
        source_ = text_.utf16 == CsvEncoding::Utf16::little ? Source::utf16le : Source::utf16be;
    } else {
        source_ = text_.bytes == Encoding::utf8 ? Source::plain : Source::codePage;
    }
    std::memmove(raw_.get(), r + mark, n - mark);
    return n - mark;
}

std::size_t CsvReader::endCut(char* to) {
    if (oddByte_ < 0 && highSurrogate_ == 0) return 0;
    oddByte_ = -1;
    highSurrogate_ = 0;
    to[0] = kCutAtEndByte;
    return 1;
}

long CsvReader::fill(char* to, std::size_t room) {
    if (source_ == Source::plain) return file_.read(to, room);
    // A decoded byte may take up to three bytes of UTF-8 (a unit of UTF-16 two bytes, a pair
    // four): so many raw bytes are read that their UTF-8 fits.
    constexpr std::size_t kRaw = kSize / 4;
    if (!raw_) raw_ = std::make_unique<unsigned char[]>(kRaw);
    const std::size_t want = std::min(kRaw, room / 3); // at least 3: see readOn()
    long got = 0;
    if (source_ == Source::undecided) {
        got = readStart(want);
        if (got <= 0) return got;
        got = static_cast<long>(decideSource(static_cast<std::size_t>(got)));
        if (source_ == Source::plain) {
            std::memcpy(to, raw_.get(), static_cast<std::size_t>(got));
            return got;
        }
    } else {
        got = file_.read(raw_.get(), want);
        if (got < 0) return got;
    }
    std::size_t out = decode(raw_.get(), static_cast<std::size_t>(got), to);
    // What a cut character left is told as such, at the end of the file.
    if (got == 0 || file_.ended()) out += endCut(to + out);
    return static_cast<long>(out);
}

std::size_t CsvReader::decode(const unsigned char* raw, std::size_t n, char* to) {
    std::size_t out = 0;
    if (source_ == Source::codePage) {
        std::string utf8;
        for (std::size_t i = 0; i < n; ++i) {
            utf8.clear();
            const char byte = static_cast<char>(raw[i]);
            if (!toUtf8(text_.bytes, std::string_view(&byte, 1), utf8))
                utf8.assign(1, kUndefinedByte);
            std::copy(utf8.begin(), utf8.end(), to + out);
            out += utf8.size();
        }
        return out;
    }
    const bool little = source_ == Source::utf16le;
    for (std::size_t i = 0; i < n; ++i) {
        if (oddByte_ < 0) {
            oddByte_ = raw[i];
            continue;
        }
        const unsigned first = static_cast<unsigned>(oddByte_);
        const unsigned unit = little ? (raw[i] << 8) | first : (first << 8) | raw[i];
        oddByte_ = -1;
        if (highSurrogate_ != 0) {
            const unsigned high = highSurrogate_;
            highSurrogate_ = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += putUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), to + out);
                continue;
            }
            out += putUtf8(high, to + out); // a high surrogate alone
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            highSurrogate_ = unit;
        else
            out += putUtf8(unit, to + out);
    }
    return out;
}

int CsvReader::refill() {
    if (!readOn()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

namespace {

// The bytes of a word equal to `byte`, each flagged by its high bit: exact for every byte, as
// no sum carries from one byte into the next.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    const std::uint64_t x = word ^ (0x0101010101010101ULL * byte);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

} // namespace

// The text "\u00EF\u00BB\u00BF" that a UTF-8 mark becomes where it is read as cp1252 and
// written again as UTF-8, at the start.
void CsvReader::skipMarkAsText() {
    constexpr std::string_view kMarkAsText = "\xC3\xAF\xC2\xBB\xC2\xBF";
    if (peek() == -1 || end_ - pos_ < kMarkAsText.size()) return;
    if (std::string_view(buf_.get() + pos_, kMarkAsText.size()) != kMarkAsText) return;
    pos_ += kMarkAsText.size();
    mark_ = Mark::utf8AsText;
}

void CsvReader::keep(std::string& field, int c) {
    if (field.size() < kLongestField)
        field += static_cast<char>(c);
    else
        tooLong_ = true;
}

std::string& CsvReader::startField(std::vector<std::string>& fields) {
    std::string* field = &spare_;
    if (count_ >= kMostFields) {
        tooMany_ = true;
    } else {
        if (count_ == fields.size()) fields.emplace_back();
        field = &fields[count_];
    }
    ++count_;
    field->clear();
    return *field;
}

void CsvReader::takePlain(std::string& field) {
    while (peek() != -1) {
        const char* from = buf_.get() + pos_;
        const char* end = buf_.get() + end_;
        const char* stop = from;
        while (stop != end && !endsRun_[static_cast<unsigned char>(*stop)])
            ++stop;
        const auto run = static_cast<std::size_t>(stop - from);
        const std::size_t room = kLongestField - std::min(field.size(), kLongestField);
        field.append(from, std::min(run, room));
        if (run > room) tooLong_ = true;
        pos_ += run;
        if (stop != end) return;
    }
}

bool CsvReader::readQuoted(std::string& field) {
    for (;;) {
        int c = get();
        if (c == -1) return false;
        if (c == '"') {
            if (peek() != '"') return true;
            c = get(); // "" stands for one quote
        }
        keep(field, c);
    }
}

bool CsvReader::readOn() {
    if (ended_) return false;
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    if (pos_ != 0) ++moves_;
    end_ -= pos_;
    pos_ = 0;
    bool more = false;
    // A buffer with less room than this is full: what is decoded needs three bytes for each
    // byte read, and a read of fewer than three could not see a byte-order mark.
    constexpr std::size_t kLeastRoom = 16;
    while (kSize - end_ >= kLeastRoom) {
        const long got = fill(buf_.get() + end_, kSize - end_);
        if (got <= 0) {
            failed_ = got < 0;
            ended_ = true;
            break;
        }
        more = true;
        const char* from = buf_.get() + end_;
        end_ += static_cast<std::size_t>(got);
        // An end met within the read (a terminal's Ctrl-D) is the end: not waited for twice.
        if (file_.ended()) {
            ended_ = true;
            break;
        }
        if (std::memchr(from, '\n', static_cast<std::size_t>(got)) != nullptr) break;
    }
    return more;
}

bool CsvReader::takeSimpleRow(std::vector<std::string_view>& fields) {
    const char* from = buf_.get() + pos_;
    const auto* lineEnd = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
    if (lineEnd == nullptr && readOn()) {
        from = buf_.get() + pos_;
        lineEnd = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
    }
    if (lineEnd == nullptr) return false;
    const auto length = static_cast<std::size_t>(lineEnd - from);
    // CR LF ends the row at the LF; any other CR is a byte of its field.
    const char* rowEnd = lineEnd;
    if (rowEnd != from && rowEnd[-1] == '\r') --rowEnd;
    fields.clear();
    count_ = 0;
    const char* start = from; // of the field under way
    auto endField = [&](const char* end) {
        if (count_ < kMostFields) {
            std::size_t size = static_cast<std::size_t>(end - start);
            if (size > kLongestField) {
                size = kLongestField;
                tooLong_ = true;
            }
            fields.emplace_back(start, size);
        } else {
            tooMany_ = true;
        }
        ++count_;
        start = end + 1;
    };
    // A row with a quote is left whole to takeRow(), which starts it again.
    auto leave = [&] {
        tooLong_ = false;
        tooMany_ = false;
        return false;
    };
    // The separators and quotes of eight bytes at once, then of the bytes left one at a time.
    const char* at = from;
    const char separator = separator_;
    if constexpr (std::endian::native == std::endian::little) {
        for (; rowEnd - at >= 8; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            if (bytesEqual(word, '"') != 0) return leave();
            for (std::uint64_t seps = bytesEqual(word, static_cast<unsigned char>(separator));
                 seps != 0; seps &= seps - 1)
                endField(at + std::countr_zero(seps) / 8);
        }
    }
    for (; at != rowEnd; ++at) {
        if (*at == '"') return leave();
        if (*at == separator) endField(at);
    }
    endField(rowEnd);
    pos_ += length + 1;
    ++line_;
    return true;
}

void CsvReader::takeRow(std::vector<std::string_view>& fields) {
    count_ = 0;
    std::string* field = &startField(owned_);
    for (;;) {
        const int c = peek();
        if (c == -1) break;
        if (c != '"' && c != separator_ && c != '\n' && c != '\r') {
            takePlain(*field); // the run of plain bytes that starts here
            continue;
        }
        get();
        if (c == '"' && field->empty()) {
            if (!readQuoted(*field)) {
                unclosed_ = true;
                break;
            }
        } else if (c == separator_) {
            field = &startField(owned_);
        } else if (c == '\n') {
            break;
        } else if (c != '\r' || peek() != '\n') { // CR LF ends the row at the LF
            keep(*field, c);
        }
    }
    const std::size_t kept = std::min(count_, kMostFields);
    fields.assign(owned_.begin(), owned_.begin() + static_cast<std::ptrdiff_t>(kept));
}

bool namesColumn(std::string_view field, std::string_view name) {
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t'))
        field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
        field.remove_suffix(1);
    return field.size() == name.size() &&
           std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The row is taken once for each separator, from its start, while the buffer holds it: it
// does up to its line end (readOn() reads so far), unless the row is longer than the buffer
// or a quoted field holds a line end past it. A row that names no key is split at commas.
void CsvReader::chooseSeparator(std::vector<std::string_view>& fields) {
    if (std::memchr(buf_.get() + pos_, '\n', end_ - pos_) == nullptr) readOn();
    const std::size_t start = pos_;
    const long startLine = line_;
    const unsigned moves = moves_;
    for (char candidate : kSeparators) {
        pos_ = start;
        line_ = startLine;
        unclosed_ = tooLong_ = tooMany_ = false;
        setSeparator(candidate);
        takeRow(fields);
        const bool named = std::any_of(fields.begin(), fields.end(), [&](std::string_view f) {
            return namesColumn(f, headerKey_);
        });
        if (named) return;
        if (moves_ != moves) break; // the row's start is gone: it stays as it is
    }
    if (separator_ != ',' && moves_ == moves) {
        pos_ = start;
        line_ = startLine;
        unclosed_ = tooLong_ = tooMany_ = false;
        setSeparator(',');
        takeRow(fields);
    }
    setSeparator(kChosenByHeader);
}

void CsvReader::checkDecoded(const std::vector<std::string_view>& fields) {
    undecoded_ = Undecoded::none;
    if (source_ == Source::plain) return;
    for (std::string_view field : fields) {
        if (field.find(kCutAtEndByte) != std::string_view::npos) {
            undecoded_ = Undecoded::cutAtEnd;
            return;
        }
        if (field.find(kUndefinedByte) != std::string_view::npos)
            undecoded_ =
                source_ == Source::codePage ? Undecoded::codePageByte : Undecoded::loneSurrogate;
    }
}

bool CsvReader::next(std::vector<std::string_view>& fields, long& line) {
    unclosed_ = false;
    tooLong_ = false;
    tooMany_ = false;
    if (!started_) {
        started_ = true;
        skipMarkAsText();
    }
    if (peek() == -1) {
        fields.clear();
        undecoded_ = Undecoded::none;
        return false;
    }
    line = line_;
    if (separator_ == kChosenByHeader)
        chooseSeparator(fields);
    else if (!inPlace_ || !takeSimpleRow(fields))
        takeRow(fields);
    checkDecoded(fields);
    return true;
}

void appendField(std::string& line, std::string_view field, char separator) {
    const bool quote = field.find_first_of("\"\r\n") != std::string_view::npos ||
                       field.find(separator) != std::string_view::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

} // namespace csv
