#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "net/endpoint.h"
#include "net/error.h"

namespace lumbrelle {

/// A write made no progress for the write time-out: the receiver stopped
/// reading and the connection's buffers are full.
class WriteTimeout : public NetError {
public:
    WriteTimeout(const std::string& peer, std::chrono::milliseconds timeout);
};

/// One outgoing TCP connection that writes whole batches of bytes and never
/// reads. A receiver that reset the connection is noticed before a write,
/// and the next write connects anew. A receiver that ended its stream (FIN)
/// keeps its connection, as the window's client does: it may have closed
/// only its sending side and go on reading, and only a write can tell. The
/// first write after that FIN is confirmed: refused, it goes again on a new
/// connection, so nothing is lost and a half-closing receiver gets one
/// connection for the whole run.
///
/// Every wait honours the process's stop (common/stop.h): a connect ends on
/// the first request, a write asks its caller then and ends on a pressing
/// stop.
class StreamConnection {
public:
    /// endpoints are tried in order on every connect. connectTimeout bounds
    /// each connect; a writeTimeout above zero bounds how long a write may
    /// make no progress (zero: as long as the receiver takes).
    StreamConnection(std::vector<Endpoint> endpoints, std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds writeTimeout);
    /// Closes in order (shutdown of the sending side, then close).
    ~StreamConnection() { Close(); }

    /// Connects when there is no usable connection. Throws ConnectError
    /// ("connect to 127.0.0.1:1: Connection refused"; the last endpoint's
    /// failure; ECANCELED on a stop). Returns true when it made a new
    /// connection.
    bool EnsureConnected();

    /// Writes all of bytes. `written` counts the bytes the receiver can
    /// have, also when it throws. Throws NetError ("write to
    /// 127.0.0.1:514: Connection reset by peer"; the connection is dropped,
    /// and the next EnsureConnected connects anew), WriteTimeout, or
    /// ConnectError when a receiver that had closed refused the write and no
    /// new connection could be made. Once a stop is requested, giveUp is
    /// asked whenever the write would wait; true returns early. A pressing
    /// stop returns early without asking.
    void Write(std::string_view bytes, std::size_t& written,
               const std::function<bool(std::size_t written)>& giveUp = {});

    /// Orderly close: shutdown of the sending side, then close.
    void Close();

    /// Connections made so far (the first included).
    int ConnectCount() const { return connectCount_; }
    int Handle() const { return fd_.get(); }

private:
    void Connect();
    // Writes bytes on the current connection; false when given up.
    bool WriteAll(std::string_view bytes, std::size_t& written,
                  const std::function<bool(std::size_t)>& giveUp);
    [[noreturn]] void Fail(int error);

    std::vector<Endpoint> endpoints_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds writeTimeout_;
    UniqueFd fd_;
    std::string peer_;  // "127.0.0.1:514", for messages
    int connectCount_ = 0;
    // The receiver ended its stream; whether it still reads is unknown until
    // a write is acknowledged or refused.
    bool peerFinished_ = false;
    bool peerReadsAfterFinish_ = false;
};

}  // namespace lumbrelle
