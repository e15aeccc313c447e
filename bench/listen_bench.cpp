// lumbrelle-listen's speed and memory, each figure beside its goal and a
// baseline measured in the same run:
//  - TCP: marked RFC 5424 lines from one connection, split, parsed and
//    accounted, against a bare loop that only reads and counts LFs.
//    Goal: at least 500,000 lines/s.
//  - UDP: paced datagrams for S seconds at rising rates; the highest rate
//    with no loss, against a bare recvmmsg loop at the first rate.
//    Goal: no loss at 100,000 msg/s for 10 s.
//  - Memory: resident size of the ledger over 10 million in-order messages.
//    Goal: flat (one range, no growth beyond the fixed histogram). And what
//    a run's per-second series holds after 24 hours at 100 msg/s with
//    latencies spread over 4 powers of two. Goal: at most 4096 bins, < 4 MB.
//
//   listen_bench [SECONDS] [lumbrelle-send PATH]
// SECONDS per UDP rate (default 10). The UDP load comes from
// `lumbrelle-send --rate R --mark` (the given one, else the one of the same
// build when it is there), else from a built-in paced sender.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/receiver/receiver.h"
#include "common/schedule.h"
#include "delivery/ledger.h"
#include "delivery/mark.h"
#include "delivery/run_series.h"
#include "net/tcp_listener.h"
#include "net/udp_listener.h"

// The process environment, passed to posix_spawn so the spawned sender inherits it.
extern char** environ;

