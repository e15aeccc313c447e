#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumbrelle {

/// Files for a RELP receiver over TLS; with caFile, clients must show a
/// certificate from those authorities.
struct RelpServerTls {
    std::string certFile;
    std::string keyFile;
    std::string caFile;
};

/// A RELP receiver on librelp's own event loop, run on a thread of its own.
/// Each message goes to the handler before librelp acknowledges it, so an
/// acknowledged message has been handled. The handler runs on the
/// receiver's thread.
class RelpServer {
public:
    using Handler = std::function<void(std::string_view message, std::string_view peerIp)>;
    /// Told each failure librelp reports (a client refused by TLS, a broken
    /// session), on the receiver's thread; never for the receiver's own stop.
    using ProblemHandler = std::function<void(const std::string& problem)>;

    /// Listens on address ("" any) and port, over TLS when tls is given;
    /// port 0 takes a free port, which Port() tells. A port that cannot be
    /// bound throws std::system_error with the system's reason; TLS that
    /// cannot be set up, RelpError.
    RelpServer(const std::string& address, int port, Handler handler,
               const RelpServerTls* tls = nullptr, ProblemHandler onProblem = {});
    /// Stops the loop and joins its thread.
    ~RelpServer();
    RelpServer(const RelpServer&) = delete;
    RelpServer& operator=(const RelpServer&) = delete;

    /// The port listened on.
    int Port() const;
    /// Stops receiving and drops every session; idempotent.
    void Stop();
    /// librelp's last error report (a refused TLS client, a broken
    /// session), "" when none.
    std::string LastError() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace lumbrelle
