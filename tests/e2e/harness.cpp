// The end-to-end harness.
#include "harness.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000; // a hung program fails its test instead of hanging the suite

// A test run with a standard stream closed would hand that number to the first pipe it makes,
// and the child would then close it; each closed one is opened on /dev/null first.
[[maybe_unused]] const bool kStandardStreamsOpen = [] {
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    return true;
}();

Result statusOf(int wstatus) {
    Result r;
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    return r;
}

// The text without the CR of each CR LF, as a Windows console ends its lines.
std::string withoutConsoleCr(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    return plain;
}

// Beside the test's folder, so that the folder holds only what the program made.
std::string errorLog(const TempDir& dir) {
    return dir.path() + ".stderr";
}

} // namespace

std::string programPath() {
    const char* exe = std::getenv("ROLLBOOK_E2E_EXE");
    return exe != nullptr ? exe : ROLLBOOK_EXE;
}

bool sanitized() {
    return ROLLBOOK_SANITIZED;
}

bool faultsInjectable() {
    // ThreadSanitizer's runtime takes a preloaded library beside it; AddressSanitizer's is
    // preloaded first of all (ROLLBOOK_PRELOAD_FIRST).
    return !wrapped();
}

std::string csvPath() {
    const char* exe = std::getenv("ROLLBOOK_E2E_CSV_EXE");
    return exe != nullptr ? exe : ROLLBOOK_CSV_EXE;
}

[[noreturn]] void execProgram(const TempDir& dir, const Launch& launch) {
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    rlimit noCore{0, 0}; // a signal that dumps core leaves no file in the test's folder
    ::setrlimit(RLIMIT_CORE, &noCore);
    const Limits& limits = launch.limits;
    if (limits.fileSize >= 0) {
        // The program itself lets writes past the limit fail with EFBIG instead of ending the
        // process; Wine is given the same, as Windows has no such signal.
        if (wrapped()) std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{static_cast<rlim_t>(limits.fileSize), static_cast<rlim_t>(limits.fileSize)};
        ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (limits.uid >= 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(limits.gid)) != 0 ||
            ::setuid(static_cast<uid_t>(limits.uid)) != 0)
            _exit(125);
    }
    // As a shell would start it: no signal held, none ignored that the test ignores for its
    // own pipes or that the test itself was started with ignored (under nohup, say).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signo : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        std::signal(signo, SIG_DFL);
    // Every pass over a data file on four threads, in chunks of seven records, which end
    // inside runs of records of one roll number: the tests reach the threads and the chunks'
    // edges with files of a few records. A test may set its own.
    ::setenv("ROLLBOOK_TEST_PASS", "7,4", 0);
    if (!limits.faults.empty() || limits.readFailsAt >= 0) {
        const std::string first = ROLLBOOK_PRELOAD_FIRST;
        ::setenv("LD_PRELOAD",
                 (first.empty() ? "" : first + ":").append(ROLLBOOK_LOST_REPLY_LIB).c_str(), 1);
        ::setenv("ROLLBOOK_FAULTS", limits.faults.c_str(), 1);
        if (limits.readFailsAt >= 0)
            ::setenv("ROLLBOOK_READ_FAILS_AT", std::to_string(limits.readFailsAt).c_str(), 1);
    }
    std::string exe = launch.csv ? csvPath() : programPath();
    if (!limits.program.empty()) exe = limits.program;
    std::vector<char*> argv;
    if (const char* wrapper = std::getenv("ROLLBOOK_E2E_WRAPPER"))
        argv.push_back(const_cast<char*>(wrapper));
    argv.push_back(exe.data());
    for (const auto& a : launch.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
}

pid_t spawn(const TempDir& dir, const Launch& launch, std::array<int, 3> streams,
            std::initializer_list<int> alsoClose) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setsid(); // no controlling terminal: the keys must come from the input
    for (int fd : alsoClose)
        ::close(fd);
    // Each stream is first copied above the standard numbers, so that none of them is
    // overwritten before it is placed, whatever numbers the test's descriptors have.
    const int null = ::open("/dev/null", O_RDWR);
    std::array<int, 3> high{};
    for (std::size_t i = 0; i < 3; ++i)
        high[i] = ::fcntl(streams[i] >= 0 ? streams[i] : null, F_DUPFD, 10);
    for (std::size_t i = 0; i < 3; ++i) {
        ::dup2(high[i], static_cast<int>(i));
        ::close(high[i]);
    }
    for (int fd : streams)
        if (fd > 2) ::close(fd);
    if (null > 2) ::close(null);
    execProgram(dir, launch);
}

