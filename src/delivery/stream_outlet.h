#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/outlet.h"
#include "net/endpoint.h"
#include "net/tls/tls_client.h"
#include "syslog/framing.h"

namespace lumbrelle {

struct StreamOutletOptions {
    std::vector<Endpoint> endpoints;  ///< tried in order on every connect
    std::string host;                 ///< the name a TLS certificate must carry
    std::optional<TlsFiles> tls;      ///< set: TLS over each connection
    Framing framing = Framing::kLf;
    int connections = 1;
    std::chrono::milliseconds connectTimeout{5000};  ///< each connect (and TLS handshake)
    /// Above zero: a write that makes no progress this long gives up.
    std::chrono::milliseconds writeTimeout{0};
};

/// Framed messages over one or more TCP or TLS connections, dealt out in
/// turn. A message is sent once its last byte was accepted by the platform;
/// on a TLS connection whose receiver has not yet judged our certificate
/// it stays provisional until the verdict. A connection that fails is made
/// again for the next batch; a refused certificate or a receiver that
/// stopped reading ends the run.
class StreamOutlet : public Outlet {
public:
    /// Unpaced batches: up to 1,024 messages or 256 KB, enough to amortise
    /// the system calls and small enough to notice a signal quickly.
    static constexpr std::size_t kBatch = 1024;
    static constexpr std::size_t kBatchBytes = 256 * 1024;

    StreamOutlet(StreamOutletOptions options, OutletStop stop);
    ~StreamOutlet() override;

    std::size_t MaxBatch() const override { return kBatch; }
    std::size_t MaxBatchBytes() const override { return kBatchBytes; }
    OutletTally Send(std::span<const std::string> batch) override;
    std::uint64_t Provisional() const override;
    OutletTally Close() override;
    std::uint64_t Connects() const override;

    class Connection;

private:
    void OpenAll();
    void Deliver(Connection& connection, OutletTally& tally);

    StreamOutletOptions options_;
    OutletStop stop_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::size_t next_ = 0;  // the connection that takes the next message
    bool opened_ = false;
    bool ended_ = false;  // a fault that ends the run was met
};

}  // namespace lumbrelle
