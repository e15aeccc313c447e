#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "net/endpoint.h"

namespace lumbrelle {

/// A write made no progress for the write time-out: the receiver stopped
/// reading and the connection's buffers are full.
class EIdWriteTimeout : public EIdException {
public:
    explicit EIdWriteTimeout(int timeoutMs);
};

/// One outgoing TCP connection that writes whole batches of bytes and never
/// reads. Follows the window's client: a connection the peer closed or
/// reset is noticed before a write and dropped, and the next write connects
/// anew; a write that fails drops the connection.
class StreamConnection {
public:
    /// endpoints are tried in order on every connect. connectTimeoutMs
    /// bounds each connect; writeTimeoutMs > 0 bounds how long a write may
    /// make no progress (0: block for as long as the receiver takes).
    StreamConnection(std::vector<Endpoint> endpoints, int connectTimeoutMs, int writeTimeoutMs);
    /// Closes in order (shutdown of the sending side, then close).
    ~StreamConnection() { Close(); }

    /// Connects when there is no live connection. Throws EIdConnectException
    /// with the socket error text (10061 for a refused connect),
    /// EIdConnectTimeout, or EIdInvalidSocket; the last endpoint's failure
    /// is the one reported. Returns true when it made a new connection.
    bool EnsureConnected();

    /// True while a connection is open and the peer has not been seen to
    /// close or reset it. Reads and drops what the peer sent, never blocking.
    bool IsConnected();

    /// Writes all of bytes. `written` counts the bytes the platform
    /// accepted, also when it throws. Throws EIdSocketError (the connection
    /// is dropped for 10053/10054/10058 and for EPIPE), EIdConnClosedGracefully
    /// when the connection was gone, EIdWriteTimeout. giveUp is asked
    /// whenever a wait is interrupted (a signal) or a slice of 100 ms passed
    /// without progress; when it answers true the write returns early.
    void Write(std::string_view bytes, std::size_t& written,
               const std::function<bool(std::size_t written)>& giveUp = {});

    /// Orderly close: shutdown of the sending side, then close.
    void Close();

    /// Connections made so far (the first included).
    int ConnectCount() const { return connectCount_; }
    int Handle() const { return fd_.get(); }

private:
    void ConnectTo(const Endpoint& endpoint);

    std::vector<Endpoint> endpoints_;
    int connectTimeoutMs_;
    int writeTimeoutMs_;
    UniqueFd fd_;
    int connectCount_ = 0;
};

}  // namespace lumbrelle
