// The atomic replacement on Windows: a sibling made and locked beside the target, written,
// committed and renamed over the target with POSIX semantics where the file system has them,
// else by MoveFileEx with replace-existing, tried again while another program holds the target;
// and the siblings noted for removal when the console ends the process.
#include "platform/file.hpp"
#include "platform/sibling_name.hpp"
#include "platform/windows_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

namespace platform {

using windows::errnoOf;
using windows::handleOf;
using windows::idOf;
using windows::inFolder;
using windows::lastErrno;
using windows::lockedElsewhere;
using windows::openShared;
using windows::readAtOffset;
using windows::siblingName;

// ---- Siblings removed when the console ends the process -----------------------------------

namespace {

constexpr std::size_t kSiblingSlots = 4;
std::array<std::string, kSiblingSlots> gSiblings;
CRITICAL_SECTION gSiblingLock;
bool gSiblingSetUp = false;

// Runs on its own thread when Ctrl-C, Ctrl-Break or closing the console ends the process.
BOOL WINAPI removeSiblings(DWORD /*event*/) {
    EnterCriticalSection(&gSiblingLock);
    for (const auto& path : gSiblings)
        if (!path.empty()) DeleteFileA(path.c_str());
    LeaveCriticalSection(&gSiblingLock);
    return FALSE; // the process then ends as it would have
}

// The facts of the file a name gives, its link or junction itself where it is one (as the rename
// would replace that); false, with the reason in err, where they cannot be read. A read-only
// file is refused as the replace itself would refuse it.
bool inspect(const std::string& path, Replacement::NameFacts& facts, int& err) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        err = lastErrno();
        return err == ENOENT;
    }
    facts.exists = true;
    facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.plain = !facts.folder;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) facts.writeRefusal = EACCES;
    if (facts.folder) return true;
    HANDLE h = openShared(path.c_str(), 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        err = lastErrno();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool read = GetFileInformationByHandle(h, &info) != 0;
    if (!read) err = lastErrno();
    if (read && windows::isLink(h)) facts.plain = false;
    CloseHandle(h);
    if (!read) return false;
    facts.links = info.nNumberOfLinks;
    facts.id = idOf(info);
    return true;
}

// Readies the slots and the console's handler, once, before the first sibling is made.
void setUpSiblings() {
    if (gSiblingSetUp) return;
    InitializeCriticalSection(&gSiblingLock);
    SetConsoleCtrlHandler(removeSiblings, TRUE);
    gSiblingSetUp = true;
}

// Notes a sibling for removal when the console ends the process; the slot, or -1. Called
// within the slots' critical section.
int noteSibling(const std::string& path) {
    int slot = -1;
    for (std::size_t i = 0; i < kSiblingSlots && slot < 0; ++i) {
        if (!gSiblings[i].empty()) continue;
        gSiblings[i] = path;
        slot = static_cast<int>(i);
    }
    return slot;
}

void forgetSibling(int slot) {
    if (slot < 0) return;
    EnterCriticalSection(&gSiblingLock);
    gSiblings[static_cast<std::size_t>(slot)].clear();
    LeaveCriticalSection(&gSiblingLock);
}

std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    if (!out.empty()) out.pop_back(); // the terminating zero
    return out;
}

// Renames with POSIX semantics where the file system has them (NTFS on Windows 10 1809 and
// later): the target is replaced even while readers keep it open, and they go on reading the
// old file. False where that is not to be had, for the plain replace to try.
bool renamePosix(const std::string& from, const std::string& to) {
    constexpr int kFileRenameInfoEx = 22; // FILE_INFO_BY_HANDLE_CLASS
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    HANDLE h = CreateFileA(from.c_str(), DELETE | SYNCHRONIZE, windows::kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring target(MAX_PATH, L'\0');
    std::wstring relative = wide(to);
    DWORD n = GetFullPathNameW(relative.c_str(), static_cast<DWORD>(target.size()), target.data(),
                               nullptr);
    bool done = false;
    if (n > 0 && n < target.size()) {
        target.resize(n);
        // FILE_RENAME_INFO: the flags, the root folder's handle, the name's size and the name.
        struct Header {
            DWORD flags;
            HANDLE root;
            DWORD nameBytes;
        };
        const std::size_t nameOffset = offsetof(FILE_RENAME_INFO, FileName);
        std::vector<unsigned char> info(nameOffset + (target.size() + 1) * sizeof(wchar_t), 0);
        Header header{kReplaceIfExists | kPosixSemantics, nullptr,
                      static_cast<DWORD>(target.size() * sizeof(wchar_t))};
        std::memcpy(info.data(), &header.flags, sizeof header.flags);
        std::memcpy(info.data() + offsetof(FILE_RENAME_INFO, FileNameLength), &header.nameBytes,
                    sizeof header.nameBytes);
        std::memcpy(info.data() + nameOffset, target.c_str(), target.size() * sizeof(wchar_t));
        done =
            SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                       info.data(), static_cast<DWORD>(info.size())) != 0;
    }
    CloseHandle(h);
    return done;
}

