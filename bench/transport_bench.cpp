// Secure and acknowledged transports on loopback, in one run, each figure
// beside its goal:
//  - TLS throughput for 200-byte octet-counted messages written in batches
//    of one TLS record (16 KiB; one TlsClient::Write per batch), against
//    plain TCP writing the same batches; goal: TLS at least 0.7 of plain
//    TCP. The same with 64 KiB batches, for comparison. Both are counted end
//    to end: until the receiving side has read (and, for TLS, decrypted)
//    every byte. Beside the 64 KiB figure, what TLS can reach when the
//    sending thread is the limit: its plain TCP cost plus the cipher's cost
//    for the same bytes, both measured here. The same comparison through
//    lumbrelle-send itself, where building each message is part of the cost
//    on both sides.
//  - RELP throughput at librelp's default window (128) to our own receiver
//    and to rsyslog's imrelp: messages per second until the close is
//    answered, which proves every acknowledgement.
//  - RELP latency from send to acknowledgement, p50 and p99, paced so the
//    window never fills (see there).
// Throughputs are measured in short turns, plain and TLS in alternation;
// each side's figure is its whole count over its whole time. The sending
// and the receiving side each have a core of their own (the RELP part runs
// as the scheduler places it). The machine's load is printed: other work on
// a small machine moves every figure. One argument, tls, program or relp,
// runs that part alone (for a profiler).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "common/unique_fd.h"
#include "net/tls/tls_client.h"
#include "net/tls/tls_server.h"
#include "relp/relp_client.h"
#include "relp/relp_server.h"
#include "support/loopback_sinks.h"
#include "support/rsyslog_fixture.h"
#include "support/test_certificates.h"

namespace lumbrelle {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessageBytes = 200;
// The most plaintext one TLS record carries.
constexpr std::size_t kRecordBytes = 16 * 1024;

// One octet-counted message of exactly kMessageBytes on the wire.
std::string FramedMessage() {
    std::string text = "<13>Dec 12 10:00:00 benchhost lumbrelle: ";
    const std::string prefix = "196 ";
    text.resize(kMessageBytes - prefix.size(), 'x');
    return prefix + text;
}

// As many whole messages as fit in limit bytes.
std::string Batch(std::size_t limit) {
    const std::string one = FramedMessage();
    std::string batch;
    while (batch.size() + one.size() <= limit) batch += one;
    return batch;
}

UniqueFd ConnectPlain(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

// Sender and receiver each get a core of their own, as they would on any
// machine with more than two: left to the scheduler, both sometimes share
// one core and a run measures that instead (half the speed, at random).
void PinToCore(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core % std::max(1u, std::thread::hardware_concurrency()), &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every turn sends the same count, so the harmonic mean of the turns' rates
// is the whole count over the whole time.
double Overall(const std::vector<double>& rates) {
    double inverse = 0;
    for (const double rate : rates) inverse += rate > 0 ? 1 / rate : 1e9;
    return static_cast<double>(rates.size()) / inverse;
}

// Both sides' figures and the goal line for a TLS / plain comparison made in
// turns.
void PrintComparison(const char* plainLabel, const char* tlsLabel, const char* ratioLabel,
                     const std::vector<double>& plain, const std::vector<double>& tls,
                     bool goal = true) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < plain.size(); ++i)
        ratios.push_back(plain[i] > 0 ? tls[i] / plain[i] : 0);
    std::printf("  %-18s %12.0f msg/s   (turns from %.0f to %.0f)\n", plainLabel, Overall(plain),
                *std::min_element(plain.begin(), plain.end()),
                *std::max_element(plain.begin(), plain.end()));
    std::printf("  %-18s %12.0f msg/s   (turns from %.0f to %.0f)\n", tlsLabel, Overall(tls),
                *std::min_element(tls.begin(), tls.end()),
                *std::max_element(tls.begin(), tls.end()));
    const double ratio = Overall(tls) / Overall(plain);
    std::printf("  %-18s %12.2f         %s   (median of the turns' ratios %.2f)\n", ratioLabel,
                ratio,
                !goal           ? "no goal of its own"
                : ratio >= 0.70 ? "goal >= 0.70  met"
                                : "goal >= 0.70  NOT MET",
                Median(ratios));
}

// Bytes per second that AES-128-GCM (the suite both ends choose) seals on
// this thread, in full 16 KiB records: the one cost TLS must add to the
// sending thread of plain TCP.
double SealRate() {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    const unsigned char key[16] = {1}, iv[12] = {2};
    std::vector<unsigned char> in(16 * 1024, 'x'), out(in.size() + 32);
    unsigned char tag[16];
    constexpr int kRecords = 40000;  // 640 MiB
    const auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        int len = 0;
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, sizeof tag, tag);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return kRecords * static_cast<double>(in.size()) / seconds;
}

