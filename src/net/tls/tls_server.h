#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/unique_fd.h"

namespace lumbrelle {

/// Where a TLS session's I/O call left off. Sessions work on blocking and
/// non-blocking sockets alike: on a non-blocking one, kWantRead and
/// kWantWrite tell the caller which readiness to wait for before calling
/// again.
enum class TlsIo { kDone, kWantRead, kWantWrite, kClosed };

/// What a TLS receiver shows and asks for: its certificate and key, and,
/// when caFile is given, a client certificate from those authorities that
/// every client must present. Shared by all sessions of a listener.
class TlsServerContext {
public:
    /// Throws TlsError naming the file that cannot be read or the key that
    /// does not belong to the certificate.
    TlsServerContext(const std::string& certFile, const std::string& keyFile,
                     const std::string& caFile = {});
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    bool RequiresClientCertificate() const { return requireClient_; }

private:
    friend class TlsServerSession;
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
    bool requireClient_ = false;
};

/// One accepted connection on a TLS port.
class TlsServerSession {
public:
    /// peer names the client in messages ("127.0.0.1:41234").
    TlsServerSession(const TlsServerContext& context, UniqueFd socket, std::string peer);
    /// Sends close_notify without waiting; never throws.
    ~TlsServerSession();
    TlsServerSession(const TlsServerSession&) = delete;
    TlsServerSession& operator=(const TlsServerSession&) = delete;

    /// Advances the handshake: kDone once it is complete. Throws TlsError
    /// naming the cause: a client that sent plain text instead of a
    /// ClientHello (a plain TCP sender on the TLS port), a client
    /// certificate missing or not from the trusted authorities, a client
    /// that gave up.
    TlsIo Handshake();

    /// Reads up to size bytes of syslog data into buffer; got is how many.
    /// kClosed when the client ended the session (close_notify) or the
    /// connection (end of stream). Throws TlsError for a broken session.
    TlsIo Read(char* buffer, std::size_t size, std::size_t& got);

    /// True when OpenSSL holds decrypted bytes that a poll on the socket
    /// would not announce; read them before waiting.
    bool HasPending() const;

    /// Ends the session with close_notify (best effort) and closes the socket.
    void Close();

    std::string Protocol() const;
    /// The client certificate's subject, "" when none was asked for.
    std::string PeerSubject() const;
    int Fd() const { return socket_.get(); }
    const std::string& Peer() const { return peer_; }

private:
    struct Ssl;
    UniqueFd socket_;
    std::unique_ptr<Ssl> ssl_;
    std::string peer_;
    bool sawFirstByte_ = false;
};

}  // namespace lumbrelle
