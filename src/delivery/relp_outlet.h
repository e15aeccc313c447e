#pragma once

#include <memory>
#include <string>
#include <vector>

#include "delivery/outlet.h"
#include "net/endpoint.h"
#include "relp/relp_client.h"

namespace lumbrelle {

/// One RELP session. A message counts as sent only once the receiver
/// acknowledged it; until then it is provisional. The session opens with the
/// first batch: a receiver that cannot be reached fails that batch and ends
/// the run. Once open, librelp reconnects to a receiver that went away.
class RelpOutlet : public Outlet {
public:
    static constexpr std::size_t kBatch = 64;

    /// host: the name the receiver's certificate must bear.
    RelpOutlet(std::vector<Endpoint> endpoints, std::string host, RelpClientOptions options,
               OutletStop stop);

    std::size_t MaxBatch() const override { return kBatch; }
    OutletTally Send(std::span<const std::string> batch) override;
    std::uint64_t Provisional() const override;
    OutletTally Close() override;
    std::uint64_t Connects() const override;

private:
    // Reports the acknowledgements that came in since the last report.
    void Settle(OutletTally& tally);

    std::vector<Endpoint> endpoints_;
    std::string host_;
    RelpClientOptions options_;
    OutletStop stop_;
    std::unique_ptr<RelpClient> client_;
    std::uint64_t reported_ = 0;  // acknowledgements already counted sent
    bool closed_ = false;         // everything settled
};

}  // namespace lumbrelle