// How often, and how long apart, a plain replace is tried again while another program that
// does not share the file for replacing (an editor, a virus scanner) has it open.
constexpr int kReplaceTries = 200;
constexpr DWORD kReplacePauseMs = 50;

} // namespace

// ---- The atomic replace -------------------------------------------------------------------

void Replacement::discard() {
    if (temp_.empty()) return;
    file_.close();
    const std::string path = inFolder(folderPath_, temp_);
    DeleteFileA(path.c_str());
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
}

// Resolves the target once by the rule of trusted links: a link to the user's file is followed
// to the file's own folder, where its sibling is made and renamed over it, so that the link
// stays and every name of the file (the link, and the file's own) gives the new version, as on
// POSIX; a scratch name is replaced itself. Every folder on the way is walked alike. Windows
// keeps no owner and group permission bits to look at.
bool Replacement::resolve(const char* target, Target kind, const FileId* locked, bool /*probe*/) {
    folderPath_.clear();
    name_ = target;
    windows::Followed way;
    err_ = windows::followLinks(target, way, kind == Target::usersFile);
    if (err_ == 0 && kind == Target::usersFile && way.linked && !way.exists) err_ = kLinkToNothing;
    if (err_ != 0) return false;
    if (kind == Target::usersFile && way.linked) {
        const auto slash = way.resolved.find_last_of('\\');
        folderPath_ = way.resolved.substr(0, slash);
        name_ = way.resolved.substr(slash + 1);
    }
    verify_ = locked != nullptr;
    if (verify_) locked_ = *locked;
    NameFacts facts;
    if (!inspect(name_, facts, err_)) return false;
    err_ = refusal(facts, kind, locked);
    return err_ == 0;
}

bool Replacement::stillTheLockedFile() {
    if (!verify_) return true;
    NameFacts facts;
    int err = 0;
    if (inspect(inFolder(folderPath_, name_), facts, err) && facts.exists && facts.id == locked_)
        return true;
    err_ = kNotTheLockedFile;
    return false;
}

void Replacement::removeStaleSiblings() {
    WIN32_FIND_DATAA found{};
    std::string mask;
    mask.append(name_).append(sibling::kMark).append("*");
    const std::string pattern = inFolder(folderPath_, mask);
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!sibling::isSiblingOf(found.cFileName, name_)) continue;
        // One whose lock is held belongs to a change that runs, in this process or another.
        const std::string path = inFolder(folderPath_, found.cFileName);
        HANDLE h = openShared(path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) continue;
        const bool running = lockedElsewhere(h);
        CloseHandle(h);
        if (!running) DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

int Replacement::check(const char* target, Target kind, const FileId* locked) {
    Replacement probe;
    return probe.resolve(target, kind, locked, true) ? 0 : probe.err_;
}

bool Replacement::begin(const char* target, Target kind, const FileAccess& /*owned*/,
                        const FileId* locked) {
    // The new version gets the folder's inherited access rules, as every new file there does.
    discard();
    if (!resolve(target, kind, locked, false)) return false;
    // A user's file's siblings go with its change lock (see change_lock.hpp); a scratch file's,
    // which the data file's lock guards, here.
    if (kind == Target::scratch) removeStaleSiblings();
    setUpSiblings();
    EnterCriticalSection(&gSiblingLock);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = siblingName(name_);
        std::string path = inFolder(folderPath_, name);
        // Read too: a scratch file may be made a copy of it. Shared as every file of the
        // program is: another session looks at its lock, and once renamed it is the data file,
        // which the sessions waiting for it open read and write while it is still open here.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, windows::kShareAll,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err_ = lastErrno();
            if (err_ == EEXIST) continue;
            break;
        }
        // Noted before the console's handler can run, as it waits for this section.
        slot_ = noteSibling(path);
        LeaveCriticalSection(&gSiblingLock);
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        temp_ = name;
        if (fd < 0) {
            err_ = errno;
            CloseHandle(h);
            discard();
            return false;
        }
        file_.fd_ = fd;
        OVERLAPPED at = windows::lockByte();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ||
            !GetFileInformationByHandle(h, &info)) {
            err_ = lastErrno();
            discard();
            return false;
        }
        siblingId_ = idOf(info);
        outcome_ = Outcome::unchanged;
        folderSyncErr_ = 0;
        dirty_ = true;
        return true;
    }
    LeaveCriticalSection(&gSiblingLock);
    return false;
}

