// lumbrelle-send against its baselines, measured side by side in one run on
// loopback, each figure printed next to its goal:
//  - unpaced UDP, 60-byte datagrams: the program vs a raw sendto loop with
//    the datagram built once (goal >= 0.95);
//  - unpaced TCP, 60-byte lines: the program vs a plain loop with one write
//    per framed line (goal >= 3x);
//  - paced at 1,000, 10,000 and 100,000 msg/s for 10 s, counted at a sink by
//    kernel arrival time: rate within 0.5%, no 10 ms window over
//    1.1 x its share + 1 (sliding windows, so the first one is included);
//  - the CPU a paced run takes without a terminal, as a share of one core
//    and per message, beside a bare loop that sleeps until each deadline and
//    sends one datagram (goals: under 2% at 1,000/s, 10% at 10,000/s and 34%
//    at 100,000/s);
//  - resident size after 10 million messages minus after 100,000 (< 10 MB).
// The program runs as users run it (a child process, --json summary); the
// baselines run in this process against the same sinks.
// LUMBRELLE_BENCH_SECONDS shortens the paced runs (default 10).
// LUMBRELLE_BENCH_BASELINE names another lumbrelle-send (an earlier build):
// each figure of the program is then measured for it too, in the same run.
// One argument (unpaced, paced, memory) runs that part alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/schedule.h"
#include "common/unique_fd.h"

namespace {

using lumbrelle::MonotonicNs;
using lumbrelle::UniqueFd;

constexpr std::size_t kSize = 60;

struct ChildResult {
    nlohmann::json summary;
    long maxRssKb = 0;
    double cpuSeconds = 0;   // user + system
    double wallSeconds = 0;  // from fork to exit
};

// The program measured, and the earlier build beside it ("" when none).
std::string g_program = LUMBRELLE_SEND_PROGRAM;
std::string g_baseline;

ChildResult RunSender(const std::vector<std::string>& args,
                      const std::string& program = g_program) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    const lumbrelle::UniqueFd readEnd(ends[0]);
    lumbrelle::UniqueFd writeEnd(ends[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::int64_t startNs = MonotonicNs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(writeEnd.get(), 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    writeEnd.reset();  // the child's copy alone keeps the pipe open
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildResult result;
    result.wallSeconds = (MonotonicNs() - startNs) / 1e9;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.maxRssKb = usage.ru_maxrss;
    result.summary = nlohmann::json::parse(text, nullptr, false);
    return result;
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A UDP socket nobody reads: the kernel drops what does not fit, so the
// sender's cost per datagram is what is measured.
UniqueFd UnreadUdpSink() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(0);
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

double RawSendtoRate(int port, double seconds) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Loopback(port);
    const std::string datagram = "<13>Dec 12 21:08:27 127.0.0.1 " + std::string(kSize - 30, 'x');
    const std::int64_t end = MonotonicNs() + static_cast<std::int64_t>(seconds * 1e9);
    const std::int64_t start = MonotonicNs();
    std::uint64_t sent = 0;
    while (true) {
        for (int i = 0; i < 256; ++i) {
            if (::sendto(fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) == static_cast<ssize_t>(datagram.size()))
                ++sent;
        }
        if (MonotonicNs() >= end) break;
    }
    return sent / ((MonotonicNs() - start) / 1e9);
}

// A TCP receiver that drains every connection as fast as it can.
class DrainServer {
public:
    DrainServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in address = Loopback(0);
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 16);
        port_ = PortOf(listener_.get());
        thread_ = std::thread([this] { Run(); });
    }
    ~DrainServer() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return port_; }

private:
    void Run() {
        std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
        std::vector<UniqueFd> owned;
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                owned.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                fds.push_back({owned.back().get(), POLLIN, 0});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                    if (::read(fds[i].fd, buffer.data(), buffer.size()) <= 0) fds[i].fd = -1;
                }
            }
        }
    }
    UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double PlainWriteRate(int port, double seconds) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Loopback(port);
    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const std::string line = "<13>Dec 12 21:08:27 host " + std::string(kSize - 27, 'x') + "\r\n";
    const std::int64_t start = MonotonicNs();
    const std::int64_t end = start + static_cast<std::int64_t>(seconds * 1e9);
    std::uint64_t sent = 0;
    while (true) {
        for (int i = 0; i < 256; ++i) {
            if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(line.size()))
                ++sent;
        }
        if (MonotonicNs() >= end) break;
    }
    return sent / ((MonotonicNs() - start) / 1e9);
}

double ProgramRate(const std::vector<std::string>& args, const std::string& program = g_program) {
    const ChildResult result = RunSender(args, program);
    if (result.summary.is_discarded()) return 0;
    return result.summary["rate"].get<double>();
}

