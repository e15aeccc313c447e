// The UDP listener on a real loopback socket: what the kernel could not
// keep for it is counted, not lost silently.

#include "net/udp_listener.h"

#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.h"

namespace lumbrelle {
namespace {

class CountingSink : public DatagramSink {
public:
    void OnDatagram(std::string_view, const SocketAddress&, bool) override { ++count; }
    std::uint64_t count = 0;
};

TEST(UdpListener, CountsWhatTheKernelDroppedForWantOfBuffer) {
    UdpListener listener("127.0.0.1", 0, 4096);
    const SocketAddress to = listener.Local();
    const UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const std::string datagram(100, 'x');
    constexpr std::uint64_t kSent = 1000;
    for (std::uint64_t i = 0; i < kSent; ++i)
        ASSERT_EQ(::sendto(sender.get(), datagram.data(), datagram.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to.storage), to.length),
                  static_cast<ssize_t>(datagram.size()));
    CountingSink sink;
    for (int i = 0; i < 1000 && listener.ReceiveBatch(sink) > 0; ++i) {
    }
    EXPECT_GT(listener.KernelDrops(), 0u);
    // On loopback nothing else loses them: every one is either read or counted.
    EXPECT_EQ(sink.count + listener.KernelDrops(), kSent);
}

}  // namespace
}  // namespace lumbrelle
