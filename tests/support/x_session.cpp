/*
 * Runs a private X display for window tests: an Xvfb server, an openbox window manager on it, and
 * short-lived X clients whose output is captured. Start calls Launch up to three times. Launch
 * creates a log folder once, starts Xvfb and reads the display number it picks through a pipe,
 * then starts openbox and polls the root window with xprop until the manager's check property
 * appears. Every child goes through Spawn, which asks the kernel to send SIGTERM to the child when
 * the test process dies. End stops a child with SIGTERM, then SIGKILL after five seconds. Stop
 * ends openbox before Xvfb.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/unique_fd.h"

// environ is read so that each child can be given a copy of this process's environment with only
// DISPLAY changed.
extern char** environ;

namespace lumbrelle::test {

namespace {

using namespace std::chrono_literals;

// Returns the first executable match in PATH order, or an empty string when there is none. When
// PATH is unset, only /usr/bin and /bin are searched.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The process's environment with DISPLAY replaced; built before fork, since
// only async-signal-safe calls may run between fork and exec.
std::vector<std::string> EnvironmentWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0) env.emplace_back(*entry);
    env.push_back("DISPLAY=" + display);
    return env;
}

// The pointers point into the strings' own buffers, so they stay valid only while `strings` is
// alive and unchanged. The trailing nullptr ends the array, as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `argv` with `env`, its standard output on `out` (or /dev/null when
// -1), its standard error on `err`, and `keep` as descriptor 3 when given.
// The child is told to end with this process.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int out, int err,
            int keep = -1) {
    // The program is resolved before fork so that a missing program throws in the parent instead
    // of ending the child with 127.
    const std::string program = FindOnPath(argv.front());
    if (program.empty()) throw std::runtime_error(argv.front() + " is not installed");
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    const UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // The parent's pid is taken before fork so the child can tell whether the parent already died
    // before PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that is already gone would never trigger the death signal, so the child gives
        // up here instead of living on.
        if (::getppid() != parent) ::_exit(126);
        ::dup2(nullFd.get(), 0);
        ::dup2(out >= 0 ? out : nullFd.get(), 1);
        ::dup2(err >= 0 ? err : nullFd.get(), 2);
        if (keep >= 0) ::dup2(keep, 3);  // dup2 clears close-on-exec
        ::execve(program.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    if (pid == -1) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    return pid;
}

// Does nothing when pid is not positive. Otherwise it polls waitpid every 10 ms for up to 5 s,
// then sends SIGKILL and does a blocking wait. Either way the child is reaped, and pid is set to
// -1 so a second call does nothing.
void End(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
}

// Returns an empty string when the file cannot be opened.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

XvfbSession::~XvfbSession() {
    Stop();
    // The folder is empty until Launch creates it, so a session that was never started deletes
    // nothing.
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool XvfbSession::Available() {
    return !FindOnPath("Xvfb").empty();
}

// Only std::runtime_error triggers a retry. The third failure is rethrown to the caller, and later
// attempts reuse the same log folder.
void XvfbSession::Start() {
    // Displays come and go on a shared machine: a display number taken by
    // another server in between, or a server that dies at start-up, is
    // worth a new try or two.
    for (int attempt = 1;; ++attempt) {
        try {
            Launch();
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 3) throw;
        }
    }
}

void XvfbSession::Launch() {
    if (folder_.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumbrelle-x.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        folder_ = pattern;
    }
    const std::string xvfbLog = folder_ + "/xvfb.txt";
    const std::string managerLog = folder_ + "/openbox.txt";

    // Xvfb picks a free display number and writes it to descriptor 3.
    int ends[2];
    // O_CLOEXEC keeps both pipe ends out of the child; Xvfb receives only the copy that Spawn
    // places on descriptor 3.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const UniqueFd readyIn(ends[0]);
    UniqueFd readyOut(ends[1]);
    UniqueFd xvfbErr(::open(xvfbLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    xvfb_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-dpi", "96",
                   "-nolisten", "tcp"},
                  EnvironmentWith(""), -1, xvfbErr.get(), readyOut.get());
    // The child holds its own copies; ours must go so that its exit ends the pipe.
    readyOut.reset();
    // Closing this copy of the log descriptor is harmless, because the child already has its own
    // copy as standard error.
    xvfbErr.reset();
    std::string number;
    // Polling with a 100 ms timeout lets the 10-second deadline be checked even when Xvfb writes
    // nothing. A read of 0 means every write end is closed, for example because Xvfb exited.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{readyIn.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t n = ::read(readyIn.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    // When no full line arrived, Stop kills Xvfb if it is still running, and the error carries
    // Xvfb's log.
    if (number.find('\n') == std::string::npos) {
        Stop();
        throw std::runtime_error("Xvfb did not start:\n" + ReadFile(xvfbLog));
    }
    // Only the text before the first newline is kept, so "1\n" becomes the display ":1".
    display_ = ":" + number.substr(0, number.find('\n'));

    {
        // The scope closes the parent's copy of openbox's log right after the spawn. Openbox
        // writes both of its output streams into that one file.
        const UniqueFd managerErr(
            ::open(managerLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        manager_ = Spawn({"openbox", "--sm-disable"}, EnvironmentWith(display_), managerErr.get(),
                         managerErr.get());
    }
    // A window manager announces itself with a check window on the root.
    while (std::chrono::steady_clock::now() < deadline + 10s) {
        const std::string root = Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
        if (root.find("window id #") != std::string::npos) return;
        int status = 0;
        // An openbox that has exited is reaped, and its pid is set to -1 so Stop never signals a
        // pid the system may have reused.
        if (::waitpid(manager_, &status, WNOHANG) == manager_) {
            manager_ = -1;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Both logs are read before Stop, and openbox's log comes first in the error text.
    const std::string said = ReadFile(managerLog) + ReadFile(xvfbLog);
    Stop();
    throw std::runtime_error("openbox did not take over display " + display_ + ":\n" + said);
}

void XvfbSession::Stop() {
    End(manager_);
    End(xvfb_);
}

// The client's standard output goes through a pipe and its standard error goes to /dev/null.
// Closing the parent's write end lets read return 0 once the child's copy closes. A read
// interrupted by a signal (EINTR) is retried, and any other read error ends the loop. The call
// throws unless the child exits normally with status 0.
std::string XvfbSession::Run(const std::vector<std::string>& argv) const {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    pid_t pid = Spawn(argv, EnvironmentWith(display_), writeEnd.get(), -1);
    writeEnd.reset();
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv.front() + " failed on display " + display_);
    return text;
}

std::string XvfbSession::Properties(unsigned long window) const {
    return Run({"xprop", "-id", std::to_string(window)});
}

// A line matches only when it starts with the name immediately followed by "(". For example,
// `WM_CLASS(STRING) = "a", "b"` gives `"a", "b"` for WM_CLASS, while WM_CLASSX( does not match.
// The first matching line wins. When neither separator follows ")", the rest of the line is
// returned as it is.
std::string PropertyValue(const std::string& xpropOutput, const std::string& name) {
    std::istringstream lines(xpropOutput);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + "(", 0) != 0) continue;
        const std::size_t close = line.find(')', name.size());
        if (close == std::string::npos) continue;
        std::size_t value = close + 1;
        if (line.compare(value, 3, " = ") == 0) {
            value += 3;
        } else if (line.compare(value, 2, ": ") == 0) {
            value += 2;
        }
        return line.substr(value);
    }
    return {};
}

}  // namespace lumbrelle::test