// Messages per second over plain TCP, one write() per batch.
double PlainTcp(std::size_t batches, const std::string& batch) {
    test::QuietListener listener;
    std::size_t received = 0;
    std::thread sink([&] {
        PinToCore(1);
        UniqueFd conn = listener.Accept();
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t n = ::recv(conn.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received += static_cast<std::size_t>(n);
        }
    });
    const auto start = Clock::now();
    {
        UniqueFd fd = ConnectPlain(listener.Port());
        for (std::size_t b = 0; b < batches; ++b) {
            std::size_t off = 0;
            while (off < batch.size()) {
                const ssize_t n =
                    ::send(fd.get(), batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return 0;
                off += static_cast<std::size_t>(n);
            }
        }
    }
    sink.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(received / kMessageBytes) / seconds;
}

// The same over TLS: one TlsClient::Write per batch, decrypted by a
// TlsServerSession on the other side.
double Tls(std::size_t batches, const std::string& batch, const test::TestCertificates& certs,
           std::string& protocol) {
    const TlsServerContext context(certs.Server().cert, certs.Server().key);
    test::QuietListener listener;
    std::size_t received = 0;
    std::thread sink([&] {
        PinToCore(1);
        UniqueFd conn = listener.Accept();
        TlsServerSession session(context, std::move(conn), "bench");
        while (session.Handshake() != TlsIo::kDone) {
        }
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            std::size_t got = 0;
            if (session.Read(buffer.data(), buffer.size(), got) != TlsIo::kDone) break;
            received += got;
        }
    });
    const auto start = Clock::now();
    {
        TlsClientOptions options;
        options.caFile = certs.CaFile();
        auto client = TlsClient::Connect("127.0.0.1", listener.Port(), options, 10000);
        protocol = client->Protocol();
        for (std::size_t b = 0; b < batches; ++b) client->Write(batch);
        client->Close(1000);
    }
    sink.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(received / kMessageBytes) / seconds;
}

// Runs lumbrelle-send with args and returns its --json summary's rate.
double ProgramRate(const std::vector<std::string>& args) {
    std::string command = LUMBRELLE_SEND_PROGRAM;
    for (const auto& a : args) command += " '" + a + "'";
    command += " --json -q";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    const auto at = out.find("\"rate\":");
    return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 7);
}

