#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "common/wait.h"
#include "net/endpoint.h"
#include "net/tls/tls_files.h"

namespace lumbrelle {

/// The receiver refused our certificate, or its own failed verification:
/// trying again would meet the same refusal.
class TlsRefused : public TlsError {
public:
    using TlsError::TlsError;
};

/// How a TLS client proves the receiver and itself.
using TlsClientOptions = TlsFiles;

/// One TLS 1.2 or 1.3 session over a TCP connection, for sending syslog
/// (RFC 5425). Writes go out as given: the caller batches framed messages
/// and hands each batch to one Write, so OpenSSL seals it in as few records
/// as the 16 KB record limit allows instead of one record per message.
/// The socket is non-blocking inside; every wait is a poll against the
/// session's time-out.
class TlsClient {
public:
    /// Connects to the first of endpoints that accepts (net/connect.h) and
    /// completes the handshake, both within timeoutMs (<= 0: no limit, also
    /// for later writes). Unless insecure, the certificate must chain to the
    /// trusted authorities and name host (as a DNS name, or as an IP address
    /// when host is one). Throws ConnectError as a plain TCP connect does
    /// ("connect to 127.0.0.1:1: Connection refused"; ECANCELED when a stop
    /// is requested, here or during the handshake) and TlsError naming the
    /// cause for every TLS failure.
    static std::unique_ptr<TlsClient> Connect(const std::vector<Endpoint>& endpoints,
                                              const std::string& host, const TlsFiles& options,
                                              int timeoutMs);
    /// Resolves host first (ResolveError when it does not).
    static std::unique_ptr<TlsClient> Connect(const std::string& host, int port,
                                              const TlsFiles& options, int timeoutMs);

    /// Handshake over an already connected TCP socket; host is what the
    /// certificate must name. Same failures as Connect.
    TlsClient(UniqueFd socket, const std::string& host, int port, const TlsClientOptions& options,
              int timeoutMs);
    /// Sends close_notify without waiting; never throws.
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    /// Writes all of data. Before writing, takes in whatever the receiver
    /// sent, so an alert it raised after the handshake (a client
    /// certificate refused under TLS 1.3 is only reported then) fails this
    /// write instead of going unnoticed: TlsRefused. Throws TlsError with
    /// the reason, or when the time-out passes with the receiver not
    /// reading. Once a stop is requested, giveUp is asked whenever the write
    /// would wait; true (or a pressing stop) throws ConnectError with
    /// ECANCELED. A write that threw leaves the session unusable.
    void Write(std::string_view data, const std::function<bool()>& giveUp = {});

    /// Ends the session in order: close_notify, then waits up to
    /// timeoutMs for the receiver's close_notify or end of stream, so an
    /// alert it sent about data already written is still reported (thrown
    /// as TlsError; TlsRefused for a refused certificate). While the
    /// receiver's verdict on our certificate is pending, a session that
    /// ends, times out or is stopped before it came is not taken as
    /// delivery either: TlsError. The socket is closed either way.
    void Close(int timeoutMs);

    /// True while the receiver may still refuse the certificate it asked us
    /// for (TLS 1.3 tells the client only after its handshake ended). Takes
    /// in what the receiver sent, without waiting: throws TlsRefused when
    /// that is a refusal. False once the receiver showed acceptance (a
    /// session ticket) or two seconds passed since the handshake without a
    /// word, which is how some receivers accept.
    bool VerdictPending();

    /// When a pending verdict's silence turns into acceptance.
    std::chrono::steady_clock::time_point VerdictDeadline() const { return verdictDeadline_; }

    /// Time-out for later writes, from now on (<= 0: wait as long as the
    /// receiver takes). Connect's time-out covers the handshake only then.
    void SetTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }

    /// "TLSv1.3" or "TLSv1.2".
    std::string Protocol() const;
    /// The verified (or, when insecure, merely shown) certificate's subject.
    std::string PeerSubject() const;
    int Fd() const { return socket_.get(); }

private:
    struct Ssl;
    void Handshake();
    void DrainIncoming();
    // Data went out and the receiver has not yet judged our certificate.
    bool AwaitingVerdict() const;
    void WaitFor(int events, const char* what, const std::function<bool()>& giveUp = {});

    UniqueFd socket_;
    std::unique_ptr<Ssl> ssl_;
    std::string peer_;  // "host:port", for messages
    int timeoutMs_ = 0;
    Deadline deadline_;
    bool verdictPending_ = false;
    bool wrote_ = false;
    std::chrono::steady_clock::time_point verdictDeadline_{};
};

}  // namespace lumbrelle