bool reachableAs(const Limits& as, const std::string& path, int mode) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(as.gid)) != 0 ||
            ::setuid(static_cast<uid_t>(as.uid)) != 0)
            _exit(2);
        _exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

bool wrapped() {
    return std::getenv("ROLLBOOK_E2E_WRAPPER") != nullptr;
}

std::string reason(std::string_view posix) {
    if (!wrapped()) return std::string(posix);
    if (posix == "File too large") return "Invalid argument"; // past the file size limit
    return std::string(posix);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rollbook-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(std::string_view name) const {
    return readPath(file(name));
}

std::string TempDir::readPath(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return kMissing;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempDir::exists(std::string_view name) const {
    return fs::exists(file(name));
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(path_)) {
        found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

Result runPiped(const TempDir& dir, std::string_view input, Limits limits) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // The program writes nothing to its standard error; whatever comes there (a sanitizer's
    // report, say) is kept for the test to see.
    const int err = ::open(errorLog(dir).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawn(dir, {false, {}, limits}, {in[0], out[1], err}, {in[1], out[0]});
    ::close(err);
    ::close(in[0]);
    ::close(out[1]);
    // Feed the input and drain the output together, so that neither pipe can fill up and stall.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t sent = 0;
    int inFd = in[1];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    Result r;
    std::string output;
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        int n = ::poll(fds, inFd >= 0 ? 2 : 1, kWaitMs);
        if (n == 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "program did not finish; output so far:\n" << output;
            break;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(inFd, input.data() + sent, input.size() - sent);
            if (put > 0) sent += static_cast<std::size_t>(put);
            if (put < 0 || sent == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::read(out[0], buf, sizeof buf);
            if (got <= 0) break;
            output.append(buf, static_cast<std::size_t>(got));
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r = statusOf(wstatus);
    // A console on Windows ends its lines with CR LF; the texts are compared without the CR.
    r.output = wrapped() ? withoutConsoleCr(output) : std::move(output);
    std::ifstream errors(errorLog(dir), std::ios::binary);
    std::string errorText((std::istreambuf_iterator<char>(errors)),
                          std::istreambuf_iterator<char>());
    if (wrapped()) errorText = withoutConsoleCr(errorText); // the console's CR LF
    // Nothing else may come there (a sanitizer's report, say).
    if (errorText != kInputEndedMessage) {
        EXPECT_EQ(errorText, "") << "the program wrote to its standard error";
    }
    r.errors = errorText;
    fs::remove(errorLog(dir));
    return r;
}

ToolRun runWithArguments(const TempDir& dir, const std::vector<std::string>& args,
                         const std::string& inputPath) {
    const std::string out = dir.path() + ".out";
    const std::string err = dir.path() + ".err";
    const int in =
        ::open(inputPath.empty() ? "/dev/null" : inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawn(dir, {false, args, {}}, {in, outFd, errFd});
    for (int fd : {in, outFd, errFd})
        ::close(fd);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ToolRun r;
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = TempDir::readPath(out);
    r.err = TempDir::readPath(err);
    fs::remove(out);
    fs::remove(err);
    if (wrapped()) {
        r.out = withoutConsoleCr(r.out);
        r.err = withoutConsoleCr(r.err);
    }
    return r;
}

pid_t startPiped(const TempDir& dir, std::string_view input) {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
    // The whole input fits the pipe, so it is there before the program starts.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("input too large for the pipe");
    ::close(in[1]);
    pid_t pid = spawn(dir, {}, {in[0], -1, -1});
    ::close(in[0]);
    return pid;
}

namespace {

// In the child: a stand-in for a job-control shell, the session's leader. The program runs as
// a job in a process group of its own, so that its stops are real stops (a group whose parent
// is outside the session would have them dropped), in the foreground or in the background.
// SIGUSR1 brings it to the foreground, as `fg` does; the shell ends as the program ends.
template <class Start>
[[noreturn]] void runShell(int tty, bool foreground, const int pidPipe[2], Start start) {
    sigset_t waitFor;
    sigemptyset(&waitFor);
    sigaddset(&waitFor, SIGUSR1);
    sigaddset(&waitFor, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &waitFor, nullptr);
    std::signal(SIGTTOU, SIG_IGN); // the shell itself hands the terminal around
    pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        if (foreground) ::tcsetpgrp(tty, ::getpid());
        std::signal(SIGTTOU, SIG_DFL);
        ::sigprocmask(SIG_UNBLOCK, &waitFor, nullptr);
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        start(tty);
    }
    ::setpgid(job, job);
    if (foreground) ::tcsetpgrp(tty, job);
    // The job's number first; then, on the same pipe, a byte for each change of its state.
    (void)!::write(pidPipe[1], &job, sizeof job);
    for (;;) {
        int signo = 0;
        ::sigwait(&waitFor, &signo);
        if (signo == SIGUSR1) ::tcsetpgrp(tty, job);
        int wstatus = 0;
        while (::waitpid(job, &wstatus, WNOHANG | WUNTRACED | WCONTINUED) == job) {
            if (WIFSTOPPED(wstatus) || WIFCONTINUED(wstatus)) {
                const char event = WIFSTOPPED(wstatus) ? 'T' : 'C';
                (void)!::write(pidPipe[1], &event, 1);
                continue;
            }
            if (WIFEXITED(wstatus)) _exit(WEXITSTATUS(wstatus));
            // Ends the same way, so that the test sees the program's end.
            std::signal(WTERMSIG(wstatus), SIG_DFL);
            ::sigprocmask(SIG_UNBLOCK, &waitFor, nullptr);
            ::kill(::getpid(), WTERMSIG(wstatus));
            _exit(126);
        }
    }
}

} // namespace

Session::Session(const TempDir& dir, Stdio stdio) {
    if (stdio == Stdio::pipes) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
        child_ = spawn(dir, {}, {in[0], out[1], out[1]}, {in[1], out[0]});
        ::close(in[0]);
        ::close(out[1]);
        master_ = out[0];
        input_ = in[1];
        program_ = child_;
        std::signal(SIGPIPE, SIG_IGN);
        return;
    }
    const bool pipedInput = stdio == Stdio::pipedInput || stdio == Stdio::background;
    const bool underShell = stdio == Stdio::shell || stdio == Stdio::background;
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    std::string name = ::ptsname(master_);
    slave_ = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    int pipeFds[2] = {-1, -1};
    if (pipedInput && ::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    int pidPipe[2] = {-1, -1};
    if (underShell && ::pipe(pidPipe) != 0) throw std::runtime_error("pipe failed");
    // In the child: the terminal as the program's standard streams, then the program.
    auto start = [&](int tty) {
        ::dup2(pipedInput ? pipeFds[0] : tty, STDIN_FILENO);
        if (pipedInput) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        ::dup2(tty, STDOUT_FILENO);
        ::dup2(tty, STDERR_FILENO);
        ::close(tty);
        ::close(master_);
        ::close(slave_);
        execProgram(dir, {});
    };
    child_ = ::fork();
    if (child_ == 0) {
        ::setsid();
        int tty = ::open(name.c_str(), O_RDWR); // becomes the controlling terminal
        if (!underShell) start(tty);
        runShell(tty, stdio == Stdio::shell, pidPipe, start);
    }
    program_ = child_;
    if (pipedInput) {
        ::close(pipeFds[0]);
        input_ = pipeFds[1];
    }
    if (underShell) {
        ::close(pidPipe[1]);
        if (::read(pidPipe[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
        jobEvents_ = pidPipe[0];
    }
}

void Session::foreground() {
    if (program_ == child_) return;
    ::kill(child_, SIGUSR1);
    // Done once the terminal's foreground group is the program's (the master side may ask).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (::tcgetpgrp(master_) != program_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool Session::stopped() {
    if (jobEvents_ < 0) {
        ADD_FAILURE() << "only a session under a shell learns of its stops";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{jobEvents_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char event = 0;
        if (::read(jobEvents_, &event, 1) != 1) return false; // the shell has ended
        if (event == 'T') return true;
    }
}

double Session::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field); // utime and stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void Session::writeStdin(std::string_view text) {
    ssize_t put = ::write(input_, text.data(), text.size());
    EXPECT_EQ(put, static_cast<ssize_t>(text.size()));
}

Session::~Session() {
    if (!finished_ && program_ > 0 && program_ != child_) ::kill(program_, SIGKILL);
    if (!finished_ && child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (input_ >= 0) ::close(input_);
    if (jobEvents_ >= 0) ::close(jobEvents_);
}

bool Session::readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n <= 0) return false;
    char buf[4096];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) return false; // EIO once the program has closed the terminal
    for (ssize_t i = 0; i < got; ++i) {
        char c = buf[i];
        if (pendingCr_) {
            pendingCr_ = false;
            if (c != '\n') transcript_ += '\r';
        }
        if (c == '\r') {
            pendingCr_ = true;
            continue;
        }
        transcript_ += c;
    }
    return true;
}

bool Session::expect(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!std::string_view(transcript_).ends_with(text)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || !readSome(static_cast<int>(left))) {
            ADD_FAILURE() << "never saw: " << text << "\ntranscript:\n" << transcript_;
            return false;
        }
    }
    return true;
}

void Session::typeKeys(std::string_view keys) {
    if (slave_ < 0) { // through pipes, typing is feeding the standard input
        writeStdin(keys);
        return;
    }
    ssize_t put = ::write(master_, keys.data(), keys.size());
    EXPECT_EQ(put, static_cast<ssize_t>(keys.size()));
}

void Session::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void Session::signal(int signo) {
    ::kill(program_, signo);
}

Result Session::finish() {
    if (finished_) return result_;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        readSome(50);
        pid_t done = ::waitpid(child_, &wstatus, WNOHANG);
        if (done == child_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "program did not end; transcript:\n" << transcript_;
            ::kill(child_, SIGKILL);
            ::waitpid(child_, &wstatus, 0);
            break;
        }
    }
    while (readSome(50)) {
    }
    finished_ = true;
    result_ = statusOf(wstatus);
    result_.output = transcript_;
    return result_;
}

termios Session::settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

pid_t startCsv(const TempDir& dir, const std::vector<std::string>& args) {
    return spawn(dir, {true, args, {}}, {-1, -1, -1});
}

CsvSession::CsvSession(const TempDir& dir, const std::vector<std::string>& args,
                       std::string_view input, const Limits& limits) {
    int out[2];
    int err[2];
    int in[2] = {-1, -1};
    if (::pipe(out) != 0 || ::pipe(err) != 0 || (!input.empty() && ::pipe(in) != 0))
        throw std::runtime_error("pipe failed");
    if (!input.empty()) {
        // Written before the child starts, so the pipe must hold all of it.
        if (input.size() > 65536 ||
            ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            throw std::runtime_error("the input does not fit a pipe");
        ::close(in[1]);
    }
    pid_ = spawn(dir, {true, args, limits}, {in[0], out[1], err[1]}, {out[0], err[0]});
    ::close(out[1]);
    ::close(err[1]);
    if (in[0] >= 0) ::close(in[0]);
    out_ = out[0];
    err_ = err[0];
}

CsvSession::~CsvSession() {
    if (!finished_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
        if (fd >= 0) ::close(fd);
}

bool CsvSession::readSome(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    int n = ::poll(fds, 2, timeoutMs);
    if (n <= 0) return false;
    char buf[65536];
    int* ends[2] = {&out_, &err_};
    std::string* streams[2] = {&run_.out, &run_.err};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            streams[i]->append(buf, static_cast<std::size_t>(got));
        } else {
            ::close(fds[i].fd);
            *ends[i] = -1;
        }
    }
    return true;
}

bool CsvSession::expectIn(const std::string& stream, std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // The standard error of the Windows build under Wine ends its lines as the console does.
    auto seen = [&] {
        return (wrapped() && &stream == &run_.err ? withoutConsoleCr(stream) : stream)
            .ends_with(text);
    };
    while (!seen()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || !readSome(static_cast<int>(left))) {
            ADD_FAILURE() << "never saw: " << text << "\nstandard output:\n"
                          << run_.out << "\nstandard error:\n"
                          << run_.err;
            return false;
        }
    }
    return true;
}

bool CsvSession::expectErr(std::string_view text) {
    return expectIn(run_.err, text);
}

bool CsvSession::expectOut(std::string_view text) {
    return expectIn(run_.out, text);
}

ToolRun CsvSession::finish() {
    if (finished_) return run_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline)
        readSome(50);
    if (out_ >= 0 || err_ >= 0) {
        ADD_FAILURE() << "rollbook-csv did not end; standard error:\n" << run_.err;
        ::kill(pid_, SIGKILL);
    }
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    finished_ = true;
    if (WIFEXITED(wstatus)) run_.status = WEXITSTATUS(wstatus);
    if (wrapped()) run_.err = withoutConsoleCr(run_.err); // the console's CR LF
    return run_;
}

