#pragma once

// The command line of lumbrelle-send: what CLI11 reads, and the checked
// configuration the run works from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "syslog/codes.h"
#include "syslog/framing.h"
#include "syslog/rfc5424.h"

namespace CLI {
class App;
}

namespace lumbrelle::cli {

/// Texts and numbers as given on the command line.
struct SendOptions {
    bool udp = false;
    bool tcp = false;
    bool tls = false;
    bool relp = false;
    std::string ca;
    std::string cert;
    std::string key;
    bool insecure = false;
    std::optional<int> port;
    std::string facility = "user";
    std::string severity = "notice";
    std::string format = "rfc3164";
    std::string framing;  ///< "" when not given: lf, octet on TLS
    std::optional<std::string> hostname;
    std::string appName;
    std::string procId;
    std::string msgId;
    std::vector<std::string> structuredData;
    std::optional<std::string> message;
    std::optional<std::string> file;
    bool raw = false;
    bool expand = false;
    std::optional<std::size_t> size;
    int connections = 1;
    std::optional<std::uint64_t> count;
    std::optional<double> duration;
    std::optional<double> rate;
    std::optional<double> interval;
    bool mark = false;
    std::optional<double> timeout;
    bool quiet = false;
    bool json = false;
    std::string target;
};

enum class Transport { kUdp, kTcp, kRelp };
enum class MessageFormat { kRfc3164, kRfc5424 };

/// A command line that has been checked: every value in range, every
/// combination meaningful.
struct SendConfig {
    Transport transport = Transport::kUdp;
    /// TLS over TCP (RFC 5425), or RELP over TLS.
    bool tls = false;
    std::string caFile;    ///< empty: the system's store
    std::string certFile;  ///< client certificate, with keyFile
    std::string keyFile;
    bool insecure = false;  ///< the receiver's certificate is not checked
    std::string host;
    int port = 514;
    TIdSyslogFacility facility = sfUserLevel;
    TIdSyslogSeverity severity = slNotice;
    MessageFormat format = MessageFormat::kRfc3164;
    Framing framing = Framing::kLf;
    /// The host field when --hostname was given; otherwise the window's
    /// (own IPv4 address for datagrams, host name for TCP) or, for RFC 5424,
    /// the host name.
    std::optional<std::string> hostname;
    Rfc5424Fields fields;
    std::string message;              ///< the --message template (when no --file)
    std::optional<std::string> file;  ///< path, "-" for standard input
    bool raw = false;
    bool expand = false;
    std::optional<std::size_t> size;
    int connections = 1;
    std::optional<std::uint64_t> count;
    std::optional<double> durationSeconds;
    std::optional<double> rate;
    std::optional<double> intervalMs;
    bool mark = false;
    int timeoutMs = 0;  ///< 0: no limit on a write
    bool quiet = false;
    bool json = false;
};

/// The text sent when neither --message nor --file is given.
inline constexpr const char* kDefaultMessage = "Lumbrelle test message {seq}";

/// Adds every option and the TARGET argument to app, writing into options.
void AddSendOptions(CLI::App& app, SendOptions& options);

/// Checks the options and their combinations; throws EUsage naming the
/// option. Does not touch the network or the file system.
SendConfig ResolveSendOptions(const SendOptions& options);

}  // namespace lumbrelle::cli
