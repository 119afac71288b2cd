// A file layer whose replies may be lost, for the end-to-end tests: preloaded into the program
// under test, it lets chosen calls take their effect and then report a failure, as a network
// folder does when the server's reply never comes, or fail outright. ROLLBOOK_FAULTS names the
// faults, separated by commas:
//   rename-lost       renameat renames, then fails with ECONNABORTED
//   scratch-rename-fails
//                     a rename (renameat, renameat2) onto temp.dat fails with EIO, changing nothing
//   fsync-lost        fsync of a file syncs, then fails with ECONNABORTED
//   truncate-fails    ftruncate fails with ECONNABORTED and cuts nothing
//   fstat-fails       fstat fails with ECONNABORTED once the first fsync has failed
//   folder-sync-eio   fsync of a folder fails with EIO
// and ROLLBOOK_READ_FAILS_AT=<offset> makes every pread of a byte from that offset on fail with
// EIO (a read before it is cut short there), as a bad block in the middle of a file does.
// The checked variants of glibc's fortified builds define pread inline in <unistd.h>, where this
// file defines its own: the interposed symbols must be the plain ones, whatever the build adds.
#undef _FORTIFY_SOURCE
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fault(const char* name) {
    const char* faults = std::getenv("ROLLBOOK_FAULTS");
    if (faults == nullptr) return false;
    const std::size_t n = std::strlen(name);
    for (const char* at = std::strstr(faults, name); at != nullptr; at = std::strstr(at + 1, name))
        if ((at == faults || at[-1] == ',') && (at[n] == '\0' || at[n] == ',')) return true;
    return false;
}

template <typename F> F real(const char* symbol) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

bool gSyncFailed = false;

bool ontoScratch(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return fault("scratch-rename-fails") &&
           std::strcmp(slash != nullptr ? slash + 1 : path, "temp.dat") == 0;
}

} // namespace

extern "C" {

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    if (ontoScratch(newpath)) {
        errno = EIO;
        return -1;
    }
    const int rc = next(olddirfd, oldpath, newdirfd, newpath);
    if (rc == 0 && fault("rename-lost")) {
        errno = ECONNABORTED;
        return -1;
    }
    return rc;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
    static auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (ontoScratch(newpath)) {
        errno = EIO;
        return -1;
    }
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

int fsync(int fd) {
    static auto next = real<int (*)(int)>("fsync");
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (folder && fault("folder-sync-eio")) {
        errno = EIO;
        return -1;
    }
    const int rc = next(fd);
    if (rc == 0 && !folder && fault("fsync-lost")) {
        gSyncFailed = true;
        errno = ECONNABORTED;
        return -1;
    }
    return rc;
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    static auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    static const char* at = std::getenv("ROLLBOOK_READ_FAILS_AT");
    if (at != nullptr) {
        const off_t bad = std::atoll(at);
        if (offset >= bad) {
            errno = EIO;
            return -1;
        }
        if (offset + static_cast<off_t>(n) > bad) n = static_cast<size_t>(bad - offset);
    }
    return next(fd, buf, n, offset);
}

int ftruncate(int fd, off_t length) {
    static auto next = real<int (*)(int, off_t)>("ftruncate");
    if (fault("truncate-fails")) {
        errno = ECONNABORTED;
        return -1;
    }
    return next(fd, length);
}

int fstat(int fd, struct stat* st) {
    static auto next = real<int (*)(int, struct stat*)>("fstat");
    if (gSyncFailed && fault("fstat-fails")) {
        errno = ECONNABORTED;
        return -1;
    }
    return next(fd, st);
}

} // extern "C"
