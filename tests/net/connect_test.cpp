/*
 * Tests ConnectWithin and ConnectSocket against loopback helpers that refuse, that hang with a
 * full backlog, or that listen quietly. Each test checks the error code and message text, the
 * time-out bound, a stop through an eventfd or the process stop descriptor, moving on to the next
 * endpoint, or the refusal of a socket joined to itself. ConnectFailure runs a connect that must
 * fail and returns its ConnectError so the test can inspect it.
 */
#include "net/connect.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/stop.h"
#include "net/error.h"
#include "support/loopback_sinks.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Resolves the IPv4 loopback address for a stream socket; tests take front() of the result or
// append to the list.
std::vector<Endpoint> Loopback(int port) {
    return ResolveEndpoints("127.0.0.1", port, SOCK_STREAM);
}

// The error ConnectWithin threw, or a failure when it connected.
ConnectError ConnectFailure(const std::vector<Endpoint>& endpoints,
                            std::chrono::milliseconds timeout, int stopFd = -1) {
    try {
        ConnectWithin(endpoints, timeout, stopFd);
    } catch (const ConnectError& e) {
        return e;
    }
    // Reaching this point means the connect succeeded, so the test is marked failed and a
    // placeholder error with code 0 is returned so the caller's checks can still run.
    ADD_FAILURE() << "connected";
    return ConnectError(0, "");
}

TEST(ConnectWithinTest, ARefusedConnectNamesTheAddressInTheSystemsWords) {
    test::RefusingPort refusing;
    const ConnectError e = ConnectFailure(Loopback(refusing.Port()), 2s);
    EXPECT_EQ(e.code(), std::errc::connection_refused);
    EXPECT_EQ(std::string(e.what()),
              "connect to 127.0.0.1:" + std::to_string(refusing.Port()) + ": Connection refused");
}

// FullBacklogListener never completes the handshake, so only the 300 ms time-out can end the wait;
// the 2 s upper bound catches a connect that ignores its deadline.
TEST(ConnectWithinTest, AConnectThatHangsEndsAtTheTimeOut) {
    test::FullBacklogListener listener;
    const auto start = Clock::now();
    const ConnectError e = ConnectFailure(Loopback(listener.Port()), 300ms);
    const auto took = Clock::now() - start;
    EXPECT_EQ(e.code(), std::errc::timed_out) << e.what();
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
}

TEST(ConnectWithinTest, AStopEndsAConnectThatHangsAtOnce) {
    test::FullBacklogListener listener;
    // A non-blocking eventfd; writing the 8-byte counter value 1 makes it readable, and
    // ConnectWithin reads that as the stop.
    const UniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t one = 1;
        // The write result is kept only to silence the unused-result warning.
        [[maybe_unused]] const ssize_t n = ::write(cancel.get(), &one, sizeof one);
    });
    const auto start = Clock::now();
    // No time-out at all: only the stop can end this wait.
    const ConnectError e = ConnectFailure(Loopback(listener.Port()), 0ms, cancel.get());
    // Joined before the checks so the thread never outlives cancel.
    canceller.join();
    EXPECT_TRUE(e.Stopped()) << e.what();
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(ConnectWithinTest, AStopRequestedBeforeTheConnectEndsIt) {
    test::FullBacklogListener listener;
    // The stop is raised before the call, so StopRequestedFd is already readable and the 10 s
    // time-out never comes into play; ResetStop clears it before the check so later tests start
    // unstopped.
    RequestStop(SIGINT);
    const ConnectError e = ConnectFailure(Loopback(listener.Port()), 10s, StopRequestedFd());
    ResetStop();
    EXPECT_TRUE(e.Stopped()) << e.what();
}

TEST(ConnectWithinTest, TheNextAddressIsTriedWhenOneRefuses) {
    test::RefusingPort refusing;
    test::QuietListener listener;
    std::vector<Endpoint> endpoints = Loopback(refusing.Port());
    // The refusing endpoint comes first and the listener second, so the connect must get past the
    // refusal and end on the listener's port.
    endpoints.push_back(Loopback(listener.Port()).front());
    const UniqueFd fd = ConnectWithin(endpoints, 2s);
    EXPECT_EQ(PeerAddressOf(fd.get()).Port(), listener.Port());
}

TEST(ConnectSocketTest, ASocketConnectedToItselfIsRefused) {
    // Bound to the port it connects to, with nobody listening there: TCP's
    // simultaneous open joins the socket to itself, as a connect to a closed
    // loopback port does when the kernel happens to pick that port.
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const Endpoint self = Loopback(port).front();
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding to the very address it will connect to sets up the self-join described above.
    ASSERT_EQ(::bind(fd.get(), self.get(), self.length), 0);
    try {
        ConnectSocket(fd.get(), self, Deadline::In(2s), -1);
        FAIL() << "a socket connected to itself counted as a receiver";
    } catch (const ConnectError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    }
}

}  // namespace
}  // namespace lumbrelle
