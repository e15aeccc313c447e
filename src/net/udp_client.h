#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/socket_handle.h"
#include "net/stack.h"
#include "syslog/codes.h"
#include "syslog/message.h"

namespace lumbrelle {

/// Sends syslog messages as single UDP datagrams from one datagram socket
/// that it keeps for its whole life (so every message leaves from the same
/// local port). Never receives. A network component: keeps the stack up.
class TIdSysLog : public TIdComponent {
public:
    static constexpr int kDefaultPort = 514;

    TIdSysLog();
    /// Writes Active false first, which closes the socket.
    ~TIdSysLog() override;

    /// True while the client has an allocated socket (or, while loading,
    /// when Active was loaded as true).
    bool Active() const { return IsActive(); }
    /// true allocates the socket (EnsureSocket), false releases it; a value
    /// equal to the current reading changes nothing.
    void SetActive(bool value);

    /// Stored only.
    int BufferSize() const { return bufferSize_; }
    void SetBufferSize(int value) { bufferSize_ = value; }

    /// Whether the socket may send to broadcast addresses; applied at once
    /// when the client is active, and on every socket allocation.
    bool BroadcastEnabled() const { return broadcastEnabled_; }
    void SetBroadcastEnabled(bool value);

    const std::string& Host() const { return host_; }
    void SetHost(const std::string& value) { host_ = value; }
    /// Only the low 16 bits reach the address record. Default 514.
    int Port() const { return port_; }
    void SetPort(int value) { port_ = value; }
    /// Stored only.
    int ReceiveTimeout() const { return receiveTimeout_; }
    void SetReceiveTimeout(int value) { receiveTimeout_ = value; }

    /// Loading from a stored design: while loading, writing Active only
    /// remembers the value; EndLoading writes the remembered value.
    void BeginLoading();
    void EndLoading();
    bool Loading() const { return loading_; }

    /// Builds a message (host field = LocalAddress(), looked up anew), puts
    /// text into its MSG unchanged, sets facility and severity, stamps it
    /// with the current local time and sends it as one datagram.
    void SendText(const std::string& text, TIdSyslogFacility facility, TIdSyslogSeverity severity);
    /// Sends a prepared message; with stampNow its MessageTime is first set
    /// to the current local time.
    void SendLogRecord(TIdSysLogMessage& message, bool stampNow);
    /// Sends the bytes of data as one datagram to Host and Port.
    void SendString(const std::string& data);
    /// Resolves host (LookupHost, anew every time), ensures the socket and
    /// sends count bytes in one sendto. 10040 throws EIdPackageSizeTooBig,
    /// other failures EIdSocketError, a short send EIdNotAllBytesSent. A
    /// failed send leaves the socket open.
    void SendBytes(const std::string& host, int port, const void* bytes, std::size_t count);

    /// The platform socket, -1 while none is allocated (for inspection).
    int SocketHandle() const { return binding_ ? binding_->Handle() : -1; }

protected:
    /// Destroys the socket handle object, closing its socket.
    virtual void ReleaseSocket();
    virtual bool IsActive() const;
    /// Creates the socket handle object and its datagram socket when
    /// missing (then runs ApplyBroadcast); returns it.
    virtual TIdSocketHandle& EnsureSocket();
    /// Sets SO_BROADCAST explicitly to BroadcastEnabled, in both directions.
    virtual void ApplyBroadcast();

private:
    std::unique_ptr<TIdSocketHandle> binding_;
    bool broadcastEnabled_ = false;
    int bufferSize_ = 8192;
    std::string host_;
    int port_ = kDefaultPort;
    int receiveTimeout_ = -2;
    bool loading_ = false;
    bool streamedActive_ = false;
};

}  // namespace lumbrelle
