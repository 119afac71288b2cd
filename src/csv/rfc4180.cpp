// The CSV reader over a buffer, a row at a time, and the quoting of a field for the writer.
#include "csv/rfc4180.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace csv {

CsvReader::CsvReader(platform::File& file, bool inPlace, Encoding text)
    : file_(file), buf_(std::make_unique<char[]>(kSize)), inPlace_(inPlace), text_(text) {}

namespace {

// The UTF-8 form of a code point, at `to`; its length. A unit that is no character (a lone
// surrogate) becomes a byte that no UTF-8 holds, so that the rows' checks refuse it.
std::size_t putUtf8(std::uint32_t cp, char* to) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        to[0] = static_cast<char>(0xFF);
        return 1;
    }
    std::string out;
    appendUtf8(cp, out);
    std::copy(out.begin(), out.end(), to);
    return out.size();
}

} // namespace

long CsvReader::fill(char* to, std::size_t room) {
    if (source_ == Source::plain) return file_.read(to, room);
    // A decoded byte may take up to three bytes of UTF-8 (a unit of UTF-16 two bytes, a pair
    // four): so many raw bytes are read that their UTF-8 fits.
    constexpr std::size_t kRaw = kSize / 4;
    if (!raw_) raw_ = std::make_unique<unsigned char[]>(kRaw);
    const std::size_t want = std::min(kRaw, room / 3);
    if (want < 2) return file_.read(to, room); // never: the buffer is refilled when half used
    long got = file_.read(raw_.get(), want);
    if (got <= 0) return got;
    std::size_t at = 0;
    if (source_ == Source::undecided) {
        const auto n = static_cast<std::size_t>(got);
        if (n >= 2 && raw_[0] == 0xFF && raw_[1] == 0xFE) {
            source_ = Source::utf16le;
            at = 2;
        } else if (n >= 2 && raw_[0] == 0xFE && raw_[1] == 0xFF) {
            source_ = Source::utf16be;
            at = 2;
        } else if (text_ != Encoding::utf8) {
            source_ = Source::codePage;
        } else {
            source_ = Source::plain;
            std::memcpy(to, raw_.get(), n);
            return got;
        }
    }
    return static_cast<long>(decode(raw_.get() + at, static_cast<std::size_t>(got) - at, to));
}

std::size_t CsvReader::decode(const unsigned char* raw, std::size_t n, char* to) {
    std::size_t out = 0;
    if (source_ == Source::codePage) {
        std::string utf8;
        for (std::size_t i = 0; i < n; ++i) {
            utf8.clear();
            const char byte = static_cast<char>(raw[i]);
            if (!toUtf8(text_, std::string_view(&byte, 1), utf8))
                utf8.assign(1, static_cast<char>(0xFF));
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

// The bytes that end a plain field's run: a comma, a line end, a quote.
constexpr std::array<bool, 256> kEndsRun = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {',', '\n', '\r', '"'})
        ends[c] = true;
    return ends;
}();

// The bytes of a word equal to `byte`, each flagged by its high bit: exact for every byte, as
// no sum carries from one byte into the next.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    const std::uint64_t x = word ^ (0x0101010101010101ULL * byte);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

} // namespace

// A byte-order mark, as spreadsheets write it before UTF-8.
void CsvReader::skipByteOrderMark() {
    if (peek() != 0xEF) return;
    get();
    if (peek() == 0xBB) get();
    if (peek() == 0xBF) get();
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
        while (stop != end && !kEndsRun[static_cast<unsigned char>(*stop)])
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
    end_ -= pos_;
    pos_ = 0;
    bool more = false;
    while (end_ < kSize) {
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
    // The commas and quotes of eight bytes at once, then of the bytes left one at a time.
    const char* at = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; rowEnd - at >= 8; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            if (bytesEqual(word, '"') != 0) return leave();
            for (std::uint64_t commas = bytesEqual(word, ','); commas != 0; commas &= commas - 1)
                endField(at + std::countr_zero(commas) / 8);
        }
    }
    for (; at != rowEnd; ++at) {
        if (*at == '"') return leave();
        if (*at == ',') endField(at);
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
        if (c != '"' && c != ',' && c != '\n' && c != '\r') {
            takePlain(*field); // the run of plain bytes that starts here
            continue;
        }
        get();
        if (c == '"' && field->empty()) {
            if (!readQuoted(*field)) {
                unclosed_ = true;
                break;
            }
        } else if (c == ',') {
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

bool CsvReader::next(std::vector<std::string_view>& fields, long& line) {
    unclosed_ = false;
    tooLong_ = false;
    tooMany_ = false;
    if (!started_) {
        started_ = true;
        skipByteOrderMark();
    }
    if (peek() == -1) {
        fields.clear();
        return false;
    }
    line = line_;
    if (!inPlace_ || !takeSimpleRow(fields)) takeRow(fields);
    return true;
}

void appendField(std::string& line, std::string_view field) {
    const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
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
