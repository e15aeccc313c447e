// lumbrelle-send over TLS and RELP against rsyslog (its OpenSSL stream
// driver and imrelp), with certificates made at test time: delivery, the
// refusals and their causes, and the option checks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/unique_fd.h"
#include "net/tls/tls_server.h"
#include "net/tls/tls_sink.h"
#include "relp/relp_server.h"
#include "run_program.h"
#include "support/loopback_sinks.h"
#include "support/rsyslog_fixture.h"
#include "support/test_certificates.h"

namespace lumbrelle::test {
namespace {

using namespace std::chrono_literals;

// Each run is bounded at two minutes.
ProgramResult Send(std::vector<std::string> args) {
    ProgramRun run;
    run.args = std::move(args);
    run.limit = 120s;
    return RunProgram(LUMBRELLE_SEND_PROGRAM, run);
}

std::string Target(int port) {
    return "localhost:" + std::to_string(port);
}

// Messages of one test: their text holds the token.
std::size_t CountWith(const RsyslogFixture& rsyslog, const std::string& token, std::size_t count) {
    // Counts raw received lines holding the token, recounting from zero on each poll; it stops at
    // count or after ten seconds, so it may return fewer, or more when other runs left matching
    // lines.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t n = 0;
    do {
        n = 0;
        for (const auto& line : rsyslog.Lines())
            if (line.find(token) != std::string::npos) ++n;
        if (n >= count) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return n;
}

// A RELP receiver that acknowledges the first messages and then none: librelp
// answers a message only once its handler has returned, and from then on the
// handler holds on until the receiver goes.
class StallingRelpReceiver {
public:
    // The server's handler is Hold, so every message passes through the count below; the port is
    // picked free before the server binds it.
    explicit StallingRelpReceiver(int acknowledged)
        : acknowledged_(acknowledged),
          port_(test::FreeLoopbackPort(SOCK_STREAM)),
          server_("127.0.0.1", port_, [this](std::string_view, std::string_view) { Hold(); }) {}
    // Releases the held handlers before Stop, so a handler blocked in Hold can return and the
    // server's thread can end.
    ~StallingRelpReceiver() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
        server_.Stop();
    }
    int Port() const { return port_; }
    long Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void Hold() {
        std::unique_lock lock(mutex_);
        // Counts every message, held or not: with acknowledged 300, messages 1 to 300 return at
        // once and get answered, and message 301 and later wait for the release.
        if (++seen_ <= acknowledged_) return;
        releasedChanged_.wait(lock, [this] { return released_; });
    }
    const int acknowledged_;
    const int port_;
    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    int seen_ = 0;
    bool released_ = false;
    RelpServer server_;  // last: its thread calls Hold
};

// A TLS 1.3 receiver that requires a client certificate and, once it
// accepted one, says nothing (no session tickets), as some syslog daemons
// do: the client learns of acceptance only by the absence of a refusal. It
// counts the connections it took and the lines each delivered.
class SilentClientCertReceiver {
public:
    /// refusalDelay > 0: every client certificate is judged for that long,
    /// then refused, so the refusal comes after the client wrote (and, past
    /// the verdict wait, counted) what it had.
    SilentClientCertReceiver(const CertificatePair& server, const std::string& caFile,
                             std::chrono::milliseconds refusalDelay = 0ms)
        : ctx_(SSL_CTX_new(TLS_server_method())), stop_(::eventfd(0, EFD_CLOEXEC)) {
        // TLS 1.3 only and no tickets, so after the handshake the server sends nothing unless it
        // refuses.
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        SSL_CTX_set_num_tickets(ctx_, 0);
        if (SSL_CTX_use_certificate_chain_file(ctx_, server.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, server.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1)
            throw std::runtime_error("cannot set up the test receiver");
        // Static and shared by every instance, so the last one constructed sets it; the callback
        // is installed only for a positive delay, otherwise OpenSSL's own verification against the
        // CA file decides.
        refusalDelay_ = refusalDelay;
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           refusalDelay > 0ms ? &SlowRefusal : nullptr);
        listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Port zero lets the kernel choose; getsockname then reads back the chosen port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_.get(), 64) != 0 ||
            ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        // The acceptor starts only once the socket listens and port_ is set.
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~SilentClientCertReceiver() {
        // Writing to the eventfd wakes Accept's poll so it returns; sessions are joined after the
        // acceptor, when nothing else can add to sessions_.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(stop_.get(), &one, sizeof one);
        acceptor_.join();
        for (std::thread& t : sessions_) t.join();
        SSL_CTX_free(ctx_);
    }
    int Port() const { return port_; }
    int Connections() const { return connections_; }
    long Lines() const { return lines_; }

private:
    static int SlowRefusal(int, X509_STORE_CTX* store) {
        // Certificates above the leaf pass untouched; the leaf is held for the delay, then marked
        // rejected, and returning 0 fails the handshake.
        if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
        std::this_thread::sleep_for(refusalDelay_.load());
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    void Accept() {
        for (;;) {
            pollfd p[2] = {{listen_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            // Ends on the stop signal, on a poll error, or after twenty seconds without any
            // connection.
            if (::poll(p, 2, 20000) <= 0 || (p[1].revents & POLLIN) != 0) return;
            UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // A failed accept is skipped and the loop polls again.
            if (!conn) continue;
            ++connections_;
            // Each connection gets its own thread, which takes ownership of the descriptor.
            sessions_.emplace_back(
                [this, fd = std::move(conn)]() mutable { Serve(std::move(fd)); });
        }
    }
    void Serve(UniqueFd fd) {
        const timeval bound{5, 0};  // a test that goes wrong still ends
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd.get());
        // Lines are counted as LF bytes per read, which fits LF framing; reading ends at the
        // peer's close, an error or the five-second receive timeout.
        if (SSL_accept(ssl) == 1) {
            char buffer[16384];
            int n;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                lines_ += std::count(buffer, buffer + n, '\n');
            // Answers the sender's close_notify with its own.
            if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // Empties this thread's OpenSSL error queue so a failed handshake leaves nothing queued
        // behind.
        ERR_clear_error();
    }
    // Read by OpenSSL's verify callback, which has no user pointer of its own.
    static inline std::atomic<std::chrono::milliseconds> refusalDelay_{0ms};
    SSL_CTX* ctx_;
    UniqueFd listen_;
    UniqueFd stop_;
    int port_ = 0;
    // Atomic because the acceptor and several session threads update them while the test thread
    // reads them.
    std::atomic<int> connections_{0};
    std::atomic<long> lines_{0};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;  // touched by the acceptor only until it is joined
};

class SenderSecureTest : public testing::Test {
protected:
    // The certificates come first, since both daemons are configured with their files: one rsyslog
    // takes TLS and plain RELP, a second takes RELP over TLS.
    static void SetUpTestSuite() {
        certs = std::make_unique<TestCertificates>();
        rsyslog = std::make_unique<RsyslogFixture>();
        const RsyslogTlsFiles files{certs->CaFile(), certs->Server().cert, certs->Server().key,
                                    "anon"};
        rsyslog->EnableTls(files);
        rsyslog->EnableRelp();
        rsyslog->Start();
        relpTls = std::make_unique<RsyslogFixture>();
        relpTls->EnableRelp(&files);
        relpTls->Start();
    }
    // The daemons stop before the certificate files are dropped.
    static void TearDownTestSuite() {
        rsyslog.reset();
        relpTls.reset();
        certs.reset();
    }
    static std::unique_ptr<TestCertificates> certs;
    static std::unique_ptr<RsyslogFixture> rsyslog;
    static std::unique_ptr<RsyslogFixture> relpTls;
};

std::unique_ptr<TestCertificates> SenderSecureTest::certs;
std::unique_ptr<RsyslogFixture> SenderSecureTest::rsyslog;
std::unique_ptr<RsyslogFixture> SenderSecureTest::relpTls;

TEST_F(SenderSecureTest, EveryTransportDeliversEveryMessageAndCountsItSent) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        RsyslogFixture* receiver;
        int port;
        const char* transport;
    };
    const int noRelp = test::FreeLoopbackPort(SOCK_STREAM);
    const std::string refused =
        "connect to 127.0.0.1:" + std::to_string(noRelp) + ": Connection refused";
    // The tls and relp cases share one rsyslog; relptls has its own receiver.
    const std::vector<Case> cases = {
        {"tls", {"--tls", "--ca", certs->CaFile()}, rsyslog.get(), rsyslog->TlsPort(), "tls"},
        {"relp", {"--relp"}, rsyslog.get(), rsyslog->RelpPort(), "relp"},
        {"relptls",
         {"--relp", "--tls", "--ca", certs->CaFile()},
         relpTls.get(),
         relpTls->RelpPort(),
         "relp-tls"},
    };
    for (const Case& c : cases) {
        const std::string token = std::string("secure-") + c.name;
        std::vector<std::string> args = c.options;
        // An LF inside arrives whole over TLS: octet counting is its default.
        for (const std::string& a : {std::string("-n"), std::string("2000"), std::string("-m"),
                                     "delivery " + token + " {seq} first\nsecond",
                                     std::string("--json"), std::string("-q"), Target(c.port)})
            args.push_back(a);
        const ProgramResult r = Send(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["sent"], 2000) << c.name;
        EXPECT_EQ(json["failed"], 0) << c.name;
        EXPECT_EQ(json["transport"], c.transport) << c.name;
        // The token plus a space matches only this case's lines, so exactly 2000 are expected.
        EXPECT_EQ(CountWith(*c.receiver, token + " ", 2000), 2000u)
            << c.name << c.receiver->ErrorOutput();
        // A lower bound only: the tls and relp cases both write to the same receiver, so after
        // relp this text is found in 4000 lines.
        EXPECT_EQ(CountWith(*c.receiver, "first#012second", 2000) >= 2000u, true) << c.name;
    }
}

TEST_F(SenderSecureTest, RefusedReceiversFailWithTheCauseAndNothingCountsAsSent) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* cause;
    };
    const int noRelp = test::FreeLoopbackPort(SOCK_STREAM);
    const std::string refused =
        "connect to 127.0.0.1:" + std::to_string(noRelp) + ": Connection refused";
    const std::vector<Case> cases = {
        {"wrong CA",
         {"--tls", "--ca", certs->OtherCaFile(), Target(rsyslog->TlsPort())},
         "certificate verify failed"},
        {"plain TCP port",
         {"--tls", "--ca", certs->CaFile(), "--timeout", "1", Target(rsyslog->TcpPort())},
         "does not speak TLS"},
        {"RELP, no receiver",
         {"--relp", "--timeout", "1", "127.0.0.1:" + std::to_string(noRelp)},
         refused.c_str()},
        {"RELP over TLS, wrong CA",
         {"--relp", "--tls", "--ca", certs->OtherCaFile(), "--timeout", "2",
          Target(relpTls->RelpPort())},
         "certificate"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Five messages and a JSON summary go in front; the target stays last.
        args.insert(args.begin(), {"-n", "5", "--json"});
        const ProgramResult r = Send(args);
        EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.err;
        // Even on failure the summary must be written, with all five counted failed and the cause
        // both in first_error and on stderr.
        ASSERT_FALSE(r.out.empty()) << c.name << ": " << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["sent"], 0) << c.name;
        EXPECT_EQ(json["failed"], 5) << c.name;
        EXPECT_NE(json["first_error"].get<std::string>().find(c.cause), std::string::npos)
            << c.name << ": " << json["first_error"];
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST_F(SenderSecureTest, InsecureSendsToAnUntrustedReceiverAndSaysSoEveryTime) {
    // Two runs check that the warning about skipped verification is printed on each run, not only
    // the first; without --insecure the other authority's CA would fail the handshake.
    for (int run = 0; run < 2; ++run) {
        const ProgramResult r = Send({"--tls", "--insecure", "--ca", certs->OtherCaFile(), "-m",
                                      "insecure-run", "-q", Target(rsyslog->TlsPort())});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("--insecure"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not verified"), std::string::npos) << r.err;
    }
    // Both runs' messages must have arrived.
    EXPECT_EQ(CountWith(*rsyslog, "insecure-run", 2), 2u);
}

TEST_F(SenderSecureTest, CtrlCStopsATlsRunWhoseReceiverStoppedReading) {
    const TlsServerContext context(certs->Server().cert, certs->Server().key);
    TlsSink stalled(context, false, 2000ms);
    ProgramRun run;
    run.args = {"--tls",  "--ca", certs->CaFile(),       "-n", "10000000",
                "--json", "-q",   Target(stalled.Port())};
    run.limit = 20s;
    const auto start = std::chrono::steady_clock::now();
    // The child is interrupted once 700 ms have passed; it must be done within three seconds in
    // all, with exit code 130, the usual code after SIGINT.
    run.interruptWhen = [start] { return std::chrono::steady_clock::now() - start > 700ms; };
    const ProgramResult r = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["interrupted"], true);
    // Messages not delivered when the interrupt came are counted failed.
    EXPECT_GT(json["failed"].get<long>(), 0);
}

TEST_F(SenderSecureTest, CtrlCStopsARelpRunWhoseReceiverStoppedAcknowledging) {
    struct Case {
        const char* name;
        int acknowledged;  // by the receiver before it stalls
        const char* count;
    };
    // Large enough that the receiver answers every message any of these runs sends.
    constexpr int kAll = 1 << 30;
    // Waiting for room in the window while sending, and for the close's
    // answer when everything fitted in the window; and a receiver that
    // keeps answering, whose close in order still counts every message.
    for (const Case& c : {Case{"window full", 300, "1000000"}, Case{"closing", 20, "50"},
                          Case{"still acknowledging", kAll, "100000000"}}) {
        StallingRelpReceiver stalled(c.acknowledged);
        ProgramRun run;
        run.args = {"--relp", "-n", c.count, "--json", "-q", Target(stalled.Port())};
        run.limit = 20s;
        const auto start = std::chrono::steady_clock::now();
        run.interruptWhen = [start] { return std::chrono::steady_clock::now() - start > 700ms; };
        const ProgramResult r = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
        ASSERT_EQ(r.exitCode, 130) << c.name << ": " << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["interrupted"], true) << c.name;
        const long sent = json["sent"].get<long>();
        // A receiver that keeps answering lets the close finish in order: no failures, done within
        // two seconds, and it saw at least every message counted sent.
        if (c.acknowledged == kAll) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
            EXPECT_GT(sent, 0) << c.name;
            EXPECT_EQ(json["failed"], 0) << c.name << ": " << r.err;
            EXPECT_GE(stalled.Seen(), sent) << c.name;
            continue;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.name;
        // Never more than the receiver acknowledged; all but the last
        // window's worth of them is certain.
        EXPECT_LE(sent, c.acknowledged) << c.name;
        // The lower bound is clamped at zero: for closing, 20 minus 128 is negative and gives 0;
        // for window full it is 172.
        EXPECT_GE(sent, std::max(0, c.acknowledged - 128)) << c.name;
        EXPECT_GT(json["failed"].get<long>(), 0) << c.name;
    }
}

TEST_F(SenderSecureTest, ClientCertificateReceiverThatSaysNothingCostsNoWaitPerConnection) {
    // One receiver serves both runs, so lines are measured as a difference from the count before
    // each run.
    SilentClientCertReceiver receiver(certs->Server(), certs->CaFile());
    for (const char* connections : {"1", "4"}) {
        const long before = receiver.Lines();
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r =
            Send({"--tls", "--ca", certs->CaFile(), "--cert", certs->Client().cert, "--key",
                  certs->Client().key, "--connections", connections, "--framing", "lf", "-n", "100",
                  "--json", "-q", Target(receiver.Port())});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, 0) << connections << ": " << r.err;
        // With no reply after the handshake, any wait for one would show here: 100 messages over
        // one or four connections must take under a second.
        EXPECT_LT(took, 1s) << connections << " connections";
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["sent"], 100) << connections;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        // Polls up to two seconds for the session threads to finish counting lines.
        while (receiver.Lines() - before < 100 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(receiver.Lines() - before, 100) << connections;
    }
}

TEST_F(SenderSecureTest, RefusedClientCertificateEndsTheRunAtOnceWithOneHandshake) {
    // With no delay, OpenSSL's own verification refuses the other authority's certificate at once.
    SilentClientCertReceiver receiver(certs->Server(), certs->CaFile());
    const auto start = std::chrono::steady_clock::now();
    // A certificate from an authority the receiver does not trust.
    const ProgramResult r =
        Send({"--tls", "--ca", certs->CaFile(), "--cert", certs->OtherCaClient().cert, "--key",
              certs->OtherCaClient().key, "-n", "5000", "--rate", "5000", "--json",
              Target(receiver.Port())});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // Only one handshake: the refusal ends the run instead of a reconnect.
    EXPECT_EQ(receiver.Connections(), 1);
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["sent"], 0);
    EXPECT_GE(json["failed"].get<long>(), 1);
    // Every message is either failed or never attempted.
    EXPECT_EQ(json["failed"].get<long>() + json["not_attempted"].get<long>(), 5000);
    EXPECT_NE(json["first_error"].get<std::string>().find("unknown ca"), std::string::npos)
        << json["first_error"];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // summary, error
}

