// Runs a command and prints its peak resident memory in KiB to standard error. The command is
// forked from this small process, so the figure is the command's own. The system's own figure
// (ru_maxrss) can fall short for a program of several threads, whose counts of pages it sums
// only now and then; so the probe also watches /proc/<pid>/status (VmHWM, a peak that only
// grows) while the command runs, and prints the larger of the two.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The VmHWM of a running process in KiB, or 0 once it can no longer be read.
long watchedPeak(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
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
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done < 0 && errno != EINTR) return 1;
        if (done == pid) break;
        const long now = watchedPeak(pid);
        if (now > watched) watched = now;
    }
    std::fprintf(stderr, "%ld\n", usage.ru_maxrss > watched ? usage.ru_maxrss : watched);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