// Receives datagrams with their kernel arrival times.
std::vector<std::int64_t> ReceiveTimes(int fd, std::atomic<bool>& stop) {
    std::vector<std::int64_t> times;
    times.reserve(1 << 21);
    char data[2048];
    char control[256];
    while (!stop) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        for (;;) {
            iovec piece{data, sizeof data};
            msghdr header{};
            header.msg_iov = &piece;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            if (::recvmsg(fd, &header, MSG_DONTWAIT) < 0) break;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp;
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    times.push_back(std::int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec);
                }
            }
        }
    }
    return times;
}

// The least a paced sender can cost: sleep until each deadline, send one
// datagram. Returns the CPU this thread used and the wall time, in seconds.
std::pair<double, double> BarePacedLoopCpu(int port, double rate, double seconds) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Loopback(port);
    const std::string datagram = "<13>Dec 12 21:08:27 127.0.0.1 " + std::string(kSize - 30, 'x');
    const auto count = static_cast<std::uint64_t>(rate * seconds);
    const std::int64_t interval = static_cast<std::int64_t>(1e9 / rate);
    timespec cpu0{}, cpu1{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const std::int64_t start = MonotonicNs();
    for (std::uint64_t k = 1; k <= count; ++k) {
        const std::int64_t deadline = start + static_cast<std::int64_t>(k) * interval;
        const timespec when{static_cast<time_t>(deadline / 1000000000),
                            static_cast<long>(deadline % 1000000000)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
        ::sendto(fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    return {(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9,
            (MonotonicNs() - start) / 1e9};
}

// "0.8% of a core, 8.0 us/msg"
std::string CpuText(double cpuSeconds, double wallSeconds, std::uint64_t messages) {
    char text[96];
    std::snprintf(text, sizeof text, "%5.1f%% of a core, %6.2f us/msg",
                  100 * cpuSeconds / wallSeconds,
                  1e6 * cpuSeconds / std::max<std::uint64_t>(1, messages));
    return text;
}

void Paced(double rate, double seconds) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(0);
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const int size = 32 << 20;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::atomic<bool> stop{false};
    std::vector<std::int64_t> times;
    std::thread receiver([&] { times = ReceiveTimes(fd.get(), stop); });
    const auto count = static_cast<std::uint64_t>(rate * seconds);
    const std::vector<std::string> args{"--count",
                                        std::to_string(count),
                                        "--rate",
                                        std::to_string(rate),
                                        "--size",
                                        std::to_string(kSize),
                                        "--json",
                                        "-q",
                                        "127.0.0.1:" + std::to_string(PortOf(fd.get()))};
    const ChildResult child = RunSender(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    receiver.join();
    std::sort(times.begin(), times.end());
    double achieved = 0;
    if (times.size() > 1) {
        // Rate over the run: messages after the first, per time from the
        // first arrival to the last.
        achieved = (times.size() - 1) / ((times.back() - times.front()) / 1e9);
    }
    std::size_t busiest = 0;
    for (std::size_t first = 0, i = 0; i < times.size(); ++i) {
        while (times[i] - times[first] >= 10'000'000) ++first;
        busiest = std::max(busiest, i - first + 1);
    }
    const double share = rate * 0.010;
    const double error = achieved / rate - 1;
    std::printf(
        "paced %7.0f/s  %4.0f s: received %9zu of %9llu, rate %10.1f/s (%+.3f%%, goal within "
        "0.5%%) %s\n",
        rate, seconds, times.size(), static_cast<unsigned long long>(count), achieved, error * 100,
        std::abs(error) <= 0.005 && times.size() == count ? "ok" : "MISSED");
    std::printf(
        "                      busiest 10 ms window %zu, goal <= %.1f (1.1 x %.0f + 1) %s\n",
        busiest, 1.1 * share + 1, share, busiest <= 1.1 * share + 1 ? "ok" : "MISSED");

    // CPU without a terminal: the program, the bare loop, the earlier build.
    // The sink is not read meanwhile; the kernel drops what does not fit.
    const double goal = rate <= 1000 ? 2 : rate <= 10000 ? 10 : 34;
    const double share100 = 100 * child.cpuSeconds / child.wallSeconds;
    const UniqueFd quiet = UnreadUdpSink();
    const double bareSeconds = std::min(seconds, 3.0);
    const auto [bareCpu, bareWall] = BarePacedLoopCpu(PortOf(quiet.get()), rate, bareSeconds);
    std::printf("                      CPU: program %s (goal < %.0f%%) %s\n",
                CpuText(child.cpuSeconds, child.wallSeconds, count).c_str(), goal,
                share100 < goal ? "ok" : "MISSED");
    std::printf("                           bare sleep-and-send loop %s\n",
                CpuText(bareCpu, bareWall, static_cast<std::uint64_t>(rate * bareSeconds)).c_str());
    if (!g_baseline.empty()) {
        std::vector<std::string> quietArgs = args;
        quietArgs.back() = "127.0.0.1:" + std::to_string(PortOf(quiet.get()));
        const ChildResult base = RunSender(quietArgs, g_baseline);
        const ChildResult again = RunSender(quietArgs);
        std::printf(
            "                           earlier build %s, rate %.1f/s; this build %s, rate "
            "%.1f/s\n",
            CpuText(base.cpuSeconds, base.wallSeconds, count).c_str(),
            base.summary.value("rate", 0.0),
            CpuText(again.cpuSeconds, again.wallSeconds, count).c_str(),
            again.summary.value("rate", 0.0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // One argument runs one part: unpaced, paced or memory.
    const auto part = [&](const char* name) { return argc < 2 || std::strcmp(argv[1], name) == 0; };
    if (const char* baseline = std::getenv("LUMBRELLE_BENCH_BASELINE")) g_baseline = baseline;
    const char* env = std::getenv("LUMBRELLE_BENCH_SECONDS");
    const double pacedSeconds = env != nullptr ? std::atof(env) : 10.0;
    constexpr double kUnpacedSeconds = 2.0;

    if (part("unpaced")) {
        UniqueFd sink = UnreadUdpSink();
        const std::string target = "127.0.0.1:" + std::to_string(PortOf(sink.get()));
        // A fixed text, as the raw loop sends.
        const std::vector<std::string> args{"--duration", std::to_string(kUnpacedSeconds),
                                            "--size",     std::to_string(kSize),
                                            "-m",         "benchmark",
                                            "--json",     "-q",
                                            target};
        // Alternate the two three times and keep the best of each: the machine is
        // shared, and the best run is the one least disturbed.
        double raw = 0, program = 0, base = 0;
        for (int round = 0; round < 3; ++round) {
            raw = std::max(raw, RawSendtoRate(PortOf(sink.get()), kUnpacedSeconds));
            program = std::max(program, ProgramRate(args));
            if (!g_baseline.empty()) base = std::max(base, ProgramRate(args, g_baseline));
        }
        std::printf(
            "unpaced UDP %zu B: program %10.0f/s, raw sendto loop %10.0f/s, ratio %.3f (goal >= "
            "0.95) %s\n",
            kSize, program, raw, program / raw, program / raw >= 0.95 ? "ok" : "MISSED");
        if (!g_baseline.empty())
            std::printf("  earlier build %10.0f/s: this build at %.3f of it\n", base,
                        program / base);
        // For information: a text that changes with every message.
        std::vector<std::string> numbered = args;
        numbered[5] = "benchmark {seq}";
        const double numberedRate = ProgramRate(numbered);
        std::printf("  with {seq} in the text: program %10.0f/s, ratio %.3f (information)\n",
                    numberedRate, numberedRate / raw);
    }
    if (part("unpaced")) {
        DrainServer server;
        const std::string target = "127.0.0.1:" + std::to_string(server.Port());
        const std::vector<std::string> args{"--tcp",
                                            "--duration",
                                            std::to_string(kUnpacedSeconds),
                                            "--size",
                                            std::to_string(kSize),
                                            "-m",
                                            "benchmark",
                                            "--json",
                                            "-q",
                                            target};
        double plain = 0, program = 0, base = 0;
        for (int round = 0; round < 3; ++round) {
            plain = std::max(plain, PlainWriteRate(server.Port(), kUnpacedSeconds));
            program = std::max(program, ProgramRate(args));
            if (!g_baseline.empty()) base = std::max(base, ProgramRate(args, g_baseline));
        }
        std::printf(
            "unpaced TCP %zu B: program %10.0f/s, plain write loop %10.0f/s, ratio %.2f (goal >= "
            "3) %s\n",
            kSize, program, plain, program / plain, program / plain >= 3 ? "ok" : "MISSED");
        if (!g_baseline.empty())
            std::printf("  earlier build %10.0f/s: this build at %.3f of it\n", base,
                        program / base);
        std::vector<std::string> numbered = args;
        numbered[6] = "benchmark {seq}";
        const double numberedRate = ProgramRate(numbered);
        std::printf("  with {seq} in the text: program %10.0f/s, ratio %.2f (information)\n",
                    numberedRate, numberedRate / plain);
    }
    if (part("paced"))
        for (const double rate : {1000.0, 10000.0, 100000.0}) Paced(rate, pacedSeconds);
    if (part("memory")) {
        DrainServer server;
        const std::string target = "127.0.0.1:" + std::to_string(server.Port());
        const auto rss = [&](const char* count) {
            return RunSender({"--tcp", "--count", count, "--mark", "-m", "m {seq} {time}", "--json",
                              "-q", target})
                .maxRssKb;
        };
        const long small = rss("100000");
        const long large = rss("10000000");
        std::printf(
            "resident size: %ld kB after 100,000 messages, %ld kB after 10,000,000: growth %.2f MB "
            "(goal < 10 MB) %s\n",
            small, large, (large - small) / 1024.0, (large - small) < 10 * 1024 ? "ok" : "MISSED");
    }
    return 0;
}
