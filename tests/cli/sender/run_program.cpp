/*
 * Starts a program as a child process, with its standard input fed from a pipe or /dev/null and
 * its output and error captured through pipes. The parent reads until both output pipes reach end
 * of file. Along the way it sends SIGINT when the caller's predicates ask and SIGKILL once the
 * limit passes. It then reaps the child with wait4 to report its exit code and its CPU and wall
 * time.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/unique_fd.h"

namespace lumbrelle::test {

namespace {

// Both ends are close-on-exec, so the program inherits none of them; the copies dup2 makes at 0, 1
// and 2 do not carry the flag. Throws when no pipe can be made.
std::pair<UniqueFd, UniqueFd> Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const ProgramRun& run) {
    auto [inRead, inWrite] = Pipe();
    // No input given: /dev/null, as a job under CI or cron has it; a pipe
    // is input to read, and the sender reads one as its messages.
    if (run.input.empty() && !run.keepInputOpen) {
        inRead = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        inWrite.reset();
    }
    auto [outRead, outWrite] = Pipe();
    auto [errRead, errWrite] = Pipe();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // If execv returns, _exit(127) ends the child without running the test process's destructors
    // or exit handlers a second time.
    if (pid == 0) {
        ::dup2(inRead.get(), 0);
        ::dup2(outWrite.get(), 1);
        ::dup2(errWrite.get(), 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent's copies must close, or the output pipes would keep a writer and never reach end
    // of file.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    if (!run.input.empty()) {
        // Small inputs only: the pipe buffer takes them whole.
        [[maybe_unused]] const ssize_t n =
            ::write(inWrite.get(), run.input.data(), run.input.size());
    }
    // With keepInputOpen the write end lives until RunProgram returns, after wait4, so the program
    // never sees its input end.
    if (!run.keepInputOpen) inWrite.reset();

    ProgramResult result;
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    bool interruptedAgain = false;
    bool killed = false;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    int open = 2;
    // Each pass asks the predicates, checks the limit, then polls for at most 20 ms, which is how
    // often a predicate is asked.
    while (open > 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        // Because of the else, the second SIGINT can only go in a later pass than the first.
        if (run.interruptWhen && !interrupted && run.interruptWhen()) {
            ::kill(pid, SIGINT);
            interrupted = true;
        } else if (interrupted && run.interruptAgainWhen && !interruptedAgain &&
                   run.interruptAgainWhen()) {
            ::kill(pid, SIGINT);
            interruptedAgain = true;
        }
        // SIGKILL goes once; the loop still runs until both pipes close.
        if (!killed && elapsed >= run.limit) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // EINTR goes round again; any other poll failure ends the loop with what was read so far.
        if (::poll(fds, 2, 20) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A stream set to -1 is skipped here and ignored by poll; end of file or a read error
            // closes it.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A killed run keeps the default exitCode of -1.
    if (killed) return result;
    // A signal maps to 128 plus its number, so SIGINT (2) gives 130.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace lumbrelle::test
