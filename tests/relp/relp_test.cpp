/*
 * Exercises RelpClient against an in-process RelpServer and against rsyslog. Inbox collects what
 * the server's handler receives behind a mutex and outlives server restarts. That lets tests
 * compare the client's Submitted, Acknowledged and Reconnects counters with what actually arrived.
 * The tests cover the acknowledgement window and final close, refused and unanswered connects,
 * receiver restarts under load, a receiver that never returns, TLS trust, and delivery order
 * through rsyslog.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "net/error.h"
#include "relp/relp_client.h"
#include "relp/relp_server.h"
#include "support/loopback_sinks.h"
#include "support/rsyslog_fixture.h"
#include "support/test_certificates.h"

namespace lumbrelle {
namespace {

using test::TestCertificates;
using ::testing::HasSubstr;

// What a RelpServer took in, kept across restarts of the server.
struct Inbox {
    std::mutex mutex;
    std::vector<std::string> messages;
    // The handler captures this, so the Inbox must outlive every server built from it; the second
    // argument is ignored.
    RelpServer::Handler Handler() {
        return [this](std::string_view message, std::string_view) {
            std::lock_guard lock(mutex);
            messages.emplace_back(message);
        };
    }
    // Returns a copy made under the lock, so a test can inspect it while server threads keep
    // appending.
    std::vector<std::string> Taken() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// Every sequence 1..count appears at least once among "seq=N" messages.
std::vector<int> MissingSequences(const std::vector<std::string>& messages, int count) {
    // Indexed by sequence number with slot 0 unused, hence count plus one entries.
    std::vector<bool> seen(static_cast<std::size_t>(count) + 1);
    for (const auto& m : messages) {
        const auto at = m.find("seq=");
        if (at == std::string::npos) continue;
        // atoi reads the digits after seq=; values outside 1..count are skipped, and a message
        // delivered twice just sets its flag again.
        const int seq = std::atoi(m.c_str() + at + 4);
        if (seq >= 1 && seq <= count) seen[static_cast<std::size_t>(seq)] = true;
    }
    std::vector<int> missing;
    for (int i = 1; i <= count; ++i) {
        if (!seen[static_cast<std::size_t>(i)]) missing.push_back(i);
    }
    return missing;
}

// The header gives rsyslog the hostname relphost and the text " seq=N", which the rsyslog test
// checks field by field.
std::string Message(int seq) {
    return "<13>Dec 12 10:00:00 relphost app: seq=" + std::to_string(seq);
}

// With a window of 16, at most 16 sends may be unacknowledged, and nothing counts as acknowledged
// before the server has taken it. After 5000 sends some are still outstanding. Only Close brings
// Acknowledged to 5000, with the inbox then in send order and no reconnect.
TEST(RelpTest, MessagesCountAsAcknowledgedOnlyUpToTheWindowUntilTheCloseConfirmsThemAll) {
    Inbox inbox;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    RelpServer server("127.0.0.1", port, inbox.Handler());
    RelpClientOptions options;
    options.window = 16;
    RelpClient client("127.0.0.1", port, options);
    constexpr int kCount = 5000;
    for (int i = 1; i <= kCount; ++i) {
        client.Send(Message(i));
        ASSERT_EQ(client.Submitted(), static_cast<std::uint64_t>(i));
        ASSERT_GE(client.Acknowledged() + 16, client.Submitted());
        ASSERT_LE(client.Acknowledged(), static_cast<std::uint64_t>(inbox.Taken().size()));
    }
    EXPECT_LT(client.Acknowledged(), client.Submitted());
    client.Close();
    EXPECT_EQ(client.Acknowledged(), static_cast<std::uint64_t>(kCount));
    const auto taken = inbox.Taken();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(kCount));
    for (int i = 1; i <= kCount; ++i) ASSERT_EQ(taken[static_cast<std::size_t>(i - 1)], Message(i));
    EXPECT_EQ(client.Reconnects(), 0u);
}

// Nothing listens on the free port, so the constructor throws ConnectError carrying the address
// and the system's error text.
TEST(RelpTest, NoReceiverReadsAsARefusedTcpConnect) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    RelpClientOptions options;
    options.timeoutMs = 1000;
    try {
        RelpClient client("127.0.0.1", port, options);
        FAIL() << "connected to nothing";
    } catch (const ConnectError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    }
}

TEST(RelpTest, AReceiverThatNeverAnswersTheOpenTimesOutInRelpsWords) {
    // The kernel completes the connection: the connect was not what failed.
    test::QuietListener listener;
    RelpClientOptions options;
    options.timeoutMs = 1000;
    // The connect succeeds but the session open gets no answer, so after 1000 ms the constructor
    // throws RelpError rather than ConnectError.
    try {
        RelpClient client("127.0.0.1", listener.Port(), options);
        FAIL() << "opened a session nobody answered";
    } catch (const RelpError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot open a RELP session with 127.0.0.1:" +
                                        std::to_string(listener.Port()) +
                                        ": timed out waiting for the receiver"));
    }
}

// A sender thread sends 20000 messages, pausing briefly every 100. Meanwhile the main thread
// restarts the server three times, once after each quarter has been sent, leaving 200 ms with no
// listener each time.
TEST(RelpTest, ReceiverRestartsUnderLoadLoseNothing) {
    Inbox inbox;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    auto server = std::make_unique<RelpServer>("127.0.0.1", port, inbox.Handler());
    RelpClientOptions options;
    // The 10 s timeout is far longer than each 200 ms outage, so the client has to reconnect
    // rather than give up.
    options.timeoutMs = 10000;
    options.retryMs = 20;
    RelpClient client("127.0.0.1", port, options);
    constexpr int kCount = 20000;
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    // Written only by the sender thread and read after join, so it needs no lock.
    std::string failure;
    std::thread sender([&] {
        try {
            for (int i = 1; i <= kCount; ++i) {
                client.Send(Message(i));
                sent = i;
                if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            client.Close();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int restart = 1; restart <= 3; ++restart) {
        // Waits for the next quarter unless the sender has finished or failed or the 60 s deadline
        // has passed; the restart happens either way.
        while (sent < restart * kCount / 4 && !done &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server = std::make_unique<RelpServer>("127.0.0.1", port, inbox.Handler());
    }
    sender.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(client.Acknowledged(), static_cast<std::uint64_t>(kCount));
    EXPECT_GE(client.Reconnects(), 3u);
    // A reconnect may deliver a message twice, so the check is that none is missing, not an exact
    // count.
    EXPECT_THAT(MissingSequences(inbox.Taken(), kCount), ::testing::IsEmpty());
}

// After the first 100 messages the receiver goes for good. Further sends or Close must throw
// within well under 10 s, naming the address. Acknowledged must not exceed what the server really
// took.
TEST(RelpTest, ReceiverGoneForGoodFailsAfterTheTimeoutWithoutCountingTheRest) {
    Inbox inbox;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    auto server = std::make_unique<RelpServer>("127.0.0.1", port, inbox.Handler());
    RelpClientOptions options;
    options.window = 8;
    options.timeoutMs = 1000;
    RelpClient client("127.0.0.1", port, options);
    for (int i = 1; i <= 100; ++i) client.Send(Message(i));
    server.reset();
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    try {
        for (int i = 101; i <= 200; ++i) client.Send(Message(i));
        client.Close();
    } catch (const RelpError& e) {
        failure = e.what();
    }
    EXPECT_THAT(failure, HasSubstr("127.0.0.1:" + std::to_string(port)));
    // Closing what broke must not pass the last window off as acknowledged.
    EXPECT_THROW(client.Close(), RelpError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LE(client.Acknowledged(), static_cast<std::uint64_t>(inbox.Taken().size()));
    EXPECT_LT(client.Acknowledged(), 200u);
}

class RelpTlsTest : public ::testing::Test {
protected:
    // One set of certificates serves the whole suite and is freed after its last test.
    static void SetUpTestSuite() { certs_ = std::make_unique<TestCertificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }
    static std::unique_ptr<TestCertificates> certs_;
};
std::unique_ptr<TestCertificates> RelpTlsTest::certs_;

// librelp keeps one OpenSSL context per process, shared by every engine, so
// a client and a server in one process would trust each other's
// authorities: the receiver is rsyslog, in its own process.
TEST_F(RelpTlsTest, RelpOverTlsDeliversToATrustedReceiverAndRefusesAnUntrustedOne) {
    test::RsyslogFixture rsyslog;
    const test::RsyslogTlsFiles files{certs_->CaFile(), certs_->Server().cert, certs_->Server().key,
                                      "anon"};
    rsyslog.EnableRelp(&files);
    rsyslog.Start();
    RelpClientOptions options;
    options.tls = true;
    options.files.caFile = certs_->CaFile();
    options.timeoutMs = 2000;
    {
        RelpClient client("localhost", rsyslog.RelpPort(), options);
        for (int i = 1; i <= 100; ++i) client.Send(Message(i));
        client.Close();
        EXPECT_EQ(client.Acknowledged(), 100u);
    }
    EXPECT_EQ(rsyslog.WaitForMessages(100).size(), 100u) << rsyslog.ErrorOutput();

    // Each host form is tried with a CA that did not sign the receiver's certificate. The
    // constructor, Send or Close must throw with "certificate" in its text.
    struct Refused {
        const char* host;
        std::string caFile;
    };
    for (const Refused& r : {Refused{"localhost", certs_->OtherCaFile()},
                             Refused{"127.0.0.1", certs_->OtherCaFile()}}) {
        RelpClientOptions untrusting = options;
        untrusting.files.caFile = r.caFile;
        try {
            RelpClient client(r.host, rsyslog.RelpPort(), untrusting);
            client.Send(Message(101));
            client.Close();
            ADD_FAILURE() << r.host << ": an untrusted receiver took the message";
        } catch (const RelpError& e) {
            EXPECT_THAT(e.what(), HasSubstr("certificate")) << e.what();
        }
    }
    // No 101st line within 300 ms means neither refused client delivered its message.
    EXPECT_FALSE(rsyslog.WaitForLines(101, std::chrono::milliseconds(300)));
}

// With default options, all 3000 messages must be acknowledged and written by rsyslog's imrelp
// input in send order, with the header split into hostname and text.
TEST(RelpRsyslogTest, RsyslogAcknowledgesEveryMessageAndWritesThemInOrder) {
    test::RsyslogFixture rsyslog;
    rsyslog.EnableRelp();
    rsyslog.Start();
    RelpClient client("127.0.0.1", rsyslog.RelpPort(), RelpClientOptions{});
    constexpr int kCount = 3000;
    for (int i = 1; i <= kCount; ++i) client.Send(Message(i));
    client.Close();
    EXPECT_EQ(client.Acknowledged(), static_cast<std::uint64_t>(kCount));
    const auto messages = rsyslog.WaitForMessages(kCount, std::chrono::seconds(10));
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kCount)) << rsyslog.ErrorOutput();
    for (int i = 1; i <= kCount; ++i) {
        const auto& m = messages[static_cast<std::size_t>(i - 1)];
        ASSERT_EQ(m.input, "imrelp");
        ASSERT_EQ(m.hostname, "relphost");
        ASSERT_EQ(m.msg, " seq=" + std::to_string(i));
    }
}

}  // namespace
}  // namespace lumbrelle
