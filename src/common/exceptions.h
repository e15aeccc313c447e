#pragma once

#include <stdexcept>
#include <string>

namespace lumbrelle {

/// Root of every failure of the network and syslog layers. what() is the fixed 8-bit
/// English message that the window shows in its status bar.
class EIdException : public std::runtime_error {
public:
    explicit EIdException(const std::string& message) : std::runtime_error(message) {}
};

/// A socket call failed; carries the Windows Sockets error number and the
/// message "Socket Error # <code>\r\n<text>".
class EIdSocketError : public EIdException {
public:
    /// Message is SocketErrorText(code).
    explicit EIdSocketError(int code);
    EIdSocketError(int code, const std::string& message) : EIdException(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

/// A socket could not be created.
class EIdInvalidSocket : public EIdException {
public:
    static constexpr const char* kMessage = "Cannot allocate socket.";
    EIdInvalidSocket() : EIdException(kMessage) {}
};

/// Base of socket start-up failures.
class EIdStackError : public EIdException {
public:
    using EIdException::EIdException;
};

/// Socket start-up failed.
class EIdStackInitializationFailed : public EIdStackError {
public:
    static constexpr const char* kMessage = "Winsock Initialization Error.";
    EIdStackInitializationFailed() : EIdStackError(kMessage) {}
};

/// The socket library could not be loaded or one of its functions called.
/// On Linux nothing is loaded, so this is never raised; kept for callers
/// that catch it by name.
class EIdWS2StubError : public EIdException {
public:
    EIdWS2StubError(int errorCode, const std::string& errorText, const std::string& title)
        : EIdException(errorCode == 0 ? title : title + ": " + errorText),
          errorCode_(errorCode),
          errorText_(errorText),
          title_(title) {}
    int errorCode() const { return errorCode_; }
    const std::string& errorText() const { return errorText_; }
    const std::string& title() const { return title_; }

private:
    int errorCode_;
    std::string errorText_;
    std::string title_;
};

/// Base of failures of one socket handle.
class EIdSocketHandleError : public EIdException {
public:
    using EIdException::EIdException;
};

/// bind found the local address and port in use (10048).
class EIdCouldNotBindSocket : public EIdSocketHandleError {
public:
    static constexpr const char* kMessage =
        "Could not bind socket. Address and port are already in use.";
    EIdCouldNotBindSocket() : EIdSocketHandleError(kMessage) {}
};

/// A datagram send failed with 10040 (message too long).
class EIdPackageSizeTooBig : public EIdSocketHandleError {
public:
    static constexpr const char* kMessage = "Package Size Too Big.";
    EIdPackageSizeTooBig() : EIdSocketHandleError(kMessage) {}
};

/// A datagram send reported fewer bytes than it was given.
class EIdNotAllBytesSent : public EIdSocketHandleError {
public:
    static constexpr const char* kMessage = "Not all bytes sent.";
    EIdNotAllBytesSent() : EIdSocketHandleError(kMessage) {}
};

/// A TCP connect did not finish within its time-out.
class EIdConnectTimeout : public EIdException {
public:
    static constexpr const char* kMessage = "Connect timed out.";
    EIdConnectTimeout() : EIdException(kMessage) {}
};

/// A TCP connect failed; the message is the failure's own, normally a
/// socket error text such as the one for 10061.
class EIdConnectException : public EIdException {
public:
    using EIdException::EIdException;
};

/// A TCP connect was asked for while connected.
class EIdAlreadyConnected : public EIdException {
public:
    static constexpr const char* kMessage = "Already connected.";
    EIdAlreadyConnected() : EIdException(kMessage) {}
};

/// Base of TCP connection failures.
class EIdTCPConnectionError : public EIdException {
public:
    using EIdException::EIdException;
};

/// A TCP write without a connection.
class EIdNotConnected : public EIdTCPConnectionError {
public:
    static constexpr const char* kMessage = "Not Connected";
    EIdNotConnected() : EIdTCPConnectionError(kMessage) {}
};

/// Base of failures that report an expected end rather than a fault.
class EIdSilentException : public EIdException {
public:
    using EIdException::EIdException;
};

/// A TCP write on a connection that was found closed.
class EIdConnClosedGracefully : public EIdSilentException {
public:
    static constexpr const char* kMessage = "Connection Closed Gracefully.";
    EIdConnClosedGracefully() : EIdSilentException(kMessage) {}
};

/// A TLS session could not be set up or failed: a certificate or key that
/// cannot be read, a handshake refused (wrong CA, wrong name, expired
/// certificate, a peer that does not speak TLS), or an alert from the peer.
/// what() names the peer, the cause and OpenSSL's reason text.
class TlsError : public EIdException {
public:
    using EIdException::EIdException;
};

/// A RELP session failed: the engine could not be set up, the receiver
/// refused the session, or messages stayed unacknowledged past the time-out.
class RelpError : public EIdException {
public:
    using EIdException::EIdException;
};

}  // namespace lumbrelle
