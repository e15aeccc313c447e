#pragma once

// The receiving program's engine: listens on UDP, TCP, TLS, RELP and RELP
// over TLS, and reads the lines of stored files, splits and parses what
// arrives, accounts every marked message and shows or writes each one as
// asked.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/receiver/line_source.h"
#include "cli/receiver/ready_file.h"
#include "common/transport.h"
#include "common/unique_fd.h"
#include "delivery/ledger.h"
#include "net/listen_address.h"

namespace lumbrelle {

class MessageOutput;
class TlsServerContext;
struct RelpServerTls;

/// What the command line asked for.
struct ReceiverOptions {
    std::optional<int> udpPort;
    std::optional<int> tcpPort;
    std::optional<int> tlsPort;      ///< TCP with TLS (RFC 5425)
    std::optional<int> relpPort;     ///< RELP; acknowledged once queued here
    std::optional<int> relpTlsPort;  ///< RELP over TLS
    std::string certFile;            ///< the TLS ports' certificate and key
    std::string keyFile;
    std::string caFile;  ///< when set, TLS clients must show a certificate from it
    std::string bind = "127.0.0.1";
    bool show = false;      ///< one line per message on the output
    std::string jsonlPath;  ///< one JSON object per message, when set
    std::optional<std::uint64_t> expect;
    std::optional<std::uint64_t> count;      ///< stop after this many messages
    std::optional<double> idleSeconds;       ///< stop after this long without traffic
    std::vector<std::string> readPaths;      ///< files whose lines are messages ("-": stdin)
    bool follow = false;                     ///< keep reading what is appended, as tail -F
    std::vector<std::uint32_t> runs;         ///< only these runs count (empty: all)
    std::vector<RunExpectation> expectRuns;  ///< per run, what its sender sent
};

/// Why Run returned. kOutputFailed: a per-message line could not be
/// written (a closed standard output, a full disk); OutputError() says why.
/// kEndOfInput: every --read input ended and there is no listener;
/// kExpectMet: a followed store holds all that was expected.
enum class StopReason { kStopRequested, kCount, kIdle, kOutputFailed, kEndOfInput, kExpectMet };

/// Counts beyond the ledger's.
struct ReceiverStats {
    std::uint64_t received = 0;  ///< every message, marked or not
    std::uint64_t udp = 0;
    std::uint64_t tcp = 0;
    std::uint64_t tls = 0;
    std::uint64_t relp = 0;
    std::uint64_t relpTls = 0;
    std::uint64_t read = 0;  ///< lines of --read inputs
    std::uint64_t rfc5424 = 0;
    std::uint64_t rfc3164 = 0;
    std::uint64_t unparsed = 0;
    std::uint64_t truncated = 0;      ///< datagrams or lines cut at a limit
    std::uint64_t connections = 0;    ///< TCP and TLS connections accepted
    std::uint64_t framingErrors = 0;  ///< connections whose stream could not be split
    std::uint64_t tlsFailures = 0;    ///< TLS sessions refused or broken (see Problems)
    std::uint64_t refused = 0;        ///< connections reset for want of descriptors
    std::uint64_t kernelDrops = 0;    ///< datagrams the kernel dropped (buffer full)
    double seconds = 0;               ///< from Run's start to its end
    std::int64_t firstUs = 0;         ///< receive time of the first message (0: none)
    std::int64_t lastUs = 0;          ///< receive time of the last message
};

/// Listens, receives and accounts until told to stop. Single-threaded: one
/// epoll loop serves every listener and connection; each registration
/// carries the handler of its event (librelp runs its own thread and hands
/// its messages over through an eventfd).
class Receiver {
public:
    /// Opens the listeners and the --jsonl file. A port that cannot be
    /// bound throws std::runtime_error naming the option, the address and
    /// the system's reason ("--tcp 127.0.0.1:514: Address already in use");
    /// a certificate that does not load, TlsError naming the file.
    /// Per-message lines go to `out`.
    explicit Receiver(const ReceiverOptions& options, std::FILE* out = stdout);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    /// The bound addresses (the real port when 0 was asked for).
    std::optional<SocketAddress> UdpAddress() const;
    std::optional<SocketAddress> TcpAddress() const;
    std::optional<SocketAddress> TlsAddress() const;
    std::optional<SocketAddress> RelpAddress() const;
    std::optional<SocketAddress> RelpTlsAddress() const;
    /// The UDP receive buffer the kernel granted, 0 without UDP.
    int UdpReceiveBuffer() const;
    /// Every port with the address it really has: "udp 127.0.0.1:514
    /// (receive buffer N bytes)", "tcp [::1]:514", "relp 127.0.0.1:2514".
    std::vector<std::string> Listeners() const;
    /// "listening on " and the listeners.
    std::string ListeningLine() const;
    /// Every listening port, as --ready-file and the JSON report list them.
    std::vector<ListenerInfo> ListenerEntries() const;

