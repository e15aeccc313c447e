#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/socket_handle.h"
#include "net/stack.h"

namespace lumbrelle {

/// How over-long received lines are handled; stored only, nothing reads.
enum TIdMaxLineAction { maException, maSplit };

/// The TCP client's socket handler: owns the one socket handle of a
/// connection. A network component.
class TIdIOHandlerSocket : public TIdComponent {
public:
    TIdSocketHandle& Binding() { return binding_; }
    const TIdSocketHandle& Binding() const { return binding_; }

private:
    TIdSocketHandle binding_;
};

/// Keeps one outgoing TCP connection and writes one line (text + CR LF) per
/// message. Never reads from the server. All operations run on the calling
/// thread; OpenConnection uses one short-lived connect thread to enforce
/// its time-out.
class TIdTCPClient : public TIdComponent {
public:
    TIdTCPClient();
    /// Drops the connection without raising OnDisconnected.
    ~TIdTCPClient() override;

    const std::string& Host() const { return host_; }
    void SetHost(const std::string& value) { host_ = value; }
    /// Only the low 16 bits are used.
    int Port() const { return port_; }
    void SetPort(int value) { port_ = value; }
    /// Local address to bind before connecting; empty means any.
    const std::string& BoundIP() const { return boundIp_; }
    void SetBoundIP(const std::string& value) { boundIp_ = value; }
    /// Local port to bind; 0 lets the system choose.
    int BoundPort() const { return boundPort_; }
    void SetBoundPort(int value) { boundPort_ = value; }
    /// Stored only: nothing reads from the connection.
    int ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(int value) { readTimeout_ = value; }
    TIdMaxLineAction MaxLineAction() const { return maxLineAction_; }
    void SetMaxLineAction(TIdMaxLineAction value) { maxLineAction_ = value; }

    /// Raised at the end of a successful OpenConnection.
    std::function<void()> OnConnected;
    /// Raised by CloseConnection, and when the closed check finds the
    /// connection closed by the server.
    std::function<void()> OnDisconnected;

    /// Binds, resolves Host on this thread, connects within timeoutMs
    /// (<= 0: no limit) and raises OnConnected. Throws EIdAlreadyConnected
    /// when open; on any other failure the socket is dropped and the
    /// exception passed on (EIdConnectException with the socket error text,
    /// EIdConnectTimeout "Connect timed out.", EIdSocketError for a name
    /// that does not resolve, EIdCouldNotBindSocket, EIdInvalidSocket).
    void OpenConnection(int timeoutMs);
    /// True while the connection is open. Reads and discards, without
    /// blocking, whatever the server sent: nothing it says is meant for this
    /// client, and only past it can the end of its stream be seen. A server
    /// that ended its sending direction still counts as connected, because
    /// it may go on reading (a half-close); the next write tells.
    bool IsConnected();
    /// Writes text + CR LF (an empty text sends exactly CR LF). Throws
    /// EIdNotConnected when idle, EIdConnClosedGracefully when the
    /// connection was found closed, EIdSocketError when a send fails
    /// (10053/10054/10058 drop the connection without an event).
    /// On a connection whose server ended its stream, the first line is
    /// confirmed: the call waits (at most kConfirmTimeoutMs) until the server
    /// acknowledged the bytes or refused them. A refusal means the server had
    /// closed and nothing of the line arrived: the socket is dropped,
    /// OnDisconnected raised and EIdConnClosedGracefully thrown, so the
    /// caller may write the line again on a new connection.
    void SendLine(const std::string& text);

    /// Longest wait for the server to acknowledge the first line written
    /// after it ended its stream; past it the bytes count as sent, as on any
    /// connection whose server is slow to acknowledge.
    static constexpr int kConfirmTimeoutMs = 1000;
    /// Drops the socket, destroys the socket handler and raises
    /// OnDisconnected (also when idle). Never throws a network error.
    void CloseConnection();

    /// The connection's socket handle, null while idle (for inspection).
    const TIdSocketHandle* Binding() const { return ioHandler_ ? &ioHandler_->Binding() : nullptr; }

private:
    void CheckForDisconnect(bool raiseIfClosed, bool askSocket);
    void DiscardIncoming(int fd);
    void ConfirmDelivery();
    void DropSocket();
    void ConnectWithTimeout(int timeoutMs);
    void WriteBytes(const char* data, std::size_t count);

    std::unique_ptr<TIdIOHandlerSocket> ioHandler_;
    bool closedGracefully_ = false;
    // A hard error (e.g. reset) seen by the non-reading closed check; the
    // next write reports it, so the check stops asking the socket.
    bool peerErrorPending_ = false;
    // The server ended its sending direction (its FIN was read). Whether it
    // still reads is unknown until a write is acknowledged or refused.
    bool peerFinished_ = false;
    // A line written after the FIN was acknowledged: the server reads.
    bool peerReadsAfterFinish_ = false;
    std::string host_;
    int port_ = 0;
    std::string boundIp_;
    int boundPort_ = 0;
    int readTimeout_ = 0;
    TIdMaxLineAction maxLineAction_ = maException;
};

}  // namespace lumbrelle