// The program end to end: lumbrelle-send over plain TCP and over TLS, both
// octet-counted 200-byte messages, each to a sink that reads (and decrypts)
// everything on a thread of this process.
void ProgramRates(const test::TestCertificates& certs, std::size_t count, double& plainRate,
                  double& tlsRate) {
    const std::vector<std::string> common = {"--framing", "octet", "--size",
                                             "200",       "-n",    std::to_string(count)};
    {
        test::QuietListener listener;
        std::thread sink([&] {
            PinToCore(1);
            UniqueFd conn = listener.Accept();
            std::vector<char> buffer(256 * 1024);
            while (::recv(conn.get(), buffer.data(), buffer.size(), 0) > 0) {
            }
        });
        std::vector<std::string> args = common;
        args.insert(args.begin(), "--tcp");
        args.push_back("127.0.0.1:" + std::to_string(listener.Port()));
        plainRate = ProgramRate(args);
        sink.join();
    }
    {
        const TlsServerContext context(certs.Server().cert, certs.Server().key);
        test::QuietListener listener;
        std::thread sink([&] {
            PinToCore(1);
            UniqueFd conn = listener.Accept();
            TlsServerSession session(context, std::move(conn), "bench");
            try {
                while (session.Handshake() != TlsIo::kDone) {
                }
                std::vector<char> buffer(256 * 1024);
                std::size_t got = 0;
                while (session.Read(buffer.data(), buffer.size(), got) == TlsIo::kDone) {
                }
            } catch (const std::exception&) {
            }
        });
        std::vector<std::string> args = common;
        args.insert(args.begin(), {"--tls", "--ca", certs.CaFile()});
        args.push_back("localhost:" + std::to_string(listener.Port()));
        tlsRate = ProgramRate(args);
        sink.join();
    }
}

// Messages per second over RELP until the close is answered.
double RelpThroughput(const std::string& host, int port, int count, int window) {
    RelpClientOptions options;
    options.window = window;
    const std::string message = FramedMessage().substr(4);
    const auto start = Clock::now();
    RelpClient client(host, port, options);
    for (int i = 0; i < count; ++i) client.Send(message);
    client.Close();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return client.Acknowledged() == static_cast<std::uint64_t>(count) ? count / seconds : 0;
}

std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace
}  // namespace lumbrelle

