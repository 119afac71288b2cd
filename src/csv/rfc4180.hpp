// CSV text as RFC 4180 has it: the reader of rows, and the quoting of a field for a writer.
// The reader takes what spreadsheets and shells write: fields split at a separator (a comma,
// or the semicolon or tab that spreadsheets write in many locales, given or chosen by the
// header), rows at line ends (CR LF or LF), quoted fields with "" for a quote and line ends
// inside; a byte-order mark decides the encoding (UTF-8, or UTF-16 of either order), and
// where there is none, the one named is read: UTF-8, UTF-16, or a single-byte code page, all
// read as UTF-8. The file is read through a buffer, one row at a time, and no row keeps more
// than kMostFields fields of at most kLongestField bytes, so memory stays the same whatever
// the file holds.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/encoding.hpp"
#include "platform/file.hpp"

namespace csv {

// The separators that a header may choose, in the order they are tried.
inline constexpr std::array<char, 3> kSeparators = {',', ';', '\t'};
// A separator that the header chooses, from kSeparators.
inline constexpr char kChosenByHeader = 0;

struct ReaderOptions {
    // The CSV's own encoding where it has no byte-order mark: each byte of a code page is read
    // as the character it is there.
    CsvEncoding encoding{};
    // The separator of the fields; with kChosenByHeader, the first of kSeparators at which the
    // first row that names `headerKey` splits into a field of that name (in any case, with
    // blanks around). Each row before it is split at commas and tried in its turn.
    char separator = ',';
    std::string_view headerKey{};
    // With inPlace false, every row is taken a byte at a time: the fuzz target reads each
    // input both ways and requires the same rows.
    bool inPlace = true;
};

class CsvReader {
public:
    explicit CsvReader(platform::File& file, const ReaderOptions& options = {});

    // The next row's fields, and the line that the row begins on; false at the end of the
    // file or on a read error (see failed()). A field longer than kLongestField is cut there,
    // and fields past kMostFields are passed over, each marked for the row. The fields are
    // views, valid until the next call: of the buffer itself for a row that lies whole in it
    // and holds no quote, as most rows do, else of strings that the reader reuses from row to
    // row, so that a file of rows of one width allocates nothing after its first row.
    bool next(std::vector<std::string_view>& fields, long& line);
    bool failed() const { return failed_; }
    int error() const { return file_.error(); }
    // Whether the last row had a quote that was never closed.
    bool unclosedQuote() const { return unclosed_; }
    // Whether a field of the last row was longer than any field rollbook stores.
    bool tooLong() const { return tooLong_; }
    // Whether the last row had more fields than any row of records needs.
    bool tooMany() const { return tooMany_; }
    // What of the last row is no text in the file's encoding.
    enum class Undecoded {
        none,
        codePageByte,  // a byte that the code page leaves undefined
        loneSurrogate, // a UTF-16 surrogate without its other half
        cutAtEnd,      // the file ends in the middle of a UTF-16 character
    };
    Undecoded undecoded() const { return undecoded_; }

    // The byte-order mark the file began with, once the first row is read.
    enum class Mark {
        none,
        utf8,
        utf16le,
        utf16be,
        utf8AsText, // "\u00EF\u00BB\u00BF" in UTF-8: a UTF-8 mark that a program read as cp1252
    };
    Mark mark() const { return mark_; }
    // The separator of the rows so far: the one given or chosen, kChosenByHeader while none is.
    char separator() const { return separator_; }

