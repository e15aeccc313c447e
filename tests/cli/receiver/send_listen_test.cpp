// lumbrelle-send against the receiver on loopback: every transport, framing
// and format the sender offers arrives complete and is accounted to the
// sender's own run; a listener restarted under a paced TCP run shows
// exactly which sequences plain TCP lost; a stalled receiver shows in the
// latency from the due time; and --steps arrive as runs of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/receiver/receiver.h"
#include "cli/sender/run_program.h"  // tests/cli/sender
#include "delivery/ledger.h"
#include "syslog/syslog_parser.h"

namespace lumbrelle {
namespace {

const std::string kSend = LUMBRELLE_SEND_PROGRAM;

struct EndToEndCase {
    const char* name;
    std::vector<std::string> sendArgs;  // transport, framing, format
    const char* bind;
    const char* target;
    bool tcp;
    SyslogFormat format;
};

std::uint32_t RunOf(const nlohmann::json& line) {
    return static_cast<std::uint32_t>(
        std::stoul(line["mark"]["run"].get<std::string>(), nullptr, 16));
}

class SendListen : public testing::TestWithParam<EndToEndCase> {};

TEST_P(SendListen, EveryMarkedMessageArrivesAndCountsToTheSendersRun) {
    const EndToEndCase& c = GetParam();
    constexpr int kCount = 3000;
    ReceiverOptions options;
    (c.tcp ? options.tcpPort : options.udpPort) = 0;
    options.bind = c.bind;
    options.expect = kCount;
    options.count = kCount;
    options.idleSeconds = 10;  // bounded: a sender that never comes ends it
    char jsonl[] = "/tmp/lumbrelle-e2e-XXXXXX";
    const UniqueFd jsonlFile(::mkstemp(jsonl));
    options.jsonlPath = jsonl;
    Receiver receiver(options);
    const int port = (c.tcp ? receiver.TcpAddress() : receiver.UdpAddress())->Port();
    StopReason reason{};
    std::thread listening([&] { reason = receiver.Run(); });

    test::ProgramRun run;
    run.args = c.sendArgs;
    for (const std::string& a :
         {std::string("--port"), std::to_string(port), std::string("--count"),
          std::to_string(kCount), std::string("--rate"), std::string("20000"),
          std::string("--mark"), std::string("--json"), std::string("-m"),
          std::string("end to end"), std::string(c.target)})
        run.args.push_back(a);
    const test::ProgramResult sent = test::RunProgram(kSend, run);
    listening.join();
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const auto summary = nlohmann::json::parse(sent.out);

    EXPECT_EQ(reason, StopReason::kCount);
    const auto runs = receiver.Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(FormatRunId(runs[0].run), summary["run"].get<std::string>());
    EXPECT_EQ(runs[0].received, static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(runs[0].missing, "");
    EXPECT_EQ(runs[0].duplicated, 0u);
    // One stream keeps the order; four connections interleave, which the
    // report shows as late arrivals, not as loss.
    if (std::find(c.sendArgs.begin(), c.sendArgs.end(), "--connections") == c.sendArgs.end()) {
        EXPECT_EQ(runs[0].outOfOrder, 0u);
    }
    EXPECT_GT(runs[0].latencyMaxUs, 0u);
    EXPECT_EQ(
        c.format == SyslogFormat::kRfc5424 ? receiver.Stats().rfc5424 : receiver.Stats().rfc3164,
        static_cast<std::uint64_t>(kCount));

    // Each message's text is exactly what was sent: no framing byte (the CR
    // of a CR LF line) left on it, nothing cut. A tag without a colon is the
    // first word of an RFC 3164 message, as receivers read it.
    std::ifstream in(jsonl);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto j = nlohmann::json::parse(line);
        // A run paced by a rate marks how late each message left.
        ASSERT_TRUE(j["mark"].contains("lag_us")) << line;
        const std::string mark = FormatMark({RunOf(j), j["mark"]["seq"].get<std::uint64_t>(),
                                             j["mark"]["time_us"].get<std::int64_t>(),
                                             j["mark"]["lag_us"].get<std::uint64_t>()});
        if (c.format == SyslogFormat::kRfc3164) {
            ASSERT_EQ(j["app_name"], "end") << line;
            ASSERT_EQ(j["text"], "to end " + mark) << line;
        } else {
            ASSERT_EQ(j["text"], "end to end " + mark) << line;
        }
    }
    ::unlink(jsonl);
    EXPECT_EQ(lines, static_cast<std::size_t>(kCount));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SendListen,
    testing::Values(
        EndToEndCase{
            "udp_rfc3164", {"--udp"}, "127.0.0.1", "127.0.0.1", false, SyslogFormat::kRfc3164},
        EndToEndCase{"udp_rfc5424_ipv6",
                     {"--udp", "--format", "rfc5424"},
                     "::1",
                     "::1",
                     false,
                     SyslogFormat::kRfc5424},
        EndToEndCase{
            "tcp_lf_rfc3164", {"--tcp"}, "127.0.0.1", "127.0.0.1", true, SyslogFormat::kRfc3164},
        EndToEndCase{"tcp_octet_rfc5424",
                     {"--tcp", "--framing", "octet", "--format", "rfc5424"},
                     "127.0.0.1",
                     "127.0.0.1",
                     true,
                     SyslogFormat::kRfc5424},
        EndToEndCase{"tcp_octet_four_connections",
                     {"--tcp", "--framing", "octet", "--connections", "4", "--format", "rfc5424"},
                     "::",
                     "::1",
                     true,
                     SyslogFormat::kRfc5424}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::pair<std::uint64_t, std::uint64_t>> ParseRanges(const std::string& text) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(", ", at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        const auto dash = part.find('-');
        const std::uint64_t first = std::stoull(part.substr(0, dash));
        ranges.emplace_back(first,
                            dash == std::string::npos ? first : std::stoull(part.substr(dash + 1)));
        at = end + 2;
    }
    return ranges;
}

// The restart case of plain TCP, measured: the listener stopped (Ctrl-C's
// way) part-way through a paced run and started again at once on the same
// port. Full length (100,000 messages) with LUMBRELLE_FAULTS=long.
TEST(SendListenRestart, TheTwoReportsTogetherNameExactlyTheSequencesLost) {
    const bool full = std::getenv("LUMBRELLE_FAULTS") != nullptr &&
                      std::string(std::getenv("LUMBRELLE_FAULTS")) == "long";
    const std::uint64_t total = full ? 100000 : 30000;
    ReceiverOptions options;
    options.tcpPort = 0;
    auto first = std::make_unique<Receiver>(options);
    const int port = first->TcpAddress()->Port();
    const UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    std::thread listening([&] { first->Run(stop.get()); });

    test::ProgramResult sent;
    std::thread sender([&] {
        test::ProgramRun run;
        run.args = {"--tcp",
                    "--port",
                    std::to_string(port),
                    "--count",
                    std::to_string(total),
                    "--rate",
                    "20000",
                    "--mark",
                    "--json",
                    "--timeout",
                    "10",
                    "-m",
                    "restart",
                    "127.0.0.1"};
        sent = test::RunProgram(kSend, run);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(stop.get(), &one, sizeof one), 8);
    listening.join();
    // The first listener's report, then its sockets go, as with a process that ends.
    const auto before = first->Ledger().Report();
    first.reset();
    options.tcpPort = port;
    options.idleSeconds = 2;
    options.expect = total;
    Receiver second(options);
    second.Run();
    sender.join();

    const auto summary = nlohmann::json::parse(sent.out);
    const std::uint64_t reportedSent = summary["sent"];
    const std::uint64_t reportedFailed = summary["failed"];
    ASSERT_EQ(reportedSent + reportedFailed, total) << sent.err;
    const auto after = second.Ledger().Report();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(before[0].run, after[0].run);
    EXPECT_EQ(before[0].duplicated + after[0].duplicated, 0u);
    // Before the stop the listener saw an unbroken start of the run.
    EXPECT_EQ(before[0].missing, "");
    const std::uint64_t firstPart = before[0].expected;
    std::uint64_t lost = 0;
    std::string lostText;
    for (auto [from, to] : ParseRanges(after[0].missing)) {
        from = std::max(from, firstPart + 1);
        if (from > to) continue;
        lost += to - from + 1;
        lostText += (lostText.empty() ? "" : ", ") + std::to_string(from) +
                    (from == to ? "" : "-" + std::to_string(to));
    }
    const std::uint64_t arrived = before[0].received + after[0].received;
    EXPECT_EQ(arrived + lost, total);
    // Nothing arrives that the sender did not count as sent; what it counted
    // sent but never arrived is the loss plain TCP cannot report.
    EXPECT_LE(arrived, reportedSent);
    EXPECT_GE(lost, reportedFailed);
    std::printf(
        "restart under %llu messages at 20,000/s: sender reported %llu sent, %llu failed; "
        "listeners received %llu (%llu + %llu); lost %llu: %s; reported sent yet lost: %llu\n",
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(reportedSent),
        static_cast<unsigned long long>(reportedFailed), static_cast<unsigned long long>(arrived),
        static_cast<unsigned long long>(before[0].received),
        static_cast<unsigned long long>(after[0].received), static_cast<unsigned long long>(lost),
        lostText.c_str(), static_cast<unsigned long long>(reportedSent - arrived));
    testing::Test::RecordProperty("sent_yet_lost", std::to_string(reportedSent - arrived));
}

// Loss per rate in one command pair: each step arrives as a run of its own,
// and the listener counts exactly what the sender counted per step, with
// each step's first and last arrival. Read back from a store with the
// sender's summary, a loss at the tail of a step shows, which the highest
// sequence seen alone would hide.
TEST(SendListenSteps, EachStepArrivesAsItsOwnRunAndItsTailCountsWithTheSendersSummary) {
    ReceiverOptions options;
    options.tcpPort = 0;
    options.idleSeconds = 2;  // ends after the last step
    char jsonl[] = "/tmp/lumbrelle-steps-XXXXXX";
    const UniqueFd jsonlFile(::mkstemp(jsonl));
    options.jsonlPath = jsonl;
    Receiver receiver(options);
    const int port = receiver.TcpAddress()->Port();
    std::thread listening([&] { receiver.Run(); });
    test::ProgramRun run;
    run.args = {"--tcp",           "--steps", "500,1000,2000",
                "--step-duration", "1",       "--mark",
                "--json",          "-q",      "127.0.0.1:" + std::to_string(port)};
    const test::ProgramResult sent = test::RunProgram(kSend, run);
    listening.join();
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const auto steps = nlohmann::json::parse(sent.out)["steps"];
    const auto runs = receiver.Ledger().Report();
    ASSERT_EQ(steps.size(), 3u) << sent.out;
    ASSERT_EQ(runs.size(), 3u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FormatRunId(runs[i].run), steps[i]["run"]);
        EXPECT_EQ(runs[i].received, steps[i]["sent"].get<std::uint64_t>());
        EXPECT_EQ(runs[i].expected, steps[i]["sent"].get<std::uint64_t>());
        EXPECT_EQ(runs[i].missingCount, 0u);
        EXPECT_EQ(runs[i].dueSamples, runs[i].received);
        // A second at each rate, give or take what a busy machine costs.
        EXPECT_GE(runs[i].received, steps[i]["rate"].get<double>() * 0.9);
        // The arrivals span the step, and the steps follow one another.
        EXPECT_GE(runs[i].lastUs - runs[i].firstUs, 800'000);
        if (i > 0) {
            EXPECT_LE(runs[i - 1].lastUs, runs[i].firstUs);
        }
    }

    // The store: every line but the last ten of the second step.
    const std::string stepTwo = steps[1]["run"];
    std::vector<std::string> lines;
    std::size_t stepTwoLines = 0;
    {
        std::ifstream in(jsonl);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
            if (nlohmann::json::parse(line)["mark"]["run"] == stepTwo) ++stepTwoLines;
        }
    }
    ::unlink(jsonl);
    const std::string store = std::string(jsonl) + ".store";
    const std::string summary = std::string(jsonl) + ".summary";
    {
        std::ofstream out(store);
        std::size_t seen = 0;
        for (const std::string& line : lines) {
            if (nlohmann::json::parse(line)["mark"]["run"] == stepTwo && ++seen > stepTwoLines - 10)
                continue;
            out << line << "\n";
        }
        std::ofstream(summary) << sent.out;
    }
    test::ProgramRun read;
    read.args = {"--read", store, "--expect-from", summary, "--json", "-q"};
    const test::ProgramResult report = test::RunProgram(LUMBRELLE_LISTEN_PROGRAM, read);
    ::unlink(store.c_str());
    ::unlink(summary.c_str());
    EXPECT_EQ(report.exitCode, 1) << report.err;
    const auto readRuns = nlohmann::json::parse(report.out)["runs"];
    ASSERT_EQ(readRuns.size(), 3u) << report.out;
    for (std::size_t i = 0; i < readRuns.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readRuns[i]["run"], steps[i]["run"]);
        EXPECT_EQ(readRuns[i]["expected"], steps[i]["sent"]);
        EXPECT_EQ(readRuns[i]["missing_count"], i == 1 ? 10 : 0) << readRuns[i]["missing"];
    }
    const std::uint64_t last = steps[1]["sent"];
    EXPECT_EQ(readRuns[1]["missing"], std::to_string(last - 9) + "-" + std::to_string(last));
}

// A loopback relay between the sender and the listener that stops reading
// once, for a while: a receiver that pushes back, as a slow store does. Its
// small receive buffer leaves the sender's own buffer as the main store of
// what waits, so few messages wait in buffers and the rest in the sender.
class StallingRelay {
public:
    StallingRelay(int toPort, std::chrono::milliseconds stallAfter,
                  std::chrono::milliseconds stallFor)
        : listening_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int small = 64 * 1024;
        ::setsockopt(listening_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listening_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listening_.get(), 1), 0);
        ::getsockname(listening_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([=, this] { Relay(toPort, stallAfter, stallFor); });
    }
    ~StallingRelay() { thread_.join(); }
    int Port() const { return port_; }

private:
    void Relay(int toPort, std::chrono::milliseconds stallAfter,
               std::chrono::milliseconds stallFor) {
        using Clock = std::chrono::steady_clock;
        pollfd waiting{listening_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1) return;
        const UniqueFd from(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const UniqueFd to(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(toPort));
        if (!from.valid() ||
            ::connect(to.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        std::optional<Clock::time_point> stallAt;
        std::vector<char> buffer(256 * 1024);
        while (Clock::now() < giveUp) {
            if (stallAt && Clock::now() >= *stallAt) {
                std::this_thread::sleep_for(stallFor);
                stallAt = Clock::time_point::max();
            }
            pollfd readable{from.get(), POLLIN, 0};
            if (::poll(&readable, 1, 100) == 0) continue;
            const ssize_t got = ::read(from.get(), buffer.data(), buffer.size());
            if (got <= 0) return;
            if (!stallAt) stallAt = Clock::now() + stallAfter;
            for (ssize_t put = 0; put < got;) {
                const ssize_t wrote = ::write(to.get(), buffer.data() + put, got - put);
                if (wrote <= 0) return;
                put += wrote;
            }
        }
    }

    UniqueFd listening_;
    int port_ = 0;
    std::thread thread_;
};

// A receiver that stops reading for a second: the sender falls behind its
// rate, and its messages leave late. Measured from when they left, only the
// few that waited in the buffers show the stall; measured from when they
// were due, every message held back in the sender does.
TEST(SendListenStall, LatencyFromTheDueTimeShowsTheStallTheSendTimeHides) {
    constexpr int kCount = 10000;
    ReceiverOptions options;
    options.tcpPort = 0;
    options.count = kCount;
    options.idleSeconds = 10;  // bounded: a sender that never comes ends it
    Receiver receiver(options);
    StopReason reason{};
    std::thread listening([&] { reason = receiver.Run(); });
    StallingRelay relay(receiver.TcpAddress()->Port(), std::chrono::seconds(3),
                        std::chrono::seconds(1));

    test::ProgramRun run;
    // Messages large enough that the socket buffers hold a small part of
    // the second the receiver stalls: the sender's buffer grows to
    // net.ipv4.tcp_wmem's limit (4 MB by default), some 64 messages, below
    // the 1% that p99 looks past.
    run.args = {"--tcp",
                "--count",
                std::to_string(kCount),
                "--rate",
                "1000",
                "--size",
                "64000",
                "--mark",
                "--json",
                "-q",
                "127.0.0.1:" + std::to_string(relay.Port())};
    const test::ProgramResult sent = test::RunProgram(kSend, run);
    listening.join();
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const auto summary = nlohmann::json::parse(sent.out);
    ASSERT_EQ(reason, StopReason::kCount);
    const auto runs = receiver.Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    const RunReport& r = runs[0];
    EXPECT_EQ(r.received, static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(r.dueSamples, static_cast<std::uint64_t>(kCount));
    std::printf(
        "stall of 1 s: latency from send p99 %llu us, max %llu us; from due time p99 "
        "%llu us, max %llu us; sender at worst %.1f ms behind\n",
        static_cast<unsigned long long>(r.latencyP99Us),
        static_cast<unsigned long long>(r.latencyMaxUs),
        static_cast<unsigned long long>(r.latencyDueP99Us),
        static_cast<unsigned long long>(r.latencyDueMaxUs), summary["max_behind_ms"].get<double>());
    EXPECT_GE(r.latencyDueP99Us, 500'000u);
    EXPECT_GE(r.latencyDueMaxUs, 900'000u);
    EXPECT_LT(r.latencyP99Us, r.latencyDueP99Us / 2);
    // The sender knows how far behind it fell: most of the stall, which the
    // due-time latency of its worst message adds the way to the receiver to.
    const double behindMs = summary["max_behind_ms"].get<double>();
    EXPECT_GE(behindMs, 500.0);
    EXPECT_LE(behindMs, r.latencyDueMaxUs / 1000.0 + 50.0);
}

}  // namespace
}  // namespace lumbrelle