int main(int argc, char** argv) {
    using namespace lumbrelle;
    const std::string only = argc > 1 ? argv[1] : "";
    cpu_set_t anyCore;
    ::sched_getaffinity(0, sizeof anyCore, &anyCore);
    PinToCore(0);  // the sending side, and lumbrelle-send started from it
    const auto runs = [&only](const char* part) { return only.empty() || only == part; };
    std::printf("machine load (1/5/15 min): %s, %u cores\n", Load().c_str(),
                std::thread::hardware_concurrency());

    const test::TestCertificates certs;
    // Many short turns, plain and TLS in alternation, so that a slow spell
    // of a shared machine (a run here took from 0.6 to 1.4 s of CPU for the
    // same bytes) falls on both sides alike instead of deciding the ratio.
    // The goal's batches are one record each; 64 KiB (four records per
    // write) is shown beside them.
    constexpr int kTurns = 30;
    for (const std::size_t limit : {kRecordBytes, 4 * kRecordBytes}) {
        if (!runs("tls")) break;
        const std::string batch = Batch(limit);
        const std::size_t batches = (190u << 20) / batch.size();  // about 1M messages per turn
        std::vector<double> plain, tls;
        std::string protocol;
        for (int turn = 0; turn < kTurns; ++turn) {
            plain.push_back(PlainTcp(batches, batch));
            tls.push_back(Tls(batches, batch, certs, protocol));
        }
        const bool goal = limit == kRecordBytes;
        std::printf("\n200-byte messages, %zu per write (%zu bytes, %s), %d turns each way%s\n",
                    batch.size() / kMessageBytes, batch.size(),
                    goal ? "one record" : "four records", kTurns, goal ? "" : ", for comparison");
        PrintComparison("plain TCP", ("TLS (" + protocol + ")").c_str(), "TLS / plain TCP", plain,
                        tls, goal);
        if (goal) continue;
        // With four records per write plain TCP keeps its sending thread
        // busy, and sealing comes on top of that: this estimates how far
        // TLS can follow when that thread is the limit.
        const double seal = SealRate();
        const double plainSecondsPerByte = 1 / (Overall(plain) * kMessageBytes);
        std::printf(
            "  AES-128-GCM seal   %12.2f GB/s on this thread: with the sending thread the limit, "
            "TLS reaches about %.2f of plain TCP\n",
            seal / 1e9, plainSecondsPerByte / (plainSecondsPerByte + 1 / seal));
    }

    constexpr int kProgramTurns = 15;
    std::vector<double> plainProgram, tlsProgram;
    for (int turn = 0; turn < kProgramTurns && runs("program"); ++turn) {
        double p = 0, t = 0;
        ProgramRates(certs, 1000000, p, t);
        plainProgram.push_back(p);
        tlsProgram.push_back(t);
    }
    if (runs("program")) {
        std::printf(
            "lumbrelle-send, 1,000,000 octet-counted 200-byte messages (--size 200), %d turns "
            "each way\n",
            kProgramTurns);
        PrintComparison("--tcp", "--tls", "--tls / --tcp", plainProgram, tlsProgram);
    }
    if (!runs("relp")) return 0;
    // librelp's threads and rsyslog start from here and would inherit core 0.
    ::sched_setaffinity(0, sizeof anyCore, &anyCore);

    // RELP to our own receiver.
    std::atomic<long> taken{0};
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    RelpServer server("127.0.0.1", port, [&](std::string_view, std::string_view) { ++taken; });
    constexpr int kRelpCount = 200000;
    std::vector<double> relpOwn;
    for (int run = 0; run < 3; ++run)
        relpOwn.push_back(RelpThroughput("127.0.0.1", port, kRelpCount, 128));

    server.Stop();

    // Latency: librelp tells a client of no single acknowledgement, but our
    // receiver acknowledges each message as soon as its handler returns, so
    // the time from the send to the handler is the time to the
    // acknowledgement less its way back. Paced at 5,000 msg/s, the window
    // never fills: this is the transport's latency, not a queue's.
    std::vector<double> latencyUs;
    {
        std::mutex mutex;
        const int latencyPort = test::FreeLoopbackPort(SOCK_STREAM);
        RelpServer timed("127.0.0.1", latencyPort, [&](std::string_view text, std::string_view) {
            const auto now = Clock::now().time_since_epoch().count();
            const long long sentAt =
                std::atoll(std::string(text.substr(text.rfind(' ') + 1)).c_str());
            std::lock_guard lock(mutex);
            latencyUs.push_back(static_cast<double>(now - sentAt) / 1000.0);
        });
        RelpClient client("127.0.0.1", latencyPort, RelpClientOptions{});
        const std::string prefix = FramedMessage().substr(4, 150) + " ";
        const auto start = Clock::now();
        for (int i = 0; i < 10000; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 200));
            client.Send(prefix + std::to_string(Clock::now().time_since_epoch().count()));
        }
        client.Close();
        timed.Stop();
    }
    std::sort(latencyUs.begin(), latencyUs.end());

    // RELP to rsyslog's imrelp, which writes every message to a file.
    test::RsyslogFixture rsyslog;
    rsyslog.EnableRelp();
    rsyslog.Start();
    std::vector<double> relpRsyslog;
    for (int run = 0; run < 3; ++run) {
        relpRsyslog.push_back(RelpThroughput("127.0.0.1", rsyslog.RelpPort(), 50000, 128));
    }

    std::printf("\nRELP, 196-byte messages, window 128, until the close is answered\n");
    std::printf("  to our receiver    %12.0f msg/s   goal: report\n", Median(relpOwn));
    std::printf("  to rsyslog imrelp  %12.0f msg/s   goal: report\n", Median(relpRsyslog));
    std::printf("RELP send to acknowledgement (our receiver, 10,000 messages at 5,000/s)\n");
    std::printf("  p50 %8.1f us   p99 %8.1f us   max %8.1f us   goal: report\n",
                latencyUs[latencyUs.size() / 2], latencyUs[latencyUs.size() * 99 / 100],
                latencyUs.back());
    return 0;
}