namespace lumbrelle {
namespace {

// Wall-clock microseconds from CLOCK_REALTIME. This is the send time put in marks and the clock
// the ledger records are taken against.
std::int64_t NowUs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Reads VmRSS from /proc/self/status, in kB. substr(6) skips "VmRSS:", and stol skips the leading
// blanks and stops at " kB". Returns -1 when no such line is found.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A fixed RFC 5424 header and "load", followed by a mark that carries the run, the sequence number
// and the current time in microseconds.
std::string Line(std::uint32_t run, std::uint64_t seq) {
    return "<134>1 2026-12-12T10:00:00.000000Z bench.host lumbrelle-send 4242 LOAD - load " +
           FormatMark({run, seq, NowUs()});
}

// A failed connect is only printed. The descriptor is returned either way, so the following writes
// fail instead.
UniqueFd ConnectTo(const SocketAddress& address) {
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
        0)
        std::perror("connect");
    return fd;
}

// Loops until every byte is sent, because send may write only part of the data. MSG_NOSIGNAL turns
// a closed peer into an error instead of SIGPIPE. On any error the function returns silently, so a
// short stream shows up as fewer lines received.
void WriteAll(int fd, const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void Tcp() {
    // The two million lines are built before any timing starts, with about 110 bytes reserved per
    // line. Their mark times are therefore build times, not send times.
    constexpr std::uint64_t kLines = 2000000;
    std::string stream;
    stream.reserve(kLines * 110);
    for (std::uint64_t seq = 1; seq <= kLines; ++seq) stream += Line(0x7cb00001, seq) + "\n";

    // Baseline: read and count LFs, nothing else.
    double baseline = 0;
    {
        ReceiverOptions options;
        options.tcpPort = 0;
        const TcpListener listener("127.0.0.1", 0);
        std::thread sender([&] {
            const UniqueFd fd = ConnectTo(listener.Local());
            WriteAll(fd.get(), stream);
        });
        std::optional<AcceptedConnection> accepted;
        while (!(accepted = const_cast<TcpListener&>(listener).Accept())) std::this_thread::yield();
        std::vector<char> buffer(256 * 1024);
        std::uint64_t lines = 0;
        const std::int64_t start = MonotonicNs();
        for (;;) {
            const ssize_t n = ::recv(accepted->fd.get(), buffer.data(), buffer.size(), 0);
            // EAGAIN is retried. A return of 0 (the sender finished and closed) or an error ends
            // the count.
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            // memchr finds each LF in the n bytes read, and p steps past each hit, so a read with
            // three LFs adds 3.
            for (const char* p = buffer.data();
                 (p = static_cast<const char*>(std::memchr(p, '\n', buffer.data() + n - p))) !=
                 nullptr;
                 ++p)
                ++lines;
        }
        // Lines per second from the first recv until the sender's close is seen.
        baseline = static_cast<double>(lines) / (static_cast<double>(MonotonicNs() - start) / 1e9);
        sender.join();
    }

    ReceiverOptions options;
    options.tcpPort = 0;
    options.count = kLines;
    Receiver receiver(options);
    std::thread sender([&] {
        const UniqueFd fd = ConnectTo(*receiver.TcpAddress());
        WriteAll(fd.get(), stream);
    });
    const long rssBefore = ResidentKb();
    const std::int64_t start = MonotonicNs();
    receiver.Run();
    const double seconds = static_cast<double>(MonotonicNs() - start) / 1e9;
    sender.join();
    // The run is identified by 0x7cb00001, so runs[0] is expected to be it. An empty report counts
    // all kLines as missing.
    const auto runs = receiver.Ledger().Report();
    const double rate = static_cast<double>(receiver.Stats().received) / seconds;
    std::printf("TCP, one connection, %llu marked RFC 5424 lines of %zu bytes\n",
                static_cast<unsigned long long>(kLines), stream.size() / kLines);
    std::printf("  parsed and accounted    %10.0f lines/s   goal >= 500000   %s\n", rate,
                rate >= 500000 ? "met" : "NOT MET");
    std::printf("  baseline read+count LF  %10.0f lines/s   (ratio %.2f)\n", baseline,
                rate / baseline);
    std::printf("  missing %llu, receiver resident size grew %ld KB\n",
                static_cast<unsigned long long>(runs.empty() ? kLines : runs[0].missingCount),
                ResidentKb() - rssBefore);
}

// Sends `rate` datagrams per second for `seconds`, in batches per 1 ms
// deadline, to address. Returns how many were sent.
std::uint64_t PacedUdp(const SocketAddress& address, std::uint64_t rate, double seconds,
                       std::uint32_t run) {
    const UniqueFd fd(::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The total to send, for example 100,000/s times 10 s gives 1,000,000.
    const std::uint64_t total = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
    const Schedule schedule(MonotonicNs(), 1000000);
    std::uint64_t sent = 0;
    std::vector<std::string> texts;
    std::vector<mmsghdr> messages;
    std::vector<iovec> iovs;
    for (std::uint64_t tick = 1; sent < total; ++tick) {
        const std::int64_t deadline = schedule.Deadline(tick);
        // The tick's deadline in nanoseconds is split into seconds and nanoseconds for an absolute
        // CLOCK_MONOTONIC sleep.
        const timespec at{deadline / 1000000000, deadline % 1000000000};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        // The cumulative count owed by this tick, capped at total. For example, at 150,000/s tick
        // 1 owes 150 and tick 7 owes 1,050. Each tick sends sequences sent+1 through due, so the
        // batches add up to exactly total.
        const std::uint64_t due = std::min(total, rate * tick / 1000);
        texts.clear();
        for (std::uint64_t seq = sent + 1; seq <= due; ++seq) texts.push_back(Line(run, seq));
        // The batch is rebuilt each tick. The iovecs point into texts, which must stay unchanged
        // until sendmmsg has taken them.
        messages.assign(texts.size(), mmsghdr{});
        iovs.resize(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            iovs[i] = {texts[i].data(), texts[i].size()};
            messages[i].msg_hdr.msg_iov = &iovs[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&address.storage);
            messages[i].msg_hdr.msg_namelen = address.length;
        }
        std::size_t done = 0;
        // sendmmsg can accept fewer messages than offered, so the loop resumes at done. On an
        // error the rest of the batch is abandoned, but sent still moves to due, so those messages
        // count as sent.
        while (done < messages.size()) {
            const int n = ::sendmmsg(fd.get(), messages.data() + done, messages.size() - done, 0);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        sent = due;
    }
    return sent;
}

std::uint64_t SendWithProgram(const char* program, int port, std::uint64_t rate, double seconds) {
    // The child is asked for rate times seconds messages. That same count is returned once the
    // child exits, whatever its status, and 0 is returned when the spawn fails.
    const std::string count =
        std::to_string(static_cast<std::uint64_t>(static_cast<double>(rate) * seconds));
    const std::string rateText = std::to_string(rate);
    const std::string portText = std::to_string(port);
    std::vector<std::string> args = {program,   "--udp",   "--port",    portText, "--format",
                                     "rfc5424", "--count", count,       "--rate", rateText,
                                     "--mark",  "--quiet", "--message", "load",   "127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::stoull(count);
}

struct UdpResult {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t missing = 0;
    std::uint64_t kernelDrops = 0;
    double achieved = 0;  // msg/s between the first and the last arrival
};

UdpResult UdpAtRate(std::uint64_t rate, double seconds, const char* program) {
    ReceiverOptions options;
    options.udpPort = 0;
    Receiver receiver(options);
    // The sender thread writes to this eventfd to end receiver.Run after the load has finished.
    const UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    UdpResult result;
    std::thread sender([&] {
        const SocketAddress to = *receiver.UdpAddress();
        result.sent = program != nullptr
                          ? SendWithProgram(program, to.Port(), rate, seconds)
                          : PacedUdp(to, rate, seconds, static_cast<std::uint32_t>(rate));
        // Waits 300 ms so datagrams still in flight reach the receiver before it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the last ones land
        const std::uint64_t one = 1;
        if (::write(stop.get(), &one, sizeof one) != 8) std::perror("write");
    });
    receiver.Run(stop.get());
    sender.join();
    result.received = receiver.Stats().received;
    const auto runs = receiver.Ledger().Report();
    // Missing counts the gaps the ledger found plus any sent messages beyond what it expected. For
    // example, sent 1,000,000, expected 999,990 and missingCount 5 give 15.
    result.missing =
        runs.empty() ? result.sent : runs[0].missingCount + (result.sent - runs[0].expected);
    result.kernelDrops = receiver.Stats().kernelDrops;
    const auto& stats = receiver.Stats();
    // The rate is the number of gaps between arrivals over the span from first to last. For
    // example, 1,000,000 received over 10 s gives 99,999.9/s. A single arrival leaves it at 0.
    if (stats.lastUs > stats.firstUs)
        result.achieved = static_cast<double>(stats.received - 1) /
                          (static_cast<double>(stats.lastUs - stats.firstUs) / 1e6);
    return result;
}

// The bare baseline: one recvmmsg loop counting datagrams, nothing parsed.
std::uint64_t BareUdpAtRate(std::uint64_t rate, double seconds) {
    UdpListener listener("127.0.0.1", 0);
    std::atomic<bool> done{false};
    std::uint64_t sent = 0;
    std::thread sender([&] {
        sent = PacedUdp(listener.Local(), rate, seconds, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    // A sink that only counts datagrams, with no parsing and no accounting.
    struct Counter : DatagramSink {
        std::uint64_t n = 0;
        void OnDatagram(std::string_view, const SocketAddress&, bool) override { ++n; }
    } counter;
    while (!done) {
        // When a batch returns nothing, the loop sleeps 100 µs instead of spinning. The result is
        // sent minus counted, which is the datagrams lost.
        if (listener.ReceiveBatch(counter) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    sender.join();
    return sent - counter.n;
}

void Udp(double seconds, const char* program) {
    std::printf("UDP, %.0f s per rate, %s\n", seconds,
                program != nullptr ? "load from lumbrelle-send --rate"
                                   : "load from the built-in paced sender");
    {
        // A throwaway listener that shows the receive buffer size the kernel actually granted.
        UdpListener probe("127.0.0.1", 0);
        std::printf("  receive buffer granted %d bytes\n", probe.ReceiveBuffer());
    }
    std::uint64_t bestLossless = 0;
    // The rates rise, and the loop stops at the first one with any loss. bestLossless is therefore
    // the last clean rate, or 0 if 100,000 already lost messages.
    for (const std::uint64_t rate : {100000ull, 150000ull, 200000ull, 300000ull}) {
        const UdpResult r = UdpAtRate(rate, seconds, program);
        std::printf(
            "  %7llu msg/s (arrived at %.0f/s): sent %llu, received %llu, missing %llu, kernel "
            "drops %llu%s\n",
            static_cast<unsigned long long>(rate), r.achieved,
            static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
            static_cast<unsigned long long>(r.missing),
            static_cast<unsigned long long>(r.kernelDrops),
            rate == 100000 ? "   goal: missing 0" : "");
        if (r.missing == 0 && r.received == r.sent)
            bestLossless = rate;
        else
            break;
    }
    std::printf("  highest lossless rate tried: %llu msg/s   goal >= 100000   %s\n",
                static_cast<unsigned long long>(bestLossless),
                bestLossless >= 100000 ? "met" : "NOT MET");
    std::printf("  baseline bare recvmmsg loop at 100000 msg/s: missing %llu\n",
                static_cast<unsigned long long>(BareUdpAtRate(100000, seconds)));
}

void Memory() {
    constexpr std::uint64_t kMessages = 10000000;
    DeliveryLedger ledger;
    // The first record allocates the histogram before the baseline size is read, so later growth
    // excludes it.
    ledger.Record({1, 1, NowUs()}, NowUs());  // the histogram's fixed part
    const long before = ResidentKb();
    const std::int64_t now = NowUs();
    // Sequences 2 through 10,000,000 arrive in order with 50 µs latency, which the goal expects to
    // keep as one range.
    for (std::uint64_t seq = 2; seq <= kMessages; ++seq) ledger.Record({1, seq, now - 50}, now);
    const long after = ResidentKb();
    std::printf("Memory, ledger over %llu in-order messages of one run\n",
                static_cast<unsigned long long>(kMessages));
    std::printf("  resident size grew %ld KB, %zu range(s) held   goal: flat   %s\n",
                after - before, ledger.RangeCount(),
                (after - before) < 1024 && ledger.RangeCount() == 1 ? "met" : "NOT MET");

    RunSeries series;
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> spread(0, 4);
    std::uint64_t seq = 0;
    // Steps of 10,000 µs over 86,400 s make 8,640,000 records, 100 per second.
    for (std::int64_t us = 0; us < std::int64_t{86400} * 1000000; us += 10000) {
        // The latency is 100 times 2^u, with u uniform in [0, 4), so it ranges from 100 µs to just
        // under 1,600 µs across four powers of two.
        const auto latency = static_cast<std::int64_t>(100 * std::exp2(spread(random)));
        series.Record(++seq, now + us, now + us + latency, RunSeries::Arrival::kFirst);
    }
    const double mb = static_cast<double>(series.MemoryBytes()) / (1024 * 1024);
    std::printf("Memory, one run's series after 24 h at 100 msg/s\n");
    std::printf("  %zu bins of %llu s, %.2f MB   goal: <= 4096 bins, < 4 MB   %s\n",
                series.BinCount(), static_cast<unsigned long long>(series.BinSeconds()), mb,
                series.BinCount() <= RunSeries::kMaxBins && mb < 4 ? "met" : "NOT MET");
}

}  // namespace
}  // namespace lumbrelle

int main(int argc, char** argv) {
    // The seconds per UDP rate come from the first argument (atof), otherwise 10.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    // The sender of the same build, when there is one: build/stage/bin beside build/bench.
    std::string found;
    if (argc > 2) {
        found = argv[2];
    } else {
        char self[4096] = {};
        // readlink does not NUL-terminate its result. The zeroed buffer and the size minus 1 keep
        // a terminator in place. The executable's directory followed by ../stage/bin gives the
        // candidate path.
        if (::readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
            std::string dir(self);
            dir = dir.substr(0, dir.rfind('/'));
            const std::string candidate = dir + "/../stage/bin/lumbrelle-send";
            if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
        }
    }
    // The pointer points into found, which lives until main returns.
    const char* program = found.empty() ? nullptr : found.c_str();
    // Memory runs first, before the TCP and UDP parts create any receivers or threads.
    lumbrelle::Memory();
    lumbrelle::Tcp();
    lumbrelle::Udp(seconds, program);
    return 0;
}
