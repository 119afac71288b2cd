// Symbolic links and junctions on Windows: the walk of a name by the rule of trusted links, the
// owner of a link named for the user, and the final path that shows a link Windows cannot see.
#include "platform/printable.hpp"
#include "platform/windows_files.hpp"

#include <aclapi.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sddl.h>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace platform {
namespace windows {
namespace {

thread_local std::string gUntrustedLink;

std::wstring wideOf(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Two paths that name one place on a file system that ignores case, as NTFS does.
bool samePath(const std::string& a, const std::string& b) {
    const std::wstring wa = wideOf(a);
    const std::wstring wb = wideOf(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool startsWithPath(const std::string& path, const std::string& prefix) {
    return path.size() >= prefix.size() && samePath(path.substr(0, prefix.size()), prefix);
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// A path that a call of the system writes into `room`, giving its length (or the room it needs,
// where that is more): the room grown until the path fits; empty where the call fails.
template <typename Write> std::string grownPath(Write write) {
    std::string room(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = write(room);
        if (n == 0) return {};
        if (n < room.size()) {
            room.resize(n);
            return room;
        }
        room.assign(n + 1, '\0');
    }
    return {};
}

// The full path of a name, as the system makes it before an open (`..` taken away by its
// text); empty where it cannot.
std::string fullPathOf(const std::string& path) {
    return grownPath([&](std::string& room) {
        return GetFullPathNameA(path.c_str(), static_cast<DWORD>(room.size()), room.data(),
                                nullptr);
    });
}

// How much of a full path is its root: "C:\" or "\\server\share\".
std::size_t rootLength(const std::string& full) {
    if (full.size() >= 3 && full[1] == ':' && isSeparator(full[2])) return 3;
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1])) {
        std::size_t server = full.find('\\', 2);
        if (server == std::string::npos) return full.size();
        std::size_t share = full.find('\\', server + 1);
        return share == std::string::npos ? full.size() : share + 1;
    }
    return full.size() >= 2 && full[1] == ':' ? 2 : 0;
}

// The folder that holds the name at a full path (its root, for a name there).
std::string folderOf(const std::string& full) {
    const std::size_t root = rootLength(full);
    const std::size_t slash = full.rfind('\\');
    if (slash == std::string::npos || slash < root) return full.substr(0, root);
    return full.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && isSeparator(folder.back())) return folder + name;
    return folder + "\\" + name;
}

// The working folder, as full paths of names in it begin ("" where it cannot be read).
std::string workingFolder() {
    return fullPathOf(".");
}

// A full path as the user is shown it: below the working folder as a name there, as the user
// would have typed it.
std::string shown(const std::string& full) {
    const std::string here = workingFolder();
    if (!here.empty()) {
        const std::string prefix = joined(here, "");
        if (full.size() > prefix.size() && startsWithPath(full, prefix))
            return printable(full.substr(prefix.size()));
    }
    return printable(full);
}

// A final path as the user is shown it: with no "\\?\" before it.
std::string shownFinal(const std::string& final) {
    if (final.starts_with("\\\\?\\UNC\\")) return printable("\\\\" + final.substr(8));
    if (final.starts_with("\\\\?\\")) return shown(final.substr(4));
    return shown(final);
}

// The path by which the system names an open file or folder, all links resolved; empty where
// it cannot tell (some network file systems).
std::string finalPathOf(HANDLE h) {
    return grownPath([&](std::string& room) {
        return GetFinalPathNameByHandleA(h, room.data(), static_cast<DWORD>(room.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name itself, a link or junction not followed, opened to look at it: its attributes, and
// its owner where the system lets this user read it.
HANDLE openName(const std::string& path) {
    constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                           OPEN_EXISTING, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        kFlags, nullptr);
    return h;
}

// The owner of an open file, as the bytes of its SID; empty where it cannot be read.
std::vector<unsigned char> ownerOf(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<unsigned char> sid;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) == ERROR_SUCCESS &&
        owner != nullptr && IsValidSid(owner)) {
        const auto* bytes = static_cast<const unsigned char*>(owner);
        sid.assign(bytes, bytes + GetLengthSid(owner));
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    return sid;
}

// The user the process runs as, as the bytes of its SID.
std::vector<unsigned char> userSid() {
    HANDLE token = nullptr;
    std::vector<unsigned char> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        TOKEN_USER user{};
        std::memcpy(&user, info.data(), sizeof user);
        const auto* bytes = static_cast<const unsigned char*>(user.User.Sid);
        sid.assign(bytes, bytes + GetLengthSid(user.User.Sid));
    }
    CloseHandle(token);
    return sid;
}

PSID sidOf(std::vector<unsigned char>& bytes) {
    return bytes.empty() ? nullptr : static_cast<PSID>(bytes.data());
}

// The account a SID names, as "DOMAIN\name", or the SID itself where it names none known here.
std::string accountName(PSID sid) {
    std::array<char, 256> name{};
    std::array<char, 256> domain{};
    auto nameSize = static_cast<DWORD>(name.size());
    auto domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use{};
    if (LookupAccountSidA(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) {
        std::string account = domain.data();
        if (!account.empty()) account += '\\';
        return printable(account + name.data());
    }
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an owner that cannot be named";
    std::string shownSid = printable(text);
    LocalFree(text);
    return shownSid;
}

// Whether the link open as h, at the full path `link`, may be followed: it belongs to this
// user, to the administrators, to SYSTEM, or to the owner of the folder that holds it, who
// could replace it anyway. 0, or kUntrustedLink with the text that says whose it is.
int checkOwner(HANDLE h, const std::string& link, bool junction) {
    std::vector<unsigned char> owner = ownerOf(h);
    const std::string what = (junction ? "the junction " : "the symbolic link ") + shown(link);
    if (owner.empty()) {
        gUntrustedLink = what + " has an owner that cannot be read, so it is not followed";
        return kUntrustedLink;
    }
    PSID sid = sidOf(owner);
    std::vector<unsigned char> me = userSid();
    if ((!me.empty() && EqualSid(sid, sidOf(me))) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid))
        return 0;
    HANDLE folder = openName(folderOf(link));
    if (folder != INVALID_HANDLE_VALUE) {
        std::vector<unsigned char> folderOwner = ownerOf(folder);
        CloseHandle(folder);
        if (!folderOwner.empty() && EqualSid(sid, sidOf(folderOwner))) return 0;
    }
    gUntrustedLink = what + " belongs to " + accountName(sid) +
                     ", who is neither you, the administrators, SYSTEM nor the owner of its "
                     "folder, so it is not followed";
    return kUntrustedLink;
}

// The reparse tag of an open file; 0 where it is no reparse point.
DWORD reparseTag(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
}

// What the link open as h, at the full path `link`, points at, as a path: its substitute name
// made a Win32 path, relative ones to the link's folder. Empty, with the reason in err, where
// it cannot be read.
std::string linkTarget(HANDLE h, const std::string& link, int& err) {
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr)) {
        err = lastErrno();
        return {};
    }
    // REPARSE_DATA_BUFFER: the tag, two sizes, then the substitute name's offset and size, the
    // print name's offset and size, a symbolic link's flags, and the names.
    DWORD tag = 0;
    std::array<WORD, 4> names{};
    std::memcpy(&tag, data.data(), sizeof tag);
    std::memcpy(names.data(), data.data() + 8, sizeof names);
    const bool symbolic = tag == IO_REPARSE_TAG_SYMLINK;
    ULONG flags = 0;
    if (symbolic) std::memcpy(&flags, data.data() + 16, sizeof flags);
    const std::size_t start = 8 + sizeof names + (symbolic ? sizeof flags : 0);
    const std::size_t from = start + names[0];
    if (got < from + names[1] || names[1] == 0) {
        err = EIO;
        return {};
    }
    std::wstring substitute(names[1] / sizeof(wchar_t), L'\0');
    std::memcpy(substitute.data(), data.data() + from, substitute.size() * sizeof(wchar_t));
    constexpr ULONG kRelative = 1; // SYMLINK_FLAG_RELATIVE
    const bool relative = symbolic && (flags & kRelative) != 0;
    if (!relative && substitute.starts_with(L"\\??\\UNC\\"))
        substitute = L"\\\\" + substitute.substr(8);
    else if (!relative && substitute.starts_with(L"\\??\\"))
        substitute = substitute.size() > 5 && substitute[5] == L':'
                         ? substitute.substr(4)
                         : L"\\\\?\\" + substitute.substr(4);
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, substitute.data(),
                            static_cast<int>(substitute.size()), nullptr, 0, nullptr, nullptr);
    std::string target(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    BOOL lossy = FALSE;
    if (n <= 0 ||
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, substitute.data(),
                            static_cast<int>(substitute.size()), target.data(), n, nullptr,
                            &lossy) != n ||
        lossy) {
        err = ENOENT; // a name that the program's code page cannot give
        return {};
    }
    return relative ? joined(folderOf(link), target) : target;
}

// Whether the final path of a name, whose folder's final path is `folder`, is the one that its
// folder and name give: the name as given, or as the folder lists it (a long name for a short
// one).
bool namedInFolder(const std::string& final, const std::string& folder, const std::string& name,
                   const std::string& path) {
    if (samePath(final, joined(folder, name))) return true;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return samePath(final, joined(folder, found.cFileName));
}

// Refuses a name that led elsewhere than its folder and name give (`link`, as shown).
int hiddenLink(const std::string& link, const std::string& final) {
    gUntrustedLink = link + " leads to " + shownFinal(final) +
                     " through a link that Windows does not show as one (such as a Unix "
                     "symbolic link under Wine), whose owner it cannot tell, so it is not "
                     "followed";
    return kUntrustedLink;
}

// Where a walk is: the full path, how much of it is checked, and the final path of that part.
struct Walk {
    std::string full;
    std::size_t checked = 0;
    std::string final;
};

// The final path of the folder or file at path; empty where it cannot be told.
std::string finalPathAt(const std::string& path) {
    HANDLE h = openName(path);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string final = finalPathOf(h);
    CloseHandle(h);
    return final;
}

// Sets the walk on where the link open as h, at `path` (the walk's path up to `end`), leads,
// where its owner may be trusted: 0, or the reason.
int stepThrough(HANDLE h, bool junction, const std::string& path, std::size_t end, Walk& walk) {
    int err = checkOwner(h, path, junction);
    const std::string target = err == 0 ? linkTarget(h, path, err) : std::string();
    if (err != 0) return err;
    const std::string next = fullPathOf(target + walk.full.substr(end));
    if (next.empty()) return lastErrno();
    // What was checked before the link stays so where the link leads below it.
    const std::string folder = joined(folderOf(path), "");
    walk.checked = startsWithPath(next, folder) ? folder.size() : rootLength(next);
    walk.full = next;
    return 0;
}

// Walks on from the checked part, one name at a time, to the end (or to a name no file has):
// 0 with `way` filled, or, at a trusted link, 0 with the walk set on where it leads and
// `followed` true; else the reason.
int walkOn(Walk& walk, bool lastToo, Followed& way, bool& followed) {
    followed = false;
    walk.final = finalPathAt(walk.full.substr(0, walk.checked));
    for (std::size_t at = walk.full.find_first_not_of("\\/", walk.checked); at != std::string::npos;
         at = walk.full.find_first_not_of("\\/", at)) {
        const std::size_t end = std::min(walk.full.find('\\', at), walk.full.size());
        const bool last = end == walk.full.size();
        if (last && !lastToo) break;
        const std::string path = walk.full.substr(0, end);
        const std::string name = walk.full.substr(at, end - at);
        HANDLE h = openName(path);
        if (h == INVALID_HANDLE_VALUE) {
            const int err = lastErrno();
            way.exists = false;
            way.finalPath = last && !walk.final.empty() ? joined(walk.final, name) : "";
            return err == ENOENT ? 0 : err;
        }
        const DWORD tag = reparseTag(h);
        if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) {
            const int err = stepThrough(h, tag == IO_REPARSE_TAG_MOUNT_POINT, path, end, walk);
            CloseHandle(h);
            way.linked = way.linked || last;
            followed = err == 0;
            return err;
        }
        const std::string final = finalPathOf(h);
        CloseHandle(h);
        if (!walk.final.empty() && !final.empty() && !namedInFolder(final, walk.final, name, path))
            return hiddenLink(shown(path), final);
        walk.final = final;
        at = end;
    }
    way.exists = true;
    way.finalPath = walk.final;
    return 0;
}

} // namespace