HeldLock::HeldLock(const TempDir& dir, std::string_view name) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    holder_ = ::fork();
    if (holder_ == 0) {
        ::close(ready[0]);
        int fd = ::open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        struct flock byte {};
        byte.l_type = F_WRLCK;
        byte.l_whence = SEEK_SET;
        byte.l_start = static_cast<off_t>(platform::kLockOffset);
        byte.l_len = 1;
        char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLKW, &byte) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    if (::read(ready[0], &ok, 1) != 1 || ok != 'y') ADD_FAILURE() << "could not take the lock";
    ::close(ready[0]);
}

std::string HeldLock::holder() const {
    if (wrapped()) return {};
    std::ifstream comm("/proc/" + std::to_string(holder_) + "/comm");
    std::string name;
    std::getline(comm, name);
    const struct passwd* user = ::getpwuid(::geteuid());
    const std::string uid = "uid " + std::to_string(::geteuid());
    return "process " + std::to_string(holder_) + " (" + name + ") of " +
           (user != nullptr ? std::string(user->pw_name) + " (" + uid + ")" : uid);
}

std::string HeldLock::notice(std::string_view file) const {
    const std::string who = holder();
    return "\nanother session is changing " + std::string(file) +
           (who.empty() ? "" : " (" + who + ")") +
           "; waiting until it is done (Ctrl-C gives up and changes nothing)";
}

