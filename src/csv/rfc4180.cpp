// The CSV reader over a buffer, a row at a time, and the quoting of a field for the writer.
#include "csv/rfc4180.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace csv {

CsvReader::CsvReader(platform::File& file, bool inPlace)
    : file_(file), buf_(std::make_unique<char[]>(kSize)), inPlace_(inPlace) {}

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
        const long got = file_.read(buf_.get() + end_, kSize - end_);
        if (got <= 0) {
            failed_ = got < 0;
            ended_ = true;
            break;
        }
        more = true;
        const char* from = buf_.get() + end_;
        end_ += static_cast<std::size_t>(got);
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
    if (std::memchr(from, '"', length) != nullptr) return false;
    // CR LF ends the row at the LF; any other CR is a byte of its field.
    const char* rowEnd = lineEnd;
    if (rowEnd != from && rowEnd[-1] == '\r') --rowEnd;
    fields.clear();
    count_ = 0;
    for (const char* at = from;;) {
        const auto* found =
            static_cast<const char*>(std::memchr(at, ',', static_cast<std::size_t>(rowEnd - at)));
        const char* comma = found == nullptr ? rowEnd : found;
        if (count_ < kMostFields) {
            std::size_t size = static_cast<std::size_t>(comma - at);
            if (size > kLongestField) {
                size = kLongestField;
                tooLong_ = true;
            }
            fields.emplace_back(at, size);
        } else {
            tooMany_ = true;
        }
        ++count_;
        if (comma == rowEnd) break;
        at = comma + 1;
    }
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
