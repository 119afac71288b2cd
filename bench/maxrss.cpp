// Runs a command and prints to standard error its peak resident memory and its peak private
// memory, in KiB, on one line. The command is forked from this small process, so the figures
// are the command's own. The system's own resident figure (ru_maxrss) can fall short for a
// program of several threads, whose counts of pages it sums only now and then; so the probe
// also watches /proc/<pid>/status (VmHWM, a peak that only grows) while the command runs, and
// prints the larger of the two. The private memory is what the program itself holds: its
// anonymous pages, which include its private copies of file pages (Anonymous of
// /proc/<pid>/smaps_rollup), without the shared libraries' pages that every process maps.
// Private_Dirty would also count the file pages that are only waiting to be written back,
// such as those of a program just built, which the program does not hold.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A field in KiB of a file of /proc/<pid> ("status", "smaps_rollup"): the number after `key`,
// or 0 once the process can no longer be read.
long procField(pid_t pid, const char* file, const char* key) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    long kib = 0;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, key, n) == 0) kib = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return kib;
}

// The VmHWM of a running process, a peak that only grows.
long watchedPeak(pid_t pid) {
    return procField(pid, "status", "VmHWM:");
}

// Its anonymous pages, its private copies of file pages among them.
long privatePages(pid_t pid) {
    return procField(pid, "smaps_rollup", "Anonymous:");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0) return 1;
    int status = 0;
    rusage usage{};
    long watched = 0;
    long privately = 0;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done < 0 && errno != EINTR) return 1;
        if (done == pid) break;
        const long now = watchedPeak(pid);
        if (now > watched) watched = now;
        const long own = privatePages(pid);
        if (own > privately) privately = own;
    }
    std::fprintf(stderr, "%ld %ld\n", usage.ru_maxrss > watched ? usage.ru_maxrss : watched,
                 privately);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
