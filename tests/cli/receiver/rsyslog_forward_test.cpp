// rsyslog as a relay in front of the receiver: what a pipeline under test
// looks like. Every sequence sent to rsyslog must come out at the receiver,
// whichever framing rsyslog forwards with.

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/receiver/receiver.h"
#include "delivery/mark.h"
#include "support/rsyslog_fixture.h"

namespace lumbrelle {
namespace {

// Wall-clock microseconds since the Unix epoch, taken for each message as it is added to the
// batch, so each mark carries when it was built rather than when its batch went out.
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class RsyslogForward : public testing::TestWithParam<bool> {};

TEST_P(RsyslogForward, EverySequenceOfATenThousandMessageRunArrives) {
    constexpr std::uint64_t kMessages = 10000;
    constexpr std::uint32_t kRun = 0x5eed0001;
    ReceiverOptions options;
    // Port 0 lets the system pick a free port, and TcpAddress() reads the bound port back so
    // rsyslog can be pointed at it before Run starts.
    options.tcpPort = 0;
    options.expect = kMessages;
    // A count equal to the message total is what lets Run return StopReason::kCount once the last
    // message is in.
    options.count = kMessages;
    options.idleSeconds = 20;  // a stalled relay ends the test, never hangs it
    Receiver receiver(options);

    test::RsyslogFixture rsyslog;
    // The test parameter picks the framing rsyslog forwards with: true expects every message
    // counted as RFC 5424 at the receiver, false as RFC 3164.
    rsyslog.ForwardTo(receiver.TcpAddress()->Port(), GetParam());
    rsyslog.Start();

    std::thread sender([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(rsyslog.TcpPort()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        std::string batch;
        for (std::uint64_t seq = 1; seq <= kMessages; ++seq) {
            batch += "<134>Dec 12 10:00:00 sender loadtest: relay " +
                     FormatMark({kRun, seq, NowUs()}) + "\n";
            // Lines collect until a batch passes 60,000 bytes, and each batch goes in one send;
            // the check on seq == kMessages flushes the last, partial batch.
            if (batch.size() > 60000 || seq == kMessages) {
                // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE; a short
                // write fails the assertion, since each batch must go whole.
                ASSERT_EQ(::send(fd.get(), batch.data(), batch.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(batch.size()));
                batch.clear();
            }
        }
    });
    // Run blocks on this thread while the sender thread feeds rsyslog; the join comes after Run so
    // the sender's last send has returned before anything is checked.
    const StopReason reason = receiver.Run();
    sender.join();
    EXPECT_EQ(reason, StopReason::kCount) << rsyslog.ErrorOutput();
    const auto runs = receiver.Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].received, kMessages);
    EXPECT_EQ(runs[0].missing, "");
    EXPECT_EQ(runs[0].duplicated, 0u);
    EXPECT_FALSE(receiver.Ledger().Shortfall());
    EXPECT_EQ(receiver.Stats().unparsed, 0u);
    EXPECT_EQ(receiver.Stats().framingErrors, 0u);
    EXPECT_EQ(GetParam() ? receiver.Stats().rfc5424 : receiver.Stats().rfc3164, kMessages);
}

INSTANTIATE_TEST_SUITE_P(Framings, RsyslogForward, testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "octet_rfc5424" : "lf_rfc3164";
                         });

}  // namespace
}  // namespace lumbrelle
