// The change lock's primitives on POSIX: fcntl locks of one byte (open-file-description locks
// where the system has them, chosen in the build: they belong to the open file, so no other
// descriptor's close can drop them; classic record locks elsewhere, as the program never opens
// a second descriptor of a file whose lock it holds), the folder of a name read with readdir,
// and the holder of a lock as /proc/locks tells it on Linux.
#include "platform/change_lock.hpp"
#include "platform/lock_site.hpp"
#include "platform/posix_files.hpp"
#include "platform/printable.hpp"
#include "platform/sibling_name.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Either kind excludes the other, and the record locks that Wine takes for LockFileEx.
constexpr int kLockTry = ROLLBOOK_LOCK_TRY;
constexpr int kLockWait = ROLLBOOK_LOCK_WAIT;
constexpr int kLockTest = ROLLBOOK_LOCK_TEST;

struct flock byteAt(long long offset, short type) {
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(offset);
    byte.l_len = 1;
    return byte;
}

bool busy(int err) {
    return err == EAGAIN || err == EACCES;
}

// Whether one of the "lock:" lines of an open file's fdinfo is a lock of the byte at offset
// ("lock:\t1: OFDLCK ADVISORY  WRITE -1 08:01:1234 4611686018427387904 4611686018427387904"),
// which the system lists there for the open file that holds it.
bool holdsByte(const std::string& fdinfo, long long offset) {
    std::FILE* info = std::fopen(fdinfo.c_str(), "re");
    if (info == nullptr) return false;
    bool holds = false;
    char line[256];
    while (!holds && std::fgets(line, sizeof line, info) != nullptr) {
        char start[32];
        char end[32];
        if (std::strncmp(line, "lock:", 5) != 0 || std::strstr(line, "->") != nullptr ||
            std::sscanf(line, "lock: %*d: %*s %*s %*s %*d %*s %31s %31s", start, end) != 2)
            continue;
        const long long from = std::strtoll(start, nullptr, 10);
        holds = from <= offset &&
                (std::strcmp(end, "EOF") == 0 || std::strtoll(end, nullptr, 10) >= offset);
    }
    (void)std::fclose(info); // read only: nothing to lose
    return holds;
}

// The process that holds a lock of the byte at offset of the file st through an open file of
// its own, as /proc shows it (the open files of the processes this user may look at): 0 where
// none is found, or the system has no /proc. An open file description's lock names no process
// anywhere else.
long lockingProcess(const struct stat& st, long long offset) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return 0;
    long found = 0;
    const long self = static_cast<long>(::getpid());
    while (const dirent* process = found == 0 ? ::readdir(processes) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (fds == nullptr) continue;
        while (const dirent* fd = found == 0 ? ::readdir(fds) : nullptr) {
            struct stat open {};
            if (fd->d_name[0] == '.' || ::stat((base + "/fd/" + fd->d_name).c_str(), &open) != 0 ||
                open.st_dev != st.st_dev || open.st_ino != st.st_ino)
                continue;
            if (holdsByte(base + "/fdinfo/" + fd->d_name, offset)) found = pid;
        }
        ::closedir(fds);
    }
    ::closedir(processes);
    return found;
}

// A process as the user may be told it: its number, its program's name and its user.
std::string processText(long pid) {
    std::string text = "process " + std::to_string(pid);
    const std::string proc = "/proc/" + std::to_string(pid);
    if (std::FILE* comm = std::fopen((proc + "/comm").c_str(), "re")) {
        char name[64] = {};
        if (std::fgets(name, sizeof name, comm) != nullptr) {
            std::string_view shown(name);
            if (shown.ends_with('\n')) shown.remove_suffix(1);
            text += " (" + printable(shown) + ")";
        }
        (void)std::fclose(comm); // read only: nothing to lose
    }
    struct stat st {};
    if (::stat(proc.c_str(), &st) == 0) text += " of " + posix::ownerName(st.st_uid);
    return text;
}

} // namespace

namespace posix {

bool lockByteNow(int fd, long long offset, int& err) {
    struct flock byte = byteAt(offset, F_WRLCK);
    for (;;) {
        if (::fcntl(fd, kLockTry, &byte) == 0) return true;
        if (errno != EINTR) break;
    }
    err = errno;
    return false;
}

bool lockedElsewhere(int fd, long long offset) {
    struct flock probe = byteAt(offset, F_WRLCK);
    return ::fcntl(fd, kLockTest, &probe) == 0 && probe.l_type != F_UNLCK;
}

} // namespace posix

