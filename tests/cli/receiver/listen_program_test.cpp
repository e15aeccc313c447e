// lumbrelle-listen as a user runs it: its listening line, how it ends when
// its output goes away or cannot be written, its verdict under a signal,
// and how it behaves at its descriptor limit. LUMBRELLE_LISTEN names another
// build of the program to run these against.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/unique_fd.h"
#include "delivery/mark.h"
#include "support/loopback_sinks.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;

std::string ListenProgram() {
    const char* other = std::getenv("LUMBRELLE_LISTEN");
    return other != nullptr ? other : LUMBRELLE_LISTEN_PROGRAM;
}

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}

// The listener in a child process, its output in files (or a descriptor the
// test gives), ended by the test or by itself.
class Listener {
public:
    explicit Listener(std::vector<std::string> args, int stdoutFd = -1, rlim_t maxFiles = 0)
        : out_(std::tmpfile()), err_(std::tmpfile()) {
        args.insert(args.begin(), ListenProgram());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (maxFiles != 0) {
                const rlimit limit{maxFiles, maxFiles};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(stdoutFd >= 0 ? stdoutFd : ::fileno(out_), 1);
            ::dup2(::fileno(err_), 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Listener() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::fclose(out_);
        std::fclose(err_);
    }

    // Waits (bounded) for the listening line on standard error.
    std::string WaitListening() {
        for (int i = 0; i < 500; ++i) {
            const std::string err = Err();
            if (err.find('\n') != std::string::npos) return err.substr(0, err.find('\n'));
            std::this_thread::sleep_for(10ms);
        }
        return "";
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    // The exit code, or -1 when it had not ended within the limit (then it is killed).
    int Wait(std::chrono::milliseconds limit = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(10ms);
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // User and system CPU time the child has used so far.
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }

private:
    std::FILE* out_;
    std::FILE* err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

sockaddr_in Loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

UniqueFd ConnectTo(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Loopback(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return {};
    return fd;
}

void SendDatagram(int port, const std::string& text) {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Loopback(port);
    ::sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

std::string Marked(std::uint64_t seq) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return "<13>Dec 13 05:20:48 host app: program " + FormatMark({0x600dcafe, seq, now});
}

// At its descriptor limit the listener resets what it cannot serve, keeps
// serving what it has, stays idle while the queue waits, and still stops on
// a signal with its report.
TEST(ListenProgram, AtItsDescriptorLimitItRefusesWhatItCannotServeAndStillStops) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers test whether memory can be read through a pipe of their
    // own; with every descriptor taken they cannot make one and report a
    // sound object as broken. The plain build runs this test.
    GTEST_SKIP() << "needs descriptors the sanitizers' own checks use";
#endif
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    Listener listener({"--tcp", std::to_string(port), "--json"}, -1, 24);
    ASSERT_NE(listener.WaitListening(), "") << listener.Err();
    const UniqueFd early = ConnectTo(port);
    ASSERT_TRUE(early);
    const std::string first = Marked(1) + "\n";
    ASSERT_EQ(::send(early.get(), first.data(), first.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(first.size()));
    std::vector<UniqueFd> crowd;
    for (int i = 0; i < 60; ++i) crowd.push_back(ConnectTo(port));
    const double cpuBefore = listener.CpuSeconds();
    std::this_thread::sleep_for(1s);
    const double cpu = listener.CpuSeconds() - cpuBefore;
    EXPECT_LT(cpu, 0.2) << "CPU seconds used in one second of waiting connections";
    // Those it could not serve were reset, so their senders know.
    int reset = 0;
    for (const UniqueFd& fd : crowd) {
        char byte = 0;
        reset += ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
    }
    EXPECT_GT(reset, 0);
    const std::string second = Marked(2) + "\n";
    ASSERT_EQ(::send(early.get(), second.data(), second.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(second.size()));
    std::this_thread::sleep_for(100ms);
    listener.Signal(SIGINT);
    ASSERT_EQ(listener.Wait(), 0) << listener.Err();
    const auto report = nlohmann::json::parse(listener.Out());
    EXPECT_EQ(report["received"], 2);
    EXPECT_EQ(report["refused_connections"], reset);
    EXPECT_EQ(report["stopped"], "interrupted");
}

// Per-message lines and the report that cannot be written end the run with
// the output named, exit 3; a standard output that went away ends it too.
TEST(ListenProgram, OutputThatCannotBeWrittenEndsTheRunWithExit3) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // besides --udp PORT
        bool stdoutToDevFull;
        bool stdoutClosedPipe;  // as after `| head -1` has exited
        const char* error;
    };
    const std::vector<Case> cases = {
        {"report to a full disk",
         {"--json", "--idle", "0.3"},
         true,
         false,
         "standard output: No space left on device"},
        {"jsonl to a full disk",
         {"--jsonl", "/dev/full"},
         false,
         false,
         "--jsonl /dev/full: No space left on device"},
        {"shown lines to a closed pipe", {"--show"}, false, true, "standard output: Broken pipe"},
    };
    for (const Case& c : cases) {
        const int port = test::FreeLoopbackPort(SOCK_DGRAM);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--udp", std::to_string(port)});
        UniqueFd output;
        if (c.stdoutToDevFull) output.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        if (c.stdoutClosedPipe) {
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            ::close(fds[0]);
            output.reset(fds[1]);
        }
        Listener listener(args, output ? output.get() : -1);
        output.reset();
        ASSERT_NE(listener.WaitListening(), "") << c.name << ": " << listener.Err();
        SendDatagram(port, Marked(1));
        EXPECT_EQ(listener.Wait(3000ms), 3) << c.name << ": " << listener.Err();
        EXPECT_NE(listener.Err().find(c.error), std::string::npos)
            << c.name << ": " << listener.Err();
    }
}

// A signal is how a listener is stopped: the verdict decides the code, and a
// shortfall says so even when no marked message came at all.
TEST(ListenProgram, ASignalKeepsTheVerdictsExitCode) {
    for (const bool delivered : {true, false}) {
        const int port = test::FreeLoopbackPort(SOCK_DGRAM);
        Listener listener({"--udp", std::to_string(port), "--expect", "1"});
        ASSERT_NE(listener.WaitListening(), "") << listener.Err();
        if (delivered) SendDatagram(port, Marked(1));
        std::this_thread::sleep_for(200ms);
        listener.Signal(SIGTERM);
        EXPECT_EQ(listener.Wait(), delivered ? 0 : 1) << listener.Err();
        const std::string report = listener.Out();
        EXPECT_NE(report.find("stopped (interrupted)"), std::string::npos) << report;
        EXPECT_EQ(report.find("--expect not met: no marked message arrived") != std::string::npos,
                  !delivered)
            << report;
    }
}

// One address form for every port, the port the system chose for 0 (RELP's
// too), brackets for IPv6; and the busy port named with its option.
TEST(ListenProgram, TheListeningLineNamesEveryPortAsItIsReallyBound) {
    Listener shown({"--udp", "0", "--tcp", "0", "--relp", "0", "--bind", "::1", "--idle", "5"});
    const std::string line = shown.WaitListening();
    const std::regex form(
        R"(listening on udp \[::1\]:([1-9][0-9]*) \(receive buffer [0-9]+ bytes\) )"
        R"(tcp \[::1\]:([1-9][0-9]*) relp \[::1\]:([1-9][0-9]*))");
    std::smatch ports;
    ASSERT_TRUE(std::regex_match(line, ports, form)) << line << shown.Err();
    // The RELP port is listened on.
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(static_cast<std::uint16_t>(std::stoi(ports[3])));
    to.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << errno;
    fd.reset();

    const std::string busy = ports[2];
    Listener second({"--tcp", busy, "--bind", "::1"});
    EXPECT_EQ(second.Wait(), 3);
    EXPECT_NE(second.Err().find("--tcp [::1]:" + busy + ": Address already in use"),
              std::string::npos)
        << second.Err();
}

// Shown lines into a pipe nobody reads (a pager held on its first page):
// Ctrl-C still ends the listener, though its output is blocked.
TEST(ListenProgram, CtrlCEndsItWhileItsOutputIsBlocked) {
    const int port = test::FreeLoopbackPort(SOCK_DGRAM);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const UniqueFd unread(fds[0]);
    UniqueFd output(fds[1]);
    Listener listener({"--udp", std::to_string(port), "--show"}, output.get());
    output.reset();
    ASSERT_NE(listener.WaitListening(), "") << listener.Err();
    // Far more than a pipe holds.
    for (std::uint64_t seq = 1; seq <= 5000; ++seq) SendDatagram(port, Marked(seq));
    std::this_thread::sleep_for(300ms);
    listener.Signal(SIGINT);
    EXPECT_NE(listener.Wait(2000ms), -1) << "still running 2 s after Ctrl-C";
}

// The report is what Ctrl-C asks for: one larger than a pipe holds still
// reaches a reader that comes to it a moment after the stop.
TEST(ListenProgram, AReportLargerThanAPipeReachesAReaderThatComesLate) {
    const int port = test::FreeLoopbackPort(SOCK_DGRAM);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const UniqueFd reader(fds[0]);
    UniqueFd output(fds[1]);
    Listener listener({"--udp", std::to_string(port), "--json"}, output.get());
    output.reset();
    ASSERT_NE(listener.WaitListening(), "") << listener.Err();
    // Runs of their own make the report long: each has its own entry.
    constexpr std::uint32_t kRuns = 400;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (std::uint32_t run = 1; run <= kRuns; ++run)
        SendDatagram(port, "<13>Dec 13 05:20:48 host app: " + FormatMark({run, 1, now}));
    std::this_thread::sleep_for(300ms);
    listener.Signal(SIGINT);
    std::this_thread::sleep_for(300ms);
    std::string report;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ASSERT_EQ(listener.Wait(), 0) << listener.Err();
    ASSERT_GT(report.size(), 65536u) << "the report must not fit the pipe for this test";
    const auto json = nlohmann::json::parse(report);
    EXPECT_EQ(json["stopped"], "interrupted");
    EXPECT_EQ(json["runs"].size(), kRuns);
}

}  // namespace
}  // namespace lumbrelle