int followLinks(const std::string& path, Followed& way, bool lastToo) {
    way = Followed{};
    std::string full = fullPathOf(path);
    if (full.empty()) return lastErrno();
    // A device's name (\\.\) or one the system takes as it is (\\?\) is opened as given.
    if (full.starts_with("\\\\.\\") || full.starts_with("\\\\?\\")) {
        way.resolved = path;
        way.exists = true;
        return 0;
    }
    // Separators at the end are walked past and kept, for the open to take as it takes them.
    std::string trail;
    while (full.size() > rootLength(full) && isSeparator(full.back())) {
        trail += full.back();
        full.pop_back();
    }
    Walk walk{full, rootLength(full), {}};
    // A name below the working folder is walked from there, as the folder the user is in.
    const bool relative =
        !path.empty() && !isSeparator(path[0]) && !(path.size() >= 2 && path[1] == ':');
    const std::string here = workingFolder();
    if (relative && !here.empty() && startsWithPath(full, joined(here, "")))
        walk.checked = here.size();
    for (int hop = 0; hop <= 40; ++hop) {
        bool followed = false;
        if (int err = walkOn(walk, lastToo, way, followed); err != 0) return err;
        if (!followed) {
            way.resolved = walk.full + trail;
            return 0;
        }
    }
    return ELOOP;
}

bool isLink(HANDLE h) {
    const DWORD tag = reparseTag(h);
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

bool isOtherReparsePoint(HANDLE h) {
    const DWORD tag = reparseTag(h);
    return tag != 0 && tag != IO_REPARSE_TAG_SYMLINK && tag != IO_REPARSE_TAG_MOUNT_POINT;
}

int reachedAsWalked(HANDLE h, const std::string& shownName, const Followed& way) {
    if (way.finalPath.empty()) return 0;
    const std::string final = finalPathOf(h);
    if (final.empty() || samePath(final, way.finalPath)) return 0;
    return hiddenLink(printable(shownName), final);
}

} // namespace windows

std::string untrustedLinkText() {
    return windows::gUntrustedLink;
}

} // namespace platform