    static constexpr std::size_t kLongestField = 256;
    static constexpr std::size_t kMostFields = 1024;

private:
    // The next byte, -1 at the end; taken or only looked at. The buffer is refilled out of line.
    int peek() { return pos_ != end_ ? static_cast<unsigned char>(buf_[pos_]) : refill(); }
    int get() {
        const int c = peek();
        if (c != -1) ++pos_;
        if (c == '\n') ++line_;
        return c;
    }
    int refill();
    // Passes over the text of a UTF-8 mark read as cp1252 at the start.
    void skipMarkAsText();
    // Reads the file's first bytes, at least so many that a byte-order mark is seen, into the
    // raw buffer; the count, or -1 on an error. Then decides the encoding by them.
    long readStart(std::size_t want);
    std::size_t decideSource(std::size_t n);
    // The mark of a UTF-16 character that the end of the file cut, into `to`; its length.
    std::size_t endCut(char* to);
    void setSeparator(char separator);
    // The first rows, until one chooses the separator.
    void chooseSeparator(std::vector<std::string_view>& fields);
    void checkDecoded(const std::vector<std::string_view>& fields);
    // Reads on into `to`, up to `room` bytes of UTF-8: the file's own bytes where it is UTF-8,
    // else what they are decoded to. The count, 0 at the end, -1 on an error.
    long fill(char* to, std::size_t room);
    // Decodes the raw bytes read into `to`: UTF-16 units, or single bytes of a code page.
    std::size_t decode(const unsigned char* raw, std::size_t n, char* to);
    // The rest of a quoted field, after its opening quote, up to its closing one; false when
    // the file ends first.
    bool readQuoted(std::string& field);
    void keep(std::string& field, int c);
    // Takes the bytes of a plain field up to the next separator, line end or quote (not taken) in
    // runs straight from the buffer, as most of a file is plain fields.
    void takePlain(std::string& field);
    // The next field's string, emptied: one of `fields`, or a spare past kMostFields.
    std::string& startField(std::vector<std::string>& fields);
    // Moves what is left of the buffer to its start and reads on behind it, until the buffer
    // holds a line end or is full, or the file ends; false when nothing more came.
    bool readOn();
    // A row that lies whole in the buffer up to its line end and holds no quote, split at its
    // separators in place; false, with nothing taken, for any other.
    bool takeSimpleRow(std::vector<std::string_view>& fields);
    // Any other row, a byte at a time into strings of its own.
    void takeRow(std::vector<std::string_view>& fields);

    static constexpr std::size_t kSize = std::size_t{64} * 1024;
    platform::File& file_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    long line_ = 1;
    bool inPlace_ = true;
    bool started_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool unclosed_ = false;
    bool tooLong_ = false;
    bool tooMany_ = false;
    Undecoded undecoded_ = Undecoded::none;
    Mark mark_ = Mark::none;
    char separator_ = ',';
    std::string_view headerKey_;
    std::array<bool, 256> endsRun_{}; // the bytes that end a plain field's run
    unsigned moves_ = 0;              // how often the buffer's bytes were moved to its start
    enum class Source { undecided, plain, utf16le, utf16be, codePage };
    Source source_ = Source::undecided;
    CsvEncoding text_{};
    std::unique_ptr<unsigned char[]> raw_; // what was read, before decoding
    int oddByte_ = -1;                     // the first byte of a UTF-16 unit cut by a read
    unsigned highSurrogate_ = 0;           // the first unit of a pair cut by a read
    std::size_t count_ = 0;                // fields of the row so far
    std::string spare_;              // where a field past kMostFields is read, to be passed over
    std::vector<std::string> owned_; // the fields of a row that is taken a byte at a time
};

// Whether a field, without the blanks around it and in any case, names the column `name`, as a
// header names its columns.
bool namesColumn(std::string_view field, std::string_view name);

// Appends a field to a CSV line, quoted where RFC 4180 wants it: when it holds the separator,
// a quote, a line end, or blanks at either end.
void appendField(std::string& line, std::string_view field, char separator = ',');

// The bytes that a reader makes of what is no text in a file's encoding: never a byte of
// UTF-8, so that the rows' checks refuse it.
inline constexpr char kUndefinedByte = static_cast<char>(0xFF);
inline constexpr char kCutAtEndByte = static_cast<char>(0xFE);

} // namespace csv
