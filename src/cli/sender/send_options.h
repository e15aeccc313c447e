#pragma once

// The command line of lumbrelle-send: CLI11 reads each option straight into
// the configuration the run works from; what no single option can check is
// checked after, in one place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/transport.h"
#include "net/tls/tls_files.h"
#include "syslog/codes.h"
#include "syslog/framing.h"
#include "syslog/rfc5424.h"

namespace CLI {
class App;
}

namespace lumbrelle::cli {

enum class MessageFormat { kRfc3164, kRfc5424 };

/// The text sent when neither --message nor --file is given.
inline constexpr const char* kDefaultMessage = "Lumbrelle test message {seq}";

/// A command line that has been checked: every value in range, every
/// combination meaningful.
struct SendConfig {
    Transport transport = Transport::kUdp;
    TlsFiles tls;  ///< for kTls and kRelpTls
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
    std::string message = kDefaultMessage;  ///< the --message template (when no --file)
    std::vector<std::string> words;         ///< the words after TARGET: the text, when given
    std::string tag;  ///< -t: RFC 3164 lines read "TAG: text"; RFC 5424 takes it as APP-NAME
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

/// Adds every option and the TARGET argument to app, each read straight
/// into config; config must outlive the parse.
void AddSendOptions(CLI::App& app, SendConfig& config);

/// After app parsed the command line into config: checks what depends on
/// more than one option, fills in the defaults that do (the port, TLS's
/// framing), and splits TARGET. Throws EUsage naming the option. Reads a
/// regular --file given with --expand, so that a line with an unknown
/// placeholder is refused before anything is sent. inputIsData: standard
/// input is a pipe or a regular file; with nothing else to send or to pace
/// by, its lines are the messages, as logger reads them.
void FinishSendConfig(const CLI::App& app, SendConfig& config, bool inputIsData = false);

}  // namespace lumbrelle::cli
