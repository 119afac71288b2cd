// Feeds an arbitrary data file to the record pass and to the texts of the three reports: every
// whole record is read, none beyond, each one decodes and encodes back to its own bytes, and
// each report text has its fixed shape.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "menu/reports.hpp"
#include "output/output.hpp"
#include "platform/file.hpp"
#include "store/chunk_pass.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string shown(void (*block)(output::Output&, const store::studentRecord&),
                  const store::studentRecord& rec) {
    std::string text;
    {
        output::Output out([&text](const char* p, std::size_t n) { text.append(p, n); });
        block(out, rec);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/rollbook-fuzz-" + std::to_string(::getpid()) + ".dat";
    {
        platform::File file;
        require(file.open(path.c_str(), platform::File::Mode::readWriteCreate) && file.truncate(0));
        require(file.write(data, size) && file.close());
    }
    platform::File file;
    require(file.open(path.c_str(), platform::File::Mode::read));
    std::size_t count = 0;
    int err = 0;
    const bool read = store::forEachRecord(
        file,
        [&](const unsigned char* bytes) {
            const store::studentRecord rec = store::decode(bytes);
            store::RecordBytes back{};
            store::encode(rec, back.data());
            require(std::equal(back.begin(), back.end(), data + count * store::kRecordSize));
            require(store::nameOf(rec).size() <= store::kNameSize);

            std::string line = shown(menu::showListingLine, rec);
            require(line.starts_with("\nrollno:") && line.ends_with("\n"));
            std::string block = shown(menu::showRecordBlock, rec);
            require(
                block.ends_with("========================================================\n\n"));
            std::string sheet = shown(menu::showMarksheetBlock, rec);
            require(sheet.find("\taverage:") != std::string::npos);
            ++count;
            return true;
        },
        err);
    require(read);
    require(count == size / store::kRecordSize);
    return 0;
}
