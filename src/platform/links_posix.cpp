// Symbolic links on POSIX: the walk of a name one folder at a time by the rule of trusted links,
// the owner of a link or a file named for the user, the rule of another user's file in a folder
// that every user may write, and the folder as a terminal may show it.
#include "platform/posix_files.hpp"
#include "platform/printable.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef __linux__
#include <linux/magic.h> // PROC_SUPER_MAGIC
#include <sys/vfs.h>
#endif

#ifndef O_PATH
#error "the walk of a name needs O_PATH, to hold a link itself and read the very link it checked"
#endif

namespace platform {
namespace posix {

namespace {

thread_local std::string gUntrustedLink;

// As many links as the system itself follows on one path before it gives up with ELOOP.
constexpr int kMostLinks = 40;

} // namespace

std::string ownerName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buf{};
    std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return number;
    return printable(found->pw_name) + " (" + number + ")";
}

namespace {

// Whether what `owner` has in the open folder may be taken as the user's own: it belongs to
// this user, to root, or to the owner of the folder, who could replace it anyway.
bool trustedOwner(int folder, uid_t owner) {
    if (owner == ::geteuid() || owner == 0) return true;
    struct stat st {};
    return ::fstat(folder, &st) == 0 && st.st_uid == owner;
}

// Whether the open folder is the kernel's /proc, whose links (a descriptor's /proc/self/fd/N,
// a pipe's or a socket's among them) are the kernel's own and name no path to walk.
bool kernelsOwnLinks(int folder) {
#ifdef __linux__
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// The walk of one path: the folder reached so far, held open (for lookups only), its path as
// the walk spells it (empty or ending in a slash, with each followed link's text in its
// place), and the names still to walk, the next one last.
class Walk {
public:
    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        if (folder_ >= 0) ::close(folder_);
    }

    // Starts at the root or the working folder, as the path says. 0, or the reason.
    int start(const std::string& path) {
        if (path.empty()) return ENOENT;
        if (!path.starts_with('/')) {
            if (int err = enter(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), ""); err != 0)
                return err;
        }
        return push(path);
    }

    // Walks to the last name and leaves the folder that holds it, and the facts, in `at`.
    int run(LastName last, NamedAt& at);

private:
    // Puts the names of a path (a link's text) before those still to walk; from the root where
    // it is absolute. A path that ends in a slash names a folder, so its last name is ".".
    int push(std::string_view path) {
        if (path.starts_with('/')) {
            if (int err = enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/"); err != 0)
                return err;
        }
        std::vector<std::string> names;
        std::size_t at = 0;
        while (at < path.size()) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            if (end > at) names.emplace_back(path.substr(at, end - at));
            at = end + 1;
        }
        if (path.ends_with('/')) names.emplace_back(".");
        left_.insert(left_.end(), names.rbegin(), names.rend());
        return 0;
    }

    // Makes the open folder `fd` (or its failure) the folder reached, spelled `spelled`.
    int enter(int fd, std::string spelled) {
        if (fd < 0) return errno;
        if (folder_ >= 0) ::close(folder_);
        folder_ = fd;
        spelled_ = std::move(spelled);
        return 0;
    }

    int enterBelow(const std::string& name, int flags) {
        return enter(::openat(folder_, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags),
                     spelled_ + name + "/");
    }

    int step(const std::string& name, LastName last, NamedAt& at, bool& done);
    int follow(int link, const struct stat& st, const std::string& name, bool last, NamedAt& at,
               bool& done);
    void finish(const std::string& name, bool exists, NamedAt& at) {
        at.folder = std::exchange(folder_, -1);
        at.name = name;
        at.exists = exists;
        at.linked = linked_;
        at.spelled = spelled_ + name;
    }

