#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoint.h"
#include "net/tls/tls_files.h"

namespace lumbrelle {

/// How a RELP client reaches its receiver.
struct RelpClientOptions {
    /// Messages that may be sent before the receiver's acknowledgement of
    /// the oldest; librelp's default.
    int window = 128;
    /// How long the client waits for an acknowledgement, and how long it
    /// keeps trying to reconnect to a receiver that went away, before it
    /// gives up. At least one second: librelp counts whole seconds.
    int timeoutMs = 90000;
    /// Pause between two reconnection attempts.
    int retryMs = 100;
    /// Asked between reconnection attempts; true ends them at once with
    /// RelpError (a stop signal).
    std::function<bool()> giveUp;
    /// When set, librelp reads it inside its waits (for room in the window,
    /// an answer to the close): once nonzero, the wait ends, the session
    /// counts as broken and Send and Close throw RelpError, counting only
    /// what is certainly acknowledged. librelp looks at it only when its poll
    /// returns, so whoever sets it must also interrupt that poll with a
    /// signal. While the session opens nothing is owed, so a client given a
    /// flag here gives the open up on the process's first stop request
    /// (common/stop.h) instead.
    int* abandon = nullptr;
    /// RELP over TLS (librelp with OpenSSL). Unless insecure, the receiver's
    /// certificate must chain to files.caFile and name the host.
    bool tls = false;
    TlsFiles files;
};

/// Sends syslog messages over RELP with librelp, for a sender that must
/// count a message only once the receiver has acknowledged it. When the
/// receiver goes away (a restart), the client reconnects and librelp sends
/// again every message that had no acknowledgement, so nothing is lost;
/// a message acknowledged just before the break may arrive twice, which
/// RELP allows (at-least-once).
///
/// librelp reports no acknowledgement one by one. What it guarantees is
/// that a send returns only when fewer than window messages await theirs,
/// so Acknowledged() counts all but the last window messages while the
/// session runs (fewer only at the start), and all of them once Close() has had the receiver answer
/// the close. It never counts a message the receiver may not have.
class RelpClient {
public:
    /// Connects to the first of endpoints and opens the session; host is
    /// the name its certificate must bear. A connect that fails throws
    /// ConnectError in the same words as any TCP connect ("connect to
    /// 127.0.0.1:1: Connection refused"); any other failure throws RelpError
    /// naming the receiver and librelp's reason (timed out, TLS refused).
    RelpClient(const std::vector<Endpoint>& endpoints, const std::string& host,
               const RelpClientOptions& options);
    /// Resolves host first (ResolveError when it does not).
    RelpClient(const std::string& host, int port, const RelpClientOptions& options);
    /// Closes the session if still open; never throws.
    ~RelpClient();
    RelpClient(const RelpClient&) = delete;
    RelpClient& operator=(const RelpClient&) = delete;

    /// Sends one message, waiting while the window is full. A broken
    /// session is reconnected (unacknowledged messages go again) until the
    /// time-out; then RelpError. A message the receiver refuses outright
    /// (too long) throws RelpError and is not counted.
    void Send(std::string_view message);

    /// Ends the session in order and waits for every acknowledgement,
    /// reconnecting and resending as Send does. Throws RelpError when the
    /// receiver does not come back within the time-out; Acknowledged()
    /// then still tells how many are certain.
    void Close();

    /// Messages handed to Send that librelp took.
    std::uint64_t Submitted() const { return submitted_; }
    /// Messages certainly acknowledged (see the class comment).
    std::uint64_t Acknowledged() const;
    /// How often the session was re-established.
    std::uint64_t Reconnects() const { return reconnects_; }
    /// librelp's last error report, "" when none.
    std::string LastError() const;

private:
    struct Engine;
    int Open();
    [[noreturn]] void ThrowOpenFailure(int code);
    void Reconnect(const std::string& why);
    void SendOne(std::string_view message);
    bool Abandoned() const;
    [[noreturn]] void ThrowAbandoned(const std::string& during) const;

    std::unique_ptr<Engine> engine_;
    std::string peer_;
    Endpoint endpoint_;
    RelpClientOptions options_;
    bool opening_ = false;
    std::uint64_t submitted_ = 0;
    std::uint64_t reconnects_ = 0;
    bool closed_ = false;
    bool allAcknowledged_ = false;
    bool broken_ = false;  // the session broke and no reconnect has mended it
    // The last window messages: the only ones that may lack an acknowledgement.
    std::deque<std::string> recent_;
};

}  // namespace lumbrelle
