#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "delivery/outlet.h"
#include "net/datagram_sender.h"
#include "net/endpoint.h"

namespace lumbrelle {

/// Datagrams to one endpoint, a batch per sendmmsg. A datagram is sent once
/// the platform took it: UDP promises no more, and nothing is provisional.
class DatagramOutlet : public Outlet {
public:
    /// Batches of up to 64: enough to amortise the system call, small
    /// enough to notice a signal or the end of a duration quickly.
    static constexpr std::size_t kBatch = 64;

    /// Throws NetError when no socket can be made.
    DatagramOutlet(const Endpoint& target, std::chrono::milliseconds timeout);

    std::size_t MaxBatch() const override { return kBatch; }
    OutletTally Send(std::span<const std::string> batch) override;
    std::uint64_t Provisional() const override { return 0; }
    OutletTally Close() override { return {}; }
    std::uint64_t Connects() const override { return 0; }

private:
    DatagramSender sender_;
    std::vector<std::string_view> views_;
};

}  // namespace lumbrelle