    int folder_ = -1;
    std::string spelled_;
    std::vector<std::string> left_;
    int links_ = 0;
    bool linked_ = false; // the last name was a link, followed
};

// Follows the link held open at `link` (its lstat st), found by `name` in the folder reached:
// its owner checked, and the text of that very link read, whatever the name is by now.
int Walk::follow(int link, const struct stat& st, const std::string& name, bool last, NamedAt& at,
                 bool& done) {
    if (++links_ > kMostLinks) return ELOOP;
    if (!trustedOwner(folder_, st.st_uid)) {
        gUntrustedLink = "the symbolic link " + printable(spelled_ + name) + " belongs to " +
                         ownerName(st.st_uid) +
                         ", who is neither you, root nor the owner of its folder, so it is not "
                         "followed";
        return kUntrustedLink;
    }
    if (kernelsOwnLinks(folder_)) {
        // The kernel follows its own links itself: the last when the file is opened.
        if (!last) return enterBelow(name, 0);
        linked_ = true;
        at.follow = true;
        finish(name, true, at);
        done = true;
        return 0;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n < 0) return errno;
    if (n == 0) return ENOENT;
    if (static_cast<std::size_t>(n) == target.size()) return ENAMETOOLONG;
    linked_ = linked_ || last;
    return push(std::string_view(target.data(), static_cast<std::size_t>(n)));
}

// Walks one name, the next of those left: into a folder, along a link, or, for the last
// name, to its end (`done`).
int Walk::step(const std::string& name, LastName last, NamedAt& at, bool& done) {
    const bool isLast = left_.empty();
    if (name == "..") return enterBelow(name, O_NOFOLLOW);
    if (name == ".") {
        if (isLast) finish(name, true, at); // the path names a folder itself
        done = isLast;
        return 0;
    }
    // A folder on the way is opened as one, which mounts what an automounter keeps there;
    // anything else (a link) is opened itself and looked at.
    if (!isLast) {
        if (int err = enterBelow(name, O_NOFOLLOW); err != ENOTDIR) return err;
    }
    int entry = ::openat(folder_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (entry < 0 || ::fstat(entry, &st) != 0) {
        const int err = errno;
        if (entry >= 0) ::close(entry);
        if (err != ENOENT || !isLast) return err;
        finish(name, false, at);
        done = true;
        return 0;
    }
    int err = 0;
    if (S_ISLNK(st.st_mode) && !(isLast && last == LastName::itself)) {
        err = follow(entry, st, name, isLast, at, done);
    } else if (isLast) {
        finish(name, true, at);
        done = true;
    } else if (S_ISDIR(st.st_mode)) {
        err = enter(std::exchange(entry, -1), spelled_ + name + "/");
    } else {
        err = ENOTDIR;
    }
    if (entry >= 0) ::close(entry);
    return err;
}

int Walk::run(LastName last, NamedAt& at) {
    for (;;) {
        if (left_.empty()) {
            finish(".", true, at); // a path that ends at the root ("/")
            return 0;
        }
        const std::string name = std::move(left_.back());
        left_.pop_back();
        bool done = false;
        if (int err = step(name, last, at, done); err != 0 || done) return err;
    }
}

} // namespace

NamedAt::~NamedAt() {
    if (folder >= 0) ::close(folder);
}

int walkName(const std::string& path, LastName last, NamedAt& at) {
    Walk walk;
    if (int err = walk.start(path); err != 0) return err;
    return walk.run(last, at);
}

int resolveName(const std::string& path, NamedAt& at, LastName last) {
    if (int err = walkName(path, last, at); err != 0) return err;
    const int readable = ::openat(at.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return errno;
    ::close(at.folder);
    at.folder = readable;
    return 0;
}

int othersFileRefusal(int folder, const struct stat& file, const std::string& spelled) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return errno;
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    if (!shared || trustedOwner(folder, file.st_uid)) return 0;
    noteForeignFile(printable(spelled), ownerName(file.st_uid));
    return kForeignFile;
}

} // namespace posix

std::string untrustedLinkText() {
    return posix::gUntrustedLink;
}

std::string currentFolder() {
    std::array<char, PATH_MAX> path{};
    if (::getcwd(path.data(), path.size()) == nullptr) return ".";
    return printable(path.data());
}

} // namespace platform
