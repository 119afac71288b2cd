// The parts of the file layer that read the same on every platform.
#include "platform/file.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/printable.hpp"
#include "platform/raw_io.hpp"

namespace platform {

namespace {

// The names of the file that a replacement last refused for its other hard links.
thread_local unsigned long gNames = 2;

// The file of the last kForeignFile of this thread, and its owner, as terminals may show them.
thread_local std::string gForeignFile;
thread_local std::string gForeignOwner;

} // namespace

void noteForeignFile(std::string file, std::string owner) {
    gForeignFile = std::move(file);
    gForeignOwner = std::move(owner);
}

std::string printable(std::string_view text) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xf]);
        }
    }
    return out;
}

std::string errorText(int err) {
    switch (err) {
    case kNotRegularFile:
        return "it is not a plain file";
    case kOtherHardLinks:
        return "it has " + std::to_string(gNames) +
               " names (hard links), which replacing it would split: adds still go into it, and "
               "a delete or modify does once its other names are removed, or once this name has "
               "a copy of its own (copy it to a new file and rename that over it)";
    case kInUse:
        return "another program has it open and does not let it be replaced";
    case kNotTheLockedFile:
        return "its name was given to another file while it was being changed";
    case kUntrustedLink:
        return untrustedLinkText();
    case kNameOfChanged:
        return "it is another name of the file being changed, which it must not be written over";
    case kLockHeld:
        return "another session held its lock for all the time there was to wait";
    case kForeignFile:
        return "the file " + gForeignFile + " belongs to " + gForeignOwner +
               ", who is neither you, root nor the owner of its folder, and every user may write "
               "that folder: it is not written, as its owner could read and change all you put "
               "in it; have them or the folder's owner remove it, or keep your files in a "
               "folder of your own";
    case kLinkToNothing:
        return "it is a symbolic link to a file that does not exist, and no file is made "
               "through a link";
    default:
        return std::strerror(err);
    }
}

namespace {

// Writes all n bytes through as many calls as it takes; false, with errno set, on a failure.
bool writeAll(int fd, const char* at, std::size_t n) {
    while (n > 0) {
        long put = raw::write(fd, at, n);
        if (put < 0) return false;
        at += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

bool writeStandardOutput(const char* buf, std::size_t n) {
    return writeAll(1, buf, n);
}

void writeStandardError(std::string_view text) {
    (void)writeAll(2, text.data(), text.size());
}

long File::read(void* buf, std::size_t n) {
    auto* at = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        if (stream_) raw::waitReadable(fd_);
        long got = raw::read(fd_, at + done, n - done);
        if (got < 0) {
            err_ = errno;
            return -1;
        }
        if (got == 0) {
            ended_ = true;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

bool File::write(const void* buf, std::size_t n) {
    if (writeAll(fd_, static_cast<const char*>(buf), n)) return true;
    err_ = errno;
    return false;
}

int Replacement::refusal(const NameFacts& facts, Target kind, const FileId* locked) {
    // A name that no file has gets a new file, unless the caller locked and read one there.
    if (!facts.exists) return locked != nullptr ? kNotTheLockedFile : 0;
    if (facts.folder) return EISDIR;
    // A scratch name is replaced whatever stands there.
    if (kind == Target::scratch) return 0;
    if (locked != nullptr && !(facts.id == *locked)) return kNotTheLockedFile;
    if (!facts.plain) return kNotRegularFile;
    if (facts.links > 1) {
        gNames = facts.links;
        return kOtherHardLinks;
    }
    // Refused as a write in its place would be.
    return facts.writeRefusal;
}

bool Replacement::readyToRename(Durability durability, bool keepOpen) {
    // One sync of the new version: none where sync() made all that was written durable.
    if ((durability == Durability::synced && dirty_ && !file_.sync()) ||
        (!keepOpen && !file_.close())) {
        err_ = file_.error();
        discard();
        return false;
    }
    // The last look before the rename.
    if (stillTheLockedFile()) return true;
    discard();
    return false;
}

bool Replacement::sync() {
    dirty_ = false;
    if (file_.sync()) return true;
    dirty_ = true;
    err_ = file_.error();
    return false;
}

bool Replacement::writeAt(const void* buf, std::size_t n, long long offset) {
    return seek(offset) && write(buf, n);
}

bool Replacement::seek(long long offset) {
    if (file_.seek(offset)) return true;
    err_ = file_.error();
    return false;
}

bool Replacement::truncate(long long size) {
    dirty_ = true;
    if (file_.truncate(size)) return true;
    err_ = file_.error();
    return false;
}

Replacement::~Replacement() {
    discard();
}

bool Replacement::write(const void* buf, std::size_t n) {
    dirty_ = true;
    if (file_.write(buf, n)) return true;
    err_ = file_.error();
    return false;
}

} // namespace platform