namespace {

// Copies length bytes of `from` at offset to the position of `to` (moving it on) through a
// buffer; the position of `from` is left wherever the last read put it. 0, or the reason.
int copyRange(int from, long long offset, int to, long long length) {
    // The source is read at its offsets, never through its position: the threads of a pass may
    // be reading it at the same time.
    std::vector<char> buf(64 * 1024);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<long long>(length, 64 * 1024));
        int err = 0;
        const long got = readAtOffset(from, buf.data(), want, offset, err);
        if (got <= 0) return got < 0 ? err : EIO; // the file is shorter than it was
        if (_write(to, buf.data(), static_cast<unsigned>(got)) != got) return errno;
        offset += got;
        length -= got;
    }
    return 0;
}

} // namespace

void Replacement::startWriteBack() {} // the system writes back as it will

bool Replacement::append(File& from, long long offset, long long length) {
    dirty_ = true;
    err_ = copyRange(from.fd_, offset, file_.fd_, length);
    return err_ == 0;
}

bool Replacement::overwriteScratch(const char* /*target*/, Replacement* /*source*/,
                                   const FileAccess& /*owned*/) {
    return false; // Windows keeps no such owner and mode: the file is replaced
}

bool Replacement::nameIdentity(const char* name, FileId& id, unsigned long& links) {
    NameFacts facts;
    int err = 0;
    if (!inspect(name, facts, err) || !facts.exists) return false;
    id = facts.id;
    links = facts.links;
    return true;
}

bool Replacement::cloneOf(File& /*from*/) {
    return false; // ReFS block cloning is not used: the copy goes as on any file system
}

bool Replacement::copyOf(Replacement& source) {
    dirty_ = true;
    // The size without a seek: the source may be synced on another thread meanwhile.
    struct _stat64 st {};
    if (_fstat64(source.file_.fd_, &st) != 0) {
        err_ = errno;
        return false;
    }
    err_ = copyRange(source.file_.fd_, 0, file_.fd_, st.st_size);
    return err_ == 0;
}

Replacement::Outcome Replacement::settle() {
    NameFacts named;
    int err = 0;
    if (!inspect(inFolder(folderPath_, name_), named, err)) return Outcome::unknown;
    if (named.exists && named.id == siblingId_) return Outcome::done;
    NameFacts sib;
    if (inspect(inFolder(folderPath_, temp_), sib, err) && sib.exists && sib.id == siblingId_)
        return Outcome::unchanged;
    return Outcome::unknown;
}

bool Replacement::commit(Durability durability, File* lockedOriginal) {
    // A user's file's sibling stays open, and so locked, through the rename.
    const bool keepOpen = durability == Durability::synced;
    outcome_ = Outcome::unchanged;
    if (!readyToRename(durability, keepOpen)) return false;
    const std::string from = inFolder(folderPath_, temp_);
    const std::string to = inFolder(folderPath_, name_);
    if (!renamePosix(from, to)) {
        // The plain replace cannot rename over a file that is open, the locked one included:
        // that is let go now, while the sibling's lock tells a session that takes the old
        // file's lock meanwhile that the replacement is under way, so that it waits for it.
        if (lockedOriginal != nullptr) lockedOriginal->close();
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExA(from.c_str(), to.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                break;
            DWORD error = GetLastError();
            bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                        error == ERROR_ACCESS_DENIED;
            if (!busy || attempt + 1 >= kReplaceTries) {
                // The sibling was made in the target's folder and the target is not read-only,
                // so a refusal that lasts is another program holding the target open.
                err_ = busy ? kInUse : errnoOf(error);
                outcome_ = settle();
                if (outcome_ == Outcome::done) break;
                discard();
                return false;
            }
            Sleep(kReplacePauseMs);
        }
    }
    outcome_ = Outcome::done;
    file_.close();
    forgetSibling(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

} // namespace platform
