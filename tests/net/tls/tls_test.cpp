/*
 * Exercises the TLS client and server end to end over loopback sockets. TlsSink plays the
 * receiver, test::QuietListener a plain TCP peer that never answers, and LateVerdictReceiver a
 * hand-driven OpenSSL server that holds back its verdict on the client certificate. Certificates
 * are generated once per suite and shared through certs_. The cases cover delivery over IPv4 and
 * IPv6, back-pressure from a slow reader, stop requests during a blocked write, and refused
 * certificates in both directions. They also cover plain text on either side of a TLS port,
 * verdicts that reach the client only at Close, a receiver that vanished, and unreadable key
 * files.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/exceptions.h"
#include "common/stop.h"
#include "net/error.h"
#include "net/tls/client_hello.h"
#include "net/tls/tls_client.h"
#include "net/tls/tls_server.h"
#include "net/tls/tls_sink.h"
#include "support/loopback_sinks.h"
#include "support/test_certificates.h"

namespace lumbrelle {
namespace {

using test::TestCertificates;
using test::TlsSink;
using ::testing::HasSubstr;

// Connect and Close timeout in milliseconds for the tests that do not need their own.
constexpr int kTimeoutMs = 3000;

class TlsTest : public ::testing::Test {
protected:
    // Suite-level, so the certificate set is built once and freed after the last test.
    static void SetUpTestSuite() { certs_ = std::make_unique<TestCertificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }

    // Sets only the CA file; every other option keeps its default.
    static TlsClientOptions Trusting(const std::string& caFile) {
        TlsClientOptions options;
        options.caFile = caFile;
        return options;
    }

    static std::unique_ptr<TestCertificates> certs_;
};

std::unique_ptr<TestCertificates> TlsTest::certs_;

TEST_F(TlsTest, BatchSentOverTlsArrivesWholeAndInOrderOverIpv4AndIpv6) {
    const TlsServerContext context(certs_->Server().cert, certs_->Server().key);
    // A fresh sink per address family, while both share one server context.
    for (const bool v6 : {false, true}) {
        TlsSink sink(context, v6);
        std::string batch;
        // 1000 lines shaped like octet-counted syslog; the sink only compares bytes, so the shape
        // is incidental.
        for (int i = 1; i <= 1000; ++i) batch += "13 <13>message " + std::to_string(i) + "\n";
        const std::string host = v6 ? "::1" : "127.0.0.1";
        auto client = TlsClient::Connect(host, sink.Port(), Trusting(certs_->CaFile()), kTimeoutMs);
        EXPECT_EQ(client->Protocol(), "TLSv1.3");
        EXPECT_THAT(client->PeerSubject(), HasSubstr("CN=localhost"));
        client->Write(batch);
        // A second write checks that nothing is lost or reordered across Write calls.
        client->Write("last\n");
        client->Close(kTimeoutMs);
        // The sink records the session only after it reads the close, so Close must come first.
        const auto sessions = sink.WaitForSessions(1);
        ASSERT_EQ(sessions.size(), 1u) << host;
        EXPECT_EQ(sessions[0].error, "") << host;
        EXPECT_EQ(sessions[0].data, batch + "last\n") << host;
    }
}

TEST_F(TlsTest, WriteWaitsForASlowReceiverAndLosesNothing) {
    const TlsServerContext context(certs_->Server().cert, certs_->Server().key);
    // Each read of at most 16384 bytes waits 2 ms first. 8 MiB needs at least 512 reads, about 1 s
    // of delay, so the client's writes must wait on full buffers. That is why Connect gets a 30 s
    // timeout below.
    TlsSink sink(context, false, std::chrono::milliseconds(2));
    std::string big;
    for (int i = 0; big.size() < 8 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
    auto client = TlsClient::Connect("localhost", sink.Port(), Trusting(certs_->CaFile()), 30000);
    client->Write(big);
    client->Close(kTimeoutMs);
    const auto sessions = sink.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].data.size(), big.size());
    // A plain boolean, so a failure does not print two 8 MiB strings.
    EXPECT_TRUE(sessions[0].data == big);
}

TEST_F(TlsTest, WriteToAReceiverThatStoppedReadingEndsOnAStop) {
    const TlsServerContext context(certs_->Server().cert, certs_->Server().key);
    const std::string big(32 * 1024 * 1024, 'x');
    // A caller between messages gives up on the first request; one in the
    // middle of a message holds on until the stop presses.
    for (const bool betweenMessages : {true, false}) {
        SCOPED_TRACE(betweenMessages ? "between messages" : "inside a message");
        // With 2 s before its first read, the sink drains nothing during the 1.5 s this iteration
        // may take, so the 32 MiB write stays blocked.
        TlsSink sink(context, false, std::chrono::milliseconds(2000));
        auto client = TlsClient::Connect("127.0.0.1", sink.Port(), Trusting(certs_->CaFile()), 0);
        const auto start = std::chrono::steady_clock::now();
        // Requests a stop after 300 ms. Inside a message, it presses the stop 300 ms later, which
        // is why that case must take at least 600 ms.
        std::thread stopper([betweenMessages] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            RequestStop(SIGINT);
            if (betweenMessages) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            PressStop();
        });
        int asked = 0;
        try {
            // The callback runs when a stop is requested and is counted in asked; its result says
            // whether the write gives up there.
            client->Write(big, [&] {
                ++asked;
                return betweenMessages;
            });
            ADD_FAILURE() << "32 MiB went into a receiver that reads nothing";
        } catch (const ConnectError& e) {
            EXPECT_TRUE(e.Stopped()) << e.what();
        }
        stopper.join();
        // Cleared before the next iteration and later tests, which would otherwise start with a
        // stop pending.
        ResetStop();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(asked, 1);
        EXPECT_GE(took, std::chrono::milliseconds(betweenMessages ? 300 : 600));
        EXPECT_LT(took, std::chrono::milliseconds(1500));
    }
}

struct RefusedCase {
    const char* name;
    // Member-function pointer that picks which certificate pair the server presents.
    test::CertificatePair (TestCertificates::*serverCert)() const;
    const char* host;
    const char* cause;
};

class TlsRefusalTest : public TlsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TlsRefusalTest, ClientRefusesTheReceiverNamingTheCauseAndSendsNothing) {
    const RefusedCase& c = GetParam();
    // Applies the member pointer to the shared TestCertificates object.
    const auto pair = (*certs_.*c.serverCert)();
    const TlsServerContext context(pair.cert, pair.key);
    TlsSink sink(context);
    try {
        TlsClient::Connect(c.host, sink.Port(), Trusting(certs_->CaFile()), kTimeoutMs);
        FAIL() << "connected although the certificate is bad";
    } catch (const TlsError& e) {
        EXPECT_THAT(e.what(), HasSubstr("certificate verify failed")) << e.what();
        EXPECT_THAT(e.what(), HasSubstr(c.cause)) << e.what();
        // The error names the port, so a refusal can be traced to its receiver.
        EXPECT_THAT(e.what(), HasSubstr(std::to_string(sink.Port()))) << e.what();
    }
    // The sink still records the failed handshake: no data, and a non-empty error.
    const auto sessions = sink.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].data, "");
    EXPECT_NE(sessions[0].error, "");
}

INSTANTIATE_TEST_SUITE_P(
    BadCertificates, TlsRefusalTest,
    ::testing::Values(
        RefusedCase{"WrongCa", &TestCertificates::OtherCaServer, "localhost",
                    "unable to get local issuer certificate"},
        RefusedCase{"WrongName", &TestCertificates::WrongName, "localhost", "hostname mismatch"},
        RefusedCase{"WrongIp", &TestCertificates::WrongName, "127.0.0.1", "IP address mismatch"},
        RefusedCase{"Expired", &TestCertificates::Expired, "localhost", "certificate has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsTest, InsecureModeAcceptsAnUnverifiableReceiver) {
    const TlsServerContext context(certs_->OtherCaServer().cert, certs_->OtherCaServer().key);
    TlsSink sink(context);
    TlsClientOptions options = Trusting(certs_->CaFile());
    // Skips verification, so a server signed by another CA is accepted.
    options.insecure = true;
    auto client = TlsClient::Connect("127.0.0.1", sink.Port(), options, kTimeoutMs);
    client->Write("hello\n");
    client->Close(kTimeoutMs);
    const auto sessions = sink.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].data, "hello\n");
}

TEST_F(TlsTest, PlainReceiverOnTheTlsPortIsReportedAfterTheTimeout) {
    test::QuietListener plain;
    const auto start = std::chrono::steady_clock::now();
    try {
        // The quiet listener never answers the hello, so the handshake runs into the 300 ms limit.
        // The elapsed-time check below shows the limit bounds the whole attempt.
        TlsClient::Connect("127.0.0.1", plain.Port(), Trusting(certs_->CaFile()), 300);
        FAIL() << "a plain receiver passed for TLS";
    } catch (const TlsError& e) {
        EXPECT_THAT(e.what(), HasSubstr("timed out after 300 ms")) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("does not speak TLS")) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(TlsTest, PlainSenderOnTheTlsPortIsReportedByTheReceiver) {
    const TlsServerContext context(certs_->Server().cert, certs_->Server().key);
    TlsSink sink(context);
    // A raw TCP connection sends syslog text straight to the TLS port.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(sink.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string line = "<13>Dec 12 10:00:00 host app: plain text\n";
    // MSG_NOSIGNAL keeps a peer that already hung up from raising SIGPIPE.
    ASSERT_EQ(::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(line.size()));
    const auto sessions = sink.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    // The receiver tells plain text from TLS and quotes its first bytes in the error.
    EXPECT_THAT(sessions[0].error, HasSubstr("plain text, not TLS"));
    EXPECT_THAT(sessions[0].error, HasSubstr("<13>Dec 12"));
    EXPECT_EQ(sessions[0].data, "");
}

TEST_F(TlsTest, TlsClientHelloIsRecognisedOnAPlainPort) {
    test::QuietListener plain;
    // Connect blocks until its 500 ms timeout, so it runs on its own thread while the test reads
    // the hello it sent.
    std::thread client([&] {
        try {
            TlsClient::Connect("127.0.0.1", plain.Port(), Trusting(certs_->CaFile()), 500);
        } catch (const TlsError&) {
        }
    });
    UniqueFd conn = plain.Accept();
    char head[16] = {};
    // MSG_WAITALL waits until all 16 bytes of the hello are in.
    ssize_t got = ::recv(conn.get(), head, sizeof head, MSG_WAITALL);
    // Joined before any ASSERT can return, so the thread never outlives the test.
    client.join();
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof head));
    EXPECT_TRUE(LooksLikeTlsHandshake(std::string_view(head, sizeof head)));
    EXPECT_FALSE(LooksLikeTlsHandshake("<13>Dec 12 10:00:00 host app: x"));
    EXPECT_FALSE(LooksLikeTlsHandshake("22 <13>octet count"));
    // A TLS port decides on as little as has arrived.
    EXPECT_FALSE(CannotBeTlsHandshake(std::string_view(head, 1)));
    EXPECT_FALSE(CannotBeTlsHandshake(std::string_view(head, sizeof head)));
    // One byte can already rule TLS out, while a one-byte prefix of a real hello does not.
    EXPECT_TRUE(CannotBeTlsHandshake("<"));
    EXPECT_TRUE(CannotBeTlsHandshake("\x16\x02"));
}

struct ClientCertCase {
    const char* name;
    bool withCert;
    bool fromOtherCa;
    const char* clientSees;  // "" when accepted
};

class TlsClientCertificateTest : public TlsTest,
                                 public ::testing::WithParamInterface<ClientCertCase> {};

TEST_P(TlsClientCertificateTest, ReceiverRequiringACertificateTakesOnlyOneFromItsAuthority) {
    const ClientCertCase& c = GetParam();
    // The third argument makes the server require client certificates issued by that CA.
    const TlsServerContext context(certs_->Server().cert, certs_->Server().key, certs_->CaFile());
    TlsSink sink(context);
    TlsClientOptions options = Trusting(certs_->CaFile());
    if (c.withCert) {
        const auto pair = c.fromOtherCa ? certs_->OtherCaClient() : certs_->Client();
        options.certFile = pair.cert;
        options.keyFile = pair.key;
    }
    std::string failure;
    bool refused = false;
    try {
        // Under TLS 1.3 the client's handshake ends before the receiver has
        // judged the certificate: the write goes out at once, and a refusal
        // reaches the client at the next write, a look at the verdict, or
        // the close, whichever comes after it.
        auto client = TlsClient::Connect("localhost", sink.Port(), options, kTimeoutMs);
        client->Write("hello\n");
        // Waits at most 300 x 10 ms = 3 s for the receiver's verdict to reach the client.
        for (int i = 0; i < 300 && client->VerdictPending(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        client->Close(kTimeoutMs);
    } catch (const TlsError& e) {
        failure = e.what();
        // TlsRefused marks an error caused by the receiver refusing, as opposed to other TLS
        // failures.
        refused = dynamic_cast<const TlsRefused*>(&e) != nullptr;
    }
    const auto sessions = sink.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    // An empty clientSees means the case expects acceptance.
    if (*c.clientSees == '\0') {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(sessions[0].data, "hello\n");
        EXPECT_THAT(sessions[0].subject, HasSubstr("CN=lumbrelle-test-client"));
    } else {
        EXPECT_THAT(failure, HasSubstr(c.clientSees));
        EXPECT_THAT(failure, HasSubstr(std::to_string(sink.Port()))) << failure;
        EXPECT_TRUE(refused) << failure;
        EXPECT_EQ(sessions[0].data, "");
        EXPECT_NE(sessions[0].error, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ClientCertificates, TlsClientCertificateTest,
    ::testing::Values(ClientCertCase{"FromTheTrustedCa", true, false, ""},
                      ClientCertCase{"Missing", false, false, "certificate required"},
                      ClientCertCase{"FromAnotherCa", true, true, "unknown ca"}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver that asks for a client certificate, sends no session tickets
// and judges the certificate only once the client has gone quiet waiting in
// Close: its verdict then reaches a client that has already written and
// sent close_notify, the timing a busy receiver produces now and then.
enum class LateVerdict { kAlert, kHangUp, kSilence };

class LateVerdictReceiver {
public:
    // thread_ is declared last, so listener_ and the atomics exist before the thread runs Run.
    LateVerdictReceiver(const TestCertificates& certs, LateVerdict verdict)
        : thread_([this, &certs, verdict] { Run(certs, verdict); }) {}
    ~LateVerdictReceiver() {
        // Cuts short the wait at the end of Run, which otherwise lasts up to 5 s.
        done_ = true;
        thread_.join();
    }
    int Port() const { return listener_.Port(); }
    /// Bytes the client sent after its hello, before it went quiet.
    std::size_t Heard() const { return heard_; }
    /// Waits (5 s at most) until the verdict went out.
    bool WaitJudged() const {
        // 500 polls x 10 ms gives the 5 s bound.
        for (int i = 0; !judged_ && i < 500; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return judged_;
    }

private:
    // One record, so the handshake goes no further than the hello.
    static std::string ReadRecord(int fd) {
        // The 5-byte record header carries a big-endian length in bytes 3 and 4. For example, 0x01
        // 0x2c gives 300, so the whole record is 305 bytes. A short read returns an empty string.
        std::string record(5, '\0');
        if (::recv(fd, record.data(), 5, MSG_WAITALL) != 5) return {};
        const std::size_t length =
            (static_cast<unsigned char>(record[3]) << 8) | static_cast<unsigned char>(record[4]);
        record.resize(5 + length);
        if (::recv(fd, record.data() + 5, length, MSG_WAITALL) != static_cast<ssize_t>(length))
            return {};
        return record;
    }

    // Everything until 300 ms pass without a byte (5 s at most).
    static std::string ReadUntilQuiet(int fd) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // Each poll waits 300 ms; silence, end of stream or a failed recv ends the loop.
            if (::poll(&p, 1, 300) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    void Run(const TestCertificates& certs, LateVerdict verdict) {
        UniqueFd fd = listener_.Accept();
        // Raw OpenSSL instead of TlsServerContext, so the test decides when the client's bytes are
        // fed in.
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, certs.Server().cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, certs.Server().key.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_load_verify_locations(ctx, certs.CaFile().c_str(), nullptr);
        SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(certs.CaFile().c_str()));
        // A peer certificate is demanded and its absence fails the handshake. The client here
        // sends none, since Trusting sets only a CA.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_num_tickets(ctx, 0);
        SSL* ssl = SSL_new(ctx);
        // Fed by hand, so the client's second flight waits until we want it.
        BIO* in = BIO_new(BIO_s_mem());
        // Reads come from the memory BIO, while writes go straight to the socket.
        SSL_set_bio(ssl, in, BIO_new_socket(fd.get(), BIO_NOCLOSE));
        SSL_set_accept_state(ssl);
        const std::string hello = ReadRecord(fd.get());
        BIO_write(in, hello.data(), static_cast<int>(hello.size()));
        SSL_do_handshake(ssl);  // our flight goes out; the client's is not fed yet
        // The client's second flight, its data and its close_notify are only counted; kAlert alone
        // feeds them to the handshake.
        const std::string rest = ReadUntilQuiet(fd.get());
        heard_ = rest.size();
        if (verdict == LateVerdict::kAlert) {
            BIO_write(in, rest.data(), static_cast<int>(rest.size()));
            SSL_do_handshake(ssl);  // refuses the missing certificate: alert 116
        }
        // End of stream, with the socket kept open so that what the client
        // still sends is not answered by a reset.
        if (verdict != LateVerdict::kSilence) ::shutdown(fd.get(), SHUT_WR);
        // Set only after any alert and shutdown went out; WaitJudged polls this flag.
        judged_ = true;
        for (int i = 0; !done_ && i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Drops the errors the refused handshake queued on this thread.
        ERR_clear_error();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }

    test::QuietListener listener_;
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> heard_{0};
    std::atomic<bool> judged_{false};
    std::thread thread_;
};

struct LateVerdictCase {
    const char* name;
    LateVerdict verdict;
    bool closeFirst;  // else the verdict is out before Close is called
    int closeTimeoutMs;
    bool refused;      // TlsRefused rather than a plain TlsError
    const char* seen;  // in the error
};

class TlsLateVerdictTest : public TlsTest, public ::testing::WithParamInterface<LateVerdictCase> {};

// Data written before the receiver judged our certificate is delivered only
// once it accepted; whatever else ends the session is an error from Close.
TEST_P(TlsLateVerdictTest, CloseReportsASessionThatEndedWithoutAcceptance) {
    const LateVerdictCase& c = GetParam();
    // Connect finishes once the server's flight arrives, so the verdict is still pending when it
    // returns.
    LateVerdictReceiver receiver(*certs_, c.verdict);
    auto client =
        TlsClient::Connect("localhost", receiver.Port(), Trusting(certs_->CaFile()), kTimeoutMs);
    EXPECT_TRUE(client->VerdictPending());
    client->Write("hello\n");
    if (!c.closeFirst) {
        // For the verdict-before-Close case, the receiver has already hung up when Close starts.
        ASSERT_TRUE(receiver.WaitJudged());
    }
    std::string failure;
    bool refused = false;
    try {
        // The 500 ms silence case sets a Close limit that ends before the receiver's 5 s wait
        // does.
        client->Close(c.closeTimeoutMs);
    } catch (const TlsError& e) {
        failure = e.what();
        refused = dynamic_cast<const TlsRefused*>(&e) != nullptr;
    }
    EXPECT_THAT(failure, HasSubstr(c.seen));
    EXPECT_THAT(failure, HasSubstr(std::to_string(receiver.Port()))) << failure;
    EXPECT_EQ(refused, c.refused) << failure;
    // The write and the close_notify did reach it before its verdict.
    EXPECT_GT(receiver.Heard(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    LateVerdicts, TlsLateVerdictTest,
    ::testing::Values(LateVerdictCase{"AlertAfterCloseNotify", LateVerdict::kAlert, true,
                                      kTimeoutMs, true, "certificate required"},
                      LateVerdictCase{"HangUpAfterCloseNotify", LateVerdict::kHangUp, true,
                                      kTimeoutMs, false, "closed the connection"},
                      LateVerdictCase{"HangUpBeforeClose", LateVerdict::kHangUp, false, kTimeoutMs,
                                      false, "closed the connection"},
                      LateVerdictCase{"SilenceShorterThanTheVerdictWait", LateVerdict::kSilence,
                                      true, 500, false,
                                      "no answer within 500 ms before accepting"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsTest, WriteToAReceiverThatWentAwayFailsWithoutKillingTheProcess) {
    // The context is declared before the sink, so it is destroyed after it; the sink holds only a
    // reference.
    auto context = std::make_unique<TlsServerContext>(certs_->Server().cert, certs_->Server().key);
    auto sink = std::make_unique<TlsSink>(*context);
    auto client =
        TlsClient::Connect("127.0.0.1", sink->Port(), Trusting(certs_->CaFile()), kTimeoutMs);
    client->Write("first\n");
    // The destructor shuts down and joins the sink, so the client's peer is gone.
    sink.reset();  // the receiver's session and socket are gone
    const std::string chunk(64 * 1024, 'x');
    // 100 x 64 KiB = 6.4 MiB, more than the socket buffers absorb, so some write meets the dead
    // peer. The test passes only if that surfaces as TlsError and not as a signal that ends the
    // process.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) client->Write(chunk);
        },
        TlsError);
}

TEST_F(TlsTest, UnreadableFilesAreNamedInTheError) {
    TlsClientOptions missingCa = Trusting(certs_->Folder() + "/no-such-ca.pem");
    test::QuietListener plain;
    try {
        TlsClient::Connect("127.0.0.1", plain.Port(), missingCa, kTimeoutMs);
        FAIL();
    } catch (const TlsError& e) {
        EXPECT_THAT(e.what(), HasSubstr("no-such-ca.pem"));
    }
    try {
        // A client key paired with the server certificate must be rejected with "does not belong".
        TlsServerContext mismatched(certs_->Server().cert, certs_->Client().key);
        FAIL();
    } catch (const TlsError& e) {
        EXPECT_THAT(e.what(), HasSubstr("does not belong"));
    }
    // A certificate without its key file is also refused.
    TlsClientOptions halfPair = Trusting(certs_->CaFile());
    halfPair.certFile = certs_->Client().cert;
    EXPECT_THROW(TlsClient::Connect("127.0.0.1", plain.Port(), halfPair, kTimeoutMs), TlsError);
}

}  // namespace
}  // namespace lumbrelle