std::string HeldLock::csvNotice(std::string_view file, std::string_view wait) const {
    const std::string who = holder();
    return "rollbook-csv: another session is changing " + std::string(file) +
           (who.empty() ? "" : " (" + who + ")") + "; waiting until it is done, for at most " +
           std::string(wait) + "\n";
}

void HeldLock::release() {
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
}

store::studentRecord makeRecord(int rollno, std::string_view name, int age, int maths, int physics,
                                int chemistry) {
    store::studentRecord rec;
    rec.rollno = rollno;
    std::memcpy(rec.name.data(), name.data(), std::min(name.size(), rec.name.size()));
    rec.age = age;
    rec.maths = maths;
    rec.physics = physics;
    rec.chemistry = chemistry;
    store::computeDerived(rec);
    return rec;
}

std::string bytesOf(std::initializer_list<store::studentRecord> recs) {
    return bytesOf(std::vector<store::studentRecord>(recs));
}

std::string bytesOf(const std::vector<store::studentRecord>& recs) {
    std::string out;
    for (const auto& rec : recs) {
        store::RecordBytes b{};
        store::encode(rec, b.data());
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return out;
}

std::string banner() {
    const std::string rule = "\n\t\t\t\t========================================================\n";
    return rule + "\n\t\t\t\t\t\t   STUDENT RECORDS\n" + rule;
}

std::string menu() {
    return "\n----------------------\nchoose an option below\n----------------------"
           "\n1.add a record\n2.delete a record\n3.modify a record\n4.generate marksheet"
           "\n5.search a record\n6.display all records\n7.change password\n8.exit"
           "\n----------------------\n";
}

} // namespace e2e