    /// Runs until stopFd (when >= 0) becomes readable, --count messages
    /// arrived, --idle seconds passed without any, or a per-message line
    /// could not be written. On a stop or idle end, what the sockets already
    /// hold is read and counted first (for at most a second).
    StopReason Run(int stopFd = -1);

    const DeliveryLedger& Ledger() const { return ledger_; }
    const ReceiverStats& Stats() const { return stats_; }
    /// Open TCP and TLS connections right now.
    std::size_t OpenConnections() const { return connections_.size(); }
    /// Framing problems, refused sessions and the like, one line each in the
    /// order first met; a problem met again is one line ending in "(xN)".
    std::vector<std::string> Problems() const;
    /// Why the per-message output failed, "" when it did not.
    const std::string& OutputError() const { return outputError_; }

    /// A descriptor the loop waits on and what to do when it is ready.
    /// Every source of events (a listener, a connection, a RELP inbox, the
    /// stop) is one of these.
    class Source {
    public:
        virtual ~Source() = default;
        virtual void OnReady(std::uint32_t events, std::int64_t nowUs) = 0;
    };

private:
    class StopSource;
    class UdpSource;
    class ListenerSource;
    class Connection;
    class RelpSource;
    class LineInput;
    friend class UdpSource;
    friend class ListenerSource;
    friend class Connection;
    friend class RelpSource;
    friend class LineInput;

    void Watch(int fd, Source& source, std::uint32_t events);
    void Modify(int fd, Source& source, std::uint32_t events);
    void Unwatch(int fd);
    void Accept(ListenerSource& listener);
    void Close(Connection& connection);
    void Drain();
    void Problem(std::string text);
    bool PumpLines(std::int64_t nowUs);
    // transport: nullopt for a line read back from a store (peerText names
    // the input); timed: the receive time says when it was delivered.
    void Handle(std::string_view message, std::optional<Transport> transport,
                const SocketAddress* peer, std::string_view peerText, bool truncated,
                std::int64_t nowUs, bool timed = true);
    void FlushOutput();

    ReceiverOptions options_;
    UniqueFd epoll_;
    std::unique_ptr<TlsServerContext> tlsContext_;
    std::unique_ptr<UdpSource> udp_;
    std::unique_ptr<ListenerSource> tcp_;
    std::unique_ptr<ListenerSource> tls_;
    std::unique_ptr<RelpSource> relp_;
    std::unique_ptr<RelpSource> relpTls_;
    std::unique_ptr<LineSources> lines_;
    std::unique_ptr<LineInput> lineInput_;
    std::vector<int> lineFds_;
    bool linesPending_ = false;
    std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
    // Closed during one round of events; freed after it, so an event of the
    // same round never reaches a handler that is gone.
    std::vector<std::unique_ptr<Connection>> closed_;
    std::unique_ptr<MessageOutput> output_;
    DeliveryLedger ledger_;
    ReceiverStats stats_;
    std::vector<std::pair<std::string, std::uint64_t>> problems_;
    std::unordered_map<std::string, std::size_t> problemIndex_;
    std::string outputError_;
    bool done_ = false;
    StopReason reason_ = StopReason::kStopRequested;
    std::int64_t lastTrafficNs_ = 0;
};

}  // namespace lumbrelle