TEST_F(SenderSecureTest, RefusalAfterTheVerdictWaitTakesBackWhatWasCountedSent) {
    // The leaf is judged for 2500 ms; at 1000 messages a second the sender writes throughout that
    // time before the refusal arrives.
    SilentClientCertReceiver receiver(certs->Server(), certs->CaFile(), 2500ms);
    const ProgramResult r = Send({"--tls", "--ca", certs->CaFile(), "--cert", certs->Client().cert,
                                  "--key", certs->Client().key, "-n", "4000", "--rate", "1000",
                                  "--json", Target(receiver.Port())});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    // Two seconds of silence counted the first ones sent; the refusal
    // took them back.
    EXPECT_EQ(json["sent"], 0) << r.out;
    EXPECT_GT(json["failed"].get<long>(), 500) << r.out;
    // All 4000 are accounted for between failed and never attempted, none as sent.
    EXPECT_EQ(json["failed"].get<long>() + json["not_attempted"].get<long>(), 4000) << r.out;
    EXPECT_NE(json["first_error"].get<std::string>().find("bad certificate"), std::string::npos)
        << json["first_error"];
}

TEST_F(SenderSecureTest, RefusalArrivingWhileTheSenderClosesCountsNothingSent) {
    // The three messages are written at once and the sender is already
    // waiting for the session's end when the refusal comes.
    SilentClientCertReceiver receiver(certs->Server(), certs->CaFile(), 500ms);
    // With a 500 ms judgment and only three messages, the refusal arrives during the close, and
    // all three must still be counted failed.
    const ProgramResult r =
        Send({"--tls", "--ca", certs->CaFile(), "--cert", certs->Client().cert, "--key",
              certs->Client().key, "-n", "3", "--json", Target(receiver.Port())});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["sent"], 0) << r.out;
    EXPECT_EQ(json["failed"], 3) << r.out;
    EXPECT_NE(json["first_error"].get<std::string>().find("bad certificate"), std::string::npos)
        << json["first_error"];
}

TEST_F(SenderSecureTest, OptionsThatDoNotFitTheTransportAreUsageErrors) {
    // Each case combines options the sender rejects together; exit code 2 marks a usage error,
    // apart from the delivery failure's 1.
    const std::vector<std::vector<std::string>> cases = {
        {"--ca", certs->CaFile(), "127.0.0.1"},
        {"--insecure", "--tcp", "127.0.0.1"},
        {"--udp", "--tls", "127.0.0.1"},
        {"--tcp", "--relp", "127.0.0.1"},
        {"--relp", "--framing", "octet", "127.0.0.1"},
        {"--relp", "--connections", "2", "127.0.0.1"},
        {"--tls", "--cert", certs->Client().cert, "127.0.0.1"},
    };
    for (const auto& args : cases) {
        const ProgramResult r = Send(args);
        // Every case has at least two arguments, so args[1] always exists for the failure message.
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args[1] << ": " << r.err;
    }
}

}  // namespace
}  // namespace lumbrelle::test