namespace lock {

namespace {

// The folder of a name, held open, and the siblings found there.
class FolderSiblings final : public Siblings {
public:
    posix::NamedAt at;
};

} // namespace

class SystemSite final : public Site {
public:
    bool openPlainName(File& file, const std::string& path, int& err) override {
        file.close();
        posix::NamedAt at;
        if (err = posix::walkName(path, posix::LastName::itself, at); err != 0) return false;
        file.fd_ = posix::openPlain(at.folder, at.name.c_str(), O_RDWR | O_NOFOLLOW, 0, err);
        struct stat st {};
        if (file.fd_ >= 0 && ::fstat(file.fd_, &st) == 0 &&
            (err = posix::othersFileRefusal(at.folder, st, at.name)) != 0)
            file.close();
        return file.fd_ >= 0;
    }

    Try tryLock(File& file, Byte byte, int& err) override {
        struct flock at = byteAt(byte.offset, byte.exclusive ? F_WRLCK : F_RDLCK);
        for (;;) {
            if (::fcntl(file.fd_, kLockTry, &at) == 0) return Try::taken;
            if (errno != EINTR) break;
        }
        if (busy(errno)) return Try::held;
        err = errno;
        return Try::failed;
    }

    bool waitLock(File& file, Byte byte, int& err) override {
        struct flock at = byteAt(byte.offset, byte.exclusive ? F_WRLCK : F_RDLCK);
        while (::fcntl(file.fd_, kLockWait, &at) != 0) {
            if (errno != EINTR) {
                err = errno;
                return false;
            }
        }
        return true;
    }

    std::string holder(File& file, Byte byte) override {
        struct flock probe = byteAt(byte.offset, F_WRLCK);
        if (::fcntl(file.fd_, kLockTest, &probe) != 0 || probe.l_type == F_UNLCK) return {};
        // A classic record lock tells its process; an open file description's lock does not,
        // but /proc/locks lists the process that took it.
        long pid = probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
        struct stat st {};
        if (pid == 0 && ::fstat(file.fd_, &st) == 0) pid = lockingProcess(st, byte.offset);
        return pid > 0 ? processText(pid) : std::string();
    }

    bool lockedElsewhere(File& file, Byte byte) override {
        struct flock probe = byteAt(byte.offset, byte.exclusive ? F_WRLCK : F_RDLCK);
        return ::fcntl(file.fd_, kLockTest, &probe) == 0 && probe.l_type != F_UNLCK;
    }

    bool nameGives(const char* path, FileId& id, int& err) override {
        // A look at a name needs no right to list its folder.
        posix::NamedAt at;
        err = posix::walkName(path, posix::LastName::followed, at);
        if (err != 0) return false;
        struct stat st {};
        if (::fstatat(at.folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
            return false;
        }
        // A name that stays a link is one of the kernel's own (under /proc), which it follows.
        if (S_ISLNK(st.st_mode) && ::fstatat(at.folder, at.name.c_str(), &st, 0) != 0) {
            err = errno;
            return false;
        }
        id = posix::idOf(st);
        return true;
    }

    std::unique_ptr<Siblings> listSiblings(const char* path, int& err) override {
        auto found = std::make_unique<FolderSiblings>();
        err = posix::resolveName(path, found->at);
        if (err != 0) return nullptr;
        const int copy = ::openat(found->at.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (listing == nullptr) {
            err = errno;
            if (copy >= 0) ::close(copy);
            return nullptr;
        }
        while (const dirent* entry = ::readdir(listing))
            if (sibling::isSiblingOf(entry->d_name, found->at.name))
                found->names.emplace_back(entry->d_name);
        ::closedir(listing);
        return found;
    }

    bool openSibling(Siblings& in, const std::string& name, File& file) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        file.close();
        file.fd_ =
            posix::openPlain(folder.at.folder, name.c_str(), O_RDONLY | O_NOFOLLOW, 0, file.err_);
        return file.fd_ >= 0;
    }

    int removeSibling(Siblings& in, const std::string& name) override {
        auto& folder = static_cast<FolderSiblings&>(in);
        return ::unlinkat(folder.at.folder, name.c_str(), 0) == 0 ? 0 : errno;
    }

    void pause(int milliseconds) override {
        struct timespec wait {};
        wait.tv_sec = milliseconds / 1000;
        wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }

    long long nowMs() override {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
};

Site& systemSite() {
    static SystemSite site;
    return site;
}

} // namespace lock

} // namespace platform
