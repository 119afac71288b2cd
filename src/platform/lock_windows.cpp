// The change lock's primitives on Windows: LockFileEx of one byte, the folder of a name read
// with FindFirstFile, and no holder told, as the system names none.
#include "platform/change_lock.hpp"
#include "platform/lock_site.hpp"
#include "platform/sibling_name.hpp"
#include "platform/windows_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace platform {

namespace windows {

OVERLAPPED lockByte(long long offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    return at;
}

bool lockedElsewhere(HANDLE h, long long offset) {
    OVERLAPPED at = lockByte(offset);
    if (!LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    OVERLAPPED again = lockByte(offset);
    UnlockFileEx(h, 0, 1, 0, &again);
    return false;
}

} // namespace windows

namespace lock {

namespace {

// The folder of a name, by its path, and the siblings found there.
class FolderSiblings final : public Siblings {
public:
    std::string folder;
};

DWORD lockFlags(Byte byte) {
    return byte.exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
}

// Gives the runtime a handle as a descriptor of `file`; false, with the handle closed, where it
// cannot take it.
bool adopt(HANDLE h, int runtimeFlags, int& fd, int& err) {
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | runtimeFlags);
    if (fd >= 0) return true;
    err = errno;
    CloseHandle(h);
    return false;
}

} // namespace

class SystemSite final : public Site {
public:
    bool openPlainName(File& file, const std::string& path, int& err) override {
        file.close();
        HANDLE h = windows::openShared(path.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE) {
            err = windows::lastErrno();
            return false;
        }
        return adopt(h, 0, file.fd_, err);
    }

    Try tryLock(File& file, Byte byte, int& err) override {
        OVERLAPPED at = windows::lockByte(byte.offset);
        if (LockFileEx(windows::handleOf(file.fd_), lockFlags(byte) | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       1, 0, &at))
            return Try::taken;
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Try::held;
        err = windows::errnoOf(error);
        return Try::failed;
    }

    bool waitLock(File& file, Byte byte, int& err) override {
        OVERLAPPED at = windows::lockByte(byte.offset);
        if (LockFileEx(windows::handleOf(file.fd_), lockFlags(byte), 0, 1, 0, &at)) return true;
        err = windows::lastErrno();
        return false;
    }

    std::string holder(File& /*file*/, Byte /*byte*/) override {
        return {}; // Windows names no process that holds a byte's lock
    }

    bool lockedElsewhere(File& file, Byte byte) override {
        if (!byte.exclusive)
            return windows::lockedElsewhere(windows::handleOf(file.fd_), byte.offset);
        // Any lock of another handle keeps an exclusive one out.
        OVERLAPPED at = windows::lockByte(byte.offset);
        HANDLE h = windows::handleOf(file.fd_);
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return true;
        OVERLAPPED again = windows::lockByte(byte.offset);
        UnlockFileEx(h, 0, 1, 0, &again);
        return false;
    }

    bool nameGives(const char* path, FileId& id, int& err) override {
        windows::Followed way;
        if (int refused = windows::followLinks(path, way); refused != 0) {
            err = refused;
            return false;
        }
        HANDLE named = windows::openShared(way.resolved.c_str(), 0, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT);
        if (named == INVALID_HANDLE_VALUE) {
            err = windows::lastErrno();
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool read = GetFileInformationByHandle(named, &info) != 0;
        if (read)
            id = windows::idOf(info);
        else
            err = windows::lastErrno();
        CloseHandle(named);
        return read;
    }

    std::unique_ptr<Siblings> listSiblings(const char* path, int& err) override {
        auto found = std::make_unique<FolderSiblings>();
        // Where the name leads by the rule of trusted links: a replacement through a link makes
        // its sibling in the folder of the file the link points at.
        windows::Followed way;
        if (int refused = windows::followLinks(path, way); refused != 0) {
            err = refused;
            return nullptr;
        }
        const std::string whole = way.resolved;
        const auto slash = whole.find_last_of("\\/");
        found->folder = slash == std::string::npos ? std::string() : whole.substr(0, slash);
        const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
        WIN32_FIND_DATAA entry{};
        std::string pattern;
        pattern.append(whole).append(sibling::kMark).append("*");
        HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) return found; // none at all
            err = windows::errnoOf(error);
            return nullptr;
        }
        do {
            if (sibling::isSiblingOf(entry.cFileName, name))
                found->names.emplace_back(entry.cFileName);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
        // The search that ended must not become the reason of a later failure that sets none.
        SetLastError(ERROR_SUCCESS);
        return found;
    }

    bool openSibling(Siblings& in, const std::string& name, File& file) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        file.close();
        const std::string path = windows::inFolder(folder.folder, name);
        HANDLE h = windows::openShared(path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) {
            file.err_ = windows::lastErrno();
            return false;
        }
        return adopt(h, _O_RDONLY, file.fd_, file.err_);
    }

    int removeSibling(Siblings& in, const std::string& name) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        const std::string path = windows::inFolder(folder.folder, name);
        // The name goes at once where the system can (POSIX semantics, Windows 10 1709 on):
        // a plain delete of a name whose file is held open elsewhere (another name of the locked
        // file) would leave the name until every handle of the file is closed.
        HANDLE h =
            windows::openShared(path.c_str(), DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        if (h != INVALID_HANDLE_VALUE) {
            constexpr int kFileDispositionInfoEx = 21; // FILE_INFO_BY_HANDLE_CLASS
            FILE_DISPOSITION_INFO_EX gone{};
            gone.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
            const bool done = SetFileInformationByHandle(
                                  h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
                                  &gone, sizeof gone) != 0;
            CloseHandle(h);
            if (done) return 0;
        }
        return DeleteFileA(path.c_str()) ? 0 : windows::lastErrno();
    }

    void pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }

    long long nowMs() override { return static_cast<long long>(GetTickCount64()); }
};

Site& systemSite() {
    static SystemSite site;
    return site;
}

} // namespace lock

} // namespace platform
