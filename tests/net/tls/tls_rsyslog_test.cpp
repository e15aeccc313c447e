/*
 * Runs TlsClient against real rsyslog daemons with TLS input, one accepting anonymous sessions and
 * one requiring a valid client certificate, both started once for the suite from shared test
 * certificates. One test sends 2000 octet-counted messages in large batched writes and checks
 * rsyslog parsed each one in order; the other checks that the certificate-requiring daemon takes a
 * session carrying the client certificate and refuses one without.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "net/tls/tls_client.h"
#include "support/rsyslog_fixture.h"
#include "support/test_certificates.h"

namespace lumbrelle {
namespace {

using test::RsyslogFixture;
using test::RsyslogTlsFiles;
using test::TestCertificates;
using ::testing::HasSubstr;

constexpr int kTimeoutMs = 5000;

// rsyslog's TLS input (imtcp with the "ossl" stream driver) as the receiver,
// one daemon per authentication mode for the whole program.
class TlsRsyslogTest : public ::testing::Test {
protected:
    // certs_ must exist before Started reads its files, and teardown stops both daemons before the
    // certificates are released.
    static void SetUpTestSuite() {
        certs_ = std::make_unique<TestCertificates>();
        anon_ = Started("anon");
        certValid_ = Started("x509/certvalid");
    }
    static void TearDownTestSuite() {
        anon_.reset();
        certValid_.reset();
        certs_.reset();
    }
    static std::unique_ptr<RsyslogFixture> Started(const std::string& authMode) {
        auto daemon = std::make_unique<RsyslogFixture>();
        daemon->EnableTls(RsyslogTlsFiles{certs_->CaFile(), certs_->Server().cert,
                                          certs_->Server().key, authMode});
        daemon->Start();
        return daemon;
    }
    // Octet-counting frame: the byte length, a space, then the message, so "abc" becomes "3 abc".
    static std::string OctetFramed(const std::string& message) {
        return std::to_string(message.size()) + " " + message;
    }

    static std::unique_ptr<TestCertificates> certs_;
    static std::unique_ptr<RsyslogFixture> anon_;
    static std::unique_ptr<RsyslogFixture> certValid_;
};

std::unique_ptr<TestCertificates> TlsRsyslogTest::certs_;
std::unique_ptr<RsyslogFixture> TlsRsyslogTest::anon_;
std::unique_ptr<RsyslogFixture> TlsRsyslogTest::certValid_;

TEST_F(TlsRsyslogTest, BatchedOctetCountedMessagesArriveInOrderWithTheirFields) {
    TlsClientOptions options;
    options.caFile = certs_->CaFile();
    auto client = TlsClient::Connect("localhost", anon_->TlsPort(), options, kTimeoutMs);
    constexpr int kCount = 2000;
    std::string batch;
    for (int i = 1; i <= kCount; ++i) {
        // A message with an LF inside arrives whole only with octet counting.
        const std::string text = i == 7 ? "seq=7 first\nsecond" : "seq=" + std::to_string(i);
        // Priority 165 is 20 * 8 + 5, matching the facility 20 and severity 5 checked below.
        batch += OctetFramed("<165>Dec 12 10:00:00 tlshost lumbrelle: " + text);
        // Flushes once the batch passes 16000 bytes, so each Write carries many frames; the
        // remainder goes after the loop.
        if (batch.size() > 16000) {
            client->Write(batch);
            batch.clear();
        }
    }
    client->Write(batch);
    client->Close(kTimeoutMs);
    const auto messages = anon_->WaitForMessages(kCount, std::chrono::seconds(10));
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kCount)) << anon_->ErrorOutput();
    for (int i = 1; i <= kCount; ++i) {
        const auto& m = messages[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(m.input, "imtls");
        EXPECT_EQ(m.facility, 20);
        EXPECT_EQ(m.severity, 5);
        EXPECT_EQ(m.hostname, "tlshost");
        // rsyslog keeps the blank after the tag's colon in msg.
        const std::string expected =
            i == 7 ? " seq=7 first#012second" : " seq=" + std::to_string(i);
        ASSERT_EQ(m.msg, expected) << i;
    }
}

TEST_F(TlsRsyslogTest, ReceiverRequiringClientCertificatesTakesOnlyOurs) {
    // The daemon is shared across tests, so line counts are taken relative to what it already
    // holds.
    const std::size_t before = certValid_->Lines().size();
    TlsClientOptions with;
    with.caFile = certs_->CaFile();
    with.certFile = certs_->Client().cert;
    with.keyFile = certs_->Client().key;
    auto client = TlsClient::Connect("127.0.0.1", certValid_->TlsPort(), with, kTimeoutMs);
    client->Write(OctetFramed("<13>Dec 12 10:00:00 tlshost lumbrelle: with certificate"));
    client->Close(kTimeoutMs);
    ASSERT_TRUE(certValid_->WaitForLines(before + 1)) << certValid_->ErrorOutput();

    TlsClientOptions without;
    without.caFile = certs_->CaFile();
    std::string failure;
    // The refusal may surface in Connect, Write or Close; failure stays empty only if all three
    // succeed.
    try {
        auto refused = TlsClient::Connect("127.0.0.1", certValid_->TlsPort(), without, kTimeoutMs);
        refused->Write(OctetFramed("<13>Dec 12 10:00:00 tlshost lumbrelle: no certificate"));
        refused->Close(kTimeoutMs);
    } catch (const TlsError& e) {
        failure = e.what();
    }
    EXPECT_NE(failure, "") << "rsyslog refused the session, the client must say so";
    // No second line may arrive within 500 ms, and the last line is still the one sent with the
    // certificate.
    EXPECT_FALSE(certValid_->WaitForLines(before + 2, std::chrono::milliseconds(500)));
    EXPECT_THAT(certValid_->Lines().back(), HasSubstr("with certificate"));
}

}  // namespace
}  // namespace lumbrelle
