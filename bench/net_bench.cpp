// Delivery figures on loopback, in one run:
//  - messages per second of TIdSysLog::SendText;
//  - of a plain sendto loop that does the same per-message work the client
//    must do (one own-address lookup, one local time, the text);
//  - of a bare sendto loop;
//  - the time of TIdTCPClient::OpenConnection to a loopback listener.
// Goals: SendText at least 0.9 of the plain loop with the same work;
// OpenConnection under 5 ms. Rates are per wall-clock second. Each
// OpenConnection binds a fresh local port and leaves it in TIME_WAIT, so
// keep its iterations modest; --benchmark_repetitions=N prints medians.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "common/unique_fd.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "support/loopback_sinks.h"

namespace lumbrelle {
namespace {

const std::string kText = "lumbrelle benchmark message text";

sockaddr_in SinkAddress(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

void BM_SendText(benchmark::State& state) {
    test::UdpSink sink;  // never read: the kernel drops what does not fit
    TIdSysLog client;
    client.SetBroadcastEnabled(true);
    client.SetActive(true);
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    for (auto _ : state) client.SendText(kText, sfUserLevel, slNotice);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendText)->UseRealTime();

// The per-message work done by hand: own host name resolved, local time
// read and formatted, one datagram sent on a kept socket.
void BM_PlainSendtoWithSameWork(benchmark::State& state) {
    test::UdpSink sink;
    const UniqueFd socketFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketFd.get();
    const sockaddr_in to = SinkAddress(sink.Port());
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char datagram[1100];
    for (auto _ : state) {
        char name[250] = {};
        gethostname(name, sizeof name - 1);
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answer = nullptr;
        char address[INET_ADDRSTRLEN] = "0.0.0.0";
        if (getaddrinfo(name, nullptr, &hints, &answer) == 0) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr, address,
                      sizeof address);
            freeaddrinfo(answer);
        }
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        const int length = std::snprintf(
            datagram, sizeof datagram, "<%d>%s %2d %.2d:%.2d:%.2d %s %s", 13, kMonths[tm.tm_mon],
            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, address, kText.c_str());
        sendto(fd, datagram, static_cast<std::size_t>(length), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSendtoWithSameWork)->UseRealTime();

void BM_BareSendto(benchmark::State& state) {
    test::UdpSink sink;
    const UniqueFd socketFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketFd.get();
    const sockaddr_in to = SinkAddress(sink.Port());
    const std::string datagram = "<13>Mar  5 14:07:09 127.0.0.1 " + kText;
    for (auto _ : state) {
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSendto)->UseRealTime();

void BM_OpenConnection(benchmark::State& state) {
    test::TcpLineServer server;
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    for (auto _ : state) {
        client.OpenConnection(5000);
        state.PauseTiming();
        client.CloseConnection();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenConnection)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

// Keeps the figures of every run so the ratios can be printed at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions only the medians count.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // "BM_SendText/real_time" is filed under "BM_SendText".
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) rates[name] = items->second;
            seconds[name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    std::map<std::string, double> rates;
    std::map<std::string, double> seconds;
};

}  // namespace
}  // namespace lumbrelle

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lumbrelle::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double sendText = reporter.rates["BM_SendText"];
    const double plain = reporter.rates["BM_PlainSendtoWithSameWork"];
    const double bare = reporter.rates["BM_BareSendto"];
    std::printf("\nSendText                     %10.0f msg/s\n", sendText);
    std::printf("plain sendto, same work      %10.0f msg/s\n", plain);
    std::printf("bare sendto                  %10.0f msg/s\n", bare);
    if (plain > 0) {
        std::printf("SendText / plain with work   %10.2f   (goal >= 0.90: %s)\n", sendText / plain,
                    sendText / plain >= 0.9 ? "met" : "NOT met");
    }
    if (bare > 0) std::printf("plain with work / bare       %10.2f\n", plain / bare);
    if (reporter.seconds.count("BM_OpenConnection") != 0) {
        const double ms = reporter.seconds["BM_OpenConnection"] * 1e3;
        std::printf("OpenConnection on loopback   %10.3f ms (goal < 5 ms: %s)\n", ms,
                    ms < 5.0 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
