#include "cli/sender/send_options.h"

#include <cmath>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "common/exceptions.h"
#include "delivery/message_template.h"
#include "net/endpoint.h"

namespace lumbrelle::cli {

namespace {

constexpr int kDefaultUdpPort = 514;
constexpr int kDefaultTcpPort = 1468;
// RFC 5425 assigns 6514 to syslog over TLS; 2514 is the usual RELP port.
constexpr int kDefaultTlsPort = 6514;
constexpr int kDefaultRelpPort = 2514;
// A UDP payload over IPv4 holds at most 65,507 bytes.
constexpr std::size_t kMaxDatagramSize = 65507;
constexpr double kMaxRate = 10'000'000;

}  // namespace

void AddSendOptions(CLI::App& app, SendOptions& o) {
    app.description(
        "Send syslog messages to a receiver over UDP or TCP, once, repeatedly or at a rate.\n"
        "TARGET is a host name, an IPv4 or IPv6 address, host:port or [v6]:port.");
    app.get_formatter()->column_width(34);

    auto* udp = app.add_flag("--udp", o.udp, "Send datagrams over UDP (the default)");
    auto* tcp = app.add_flag("--tcp", o.tcp, "Send over one TCP connection");
    auto* tls = app.add_flag("--tls", o.tls,
                             "Send over TLS (RFC 5425, octet-counted); with --relp, RELP over TLS");
    auto* relp = app.add_flag("--relp", o.relp,
                              "Send over RELP: a message counts as sent once acknowledged");
    udp->excludes(tcp);
    udp->excludes(tls);
    udp->excludes(relp);
    tcp->excludes(relp);
    // A missing file is named at once, not as a TLS library's reason after a connect.
    app.add_option("--ca", o.ca,
                   "With --tls: trust the authorities in FILE (default: the system's)")
        ->check(CLI::ExistingFile);
    app.add_option("--cert", o.cert, "With --tls: client certificate FILE (PEM), with --key")
        ->check(CLI::ExistingFile);
    app.add_option("--key", o.key, "With --tls: private key FILE (PEM) of --cert")
        ->check(CLI::ExistingFile);
    app.add_flag(
        "--insecure", o.insecure,
        "With --tls: do not verify the receiver's certificate or name (says so each time)");
    app.add_option("-p,--port", o.port,
                   "Receiver port (default 514 for UDP, 1468 for TCP, 6514 for TLS, 2514 for RELP)")
        ->check(CLI::Range(1, 65535));
    app.add_option("-f,--facility", o.facility,
                   "Facility: a name (\"Local Use Zero\"), a keyword (local0) or a number 0..23")
        ->capture_default_str();
    app.add_option("-s,--severity", o.severity,
                   "Severity: a name (\"Notice\"), a keyword (notice) or a number 0..7")
        ->capture_default_str();
    app.add_option("--format", o.format, "Message format: rfc3164 (the window's) or rfc5424")
        ->check(CLI::IsMember({"rfc3164", "rfc5424"}))
        ->capture_default_str();
    app.add_option("--framing", o.framing,
                   "TCP framing: lf (the line plus CR LF; the default) or octet (RFC 6587 octet "
                   "counting; the default on TLS)")
        ->check(CLI::IsMember({"lf", "octet"}));
    app.add_option("-H,--hostname", o.hostname,
                   "Host field (default: own IPv4 address on UDP rfc3164, else the host name)");
    app.add_option("--app-name", o.appName, "RFC 5424 APP-NAME (at most 48 characters)");
    app.add_option("--procid", o.procId, "RFC 5424 PROCID (at most 128 characters)");
    app.add_option("--msgid", o.msgId, "RFC 5424 MSGID (at most 32 characters)");
    app.add_option("--sd", o.structuredData,
                   "RFC 5424 structured data, e.g. 'id@32473 key=\"value\"'; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* message =
        app.add_option("-m,--message", o.message,
                       "Message text; {seq} {run} {time} {mark} expand, {{ is a brace (default \"" +
                           std::string(kDefaultMessage) + "\")");
    auto* file = app.add_option("--file", o.file, "Send the lines of a file, - for standard input");
    message->excludes(file);
    app.add_flag("--raw", o.raw, "Send each line of --file unchanged, as a whole syslog message")
        ->needs(file);
    app.add_flag("--expand", o.expand, "Expand placeholders in the lines of --file")->needs(file);
    app.add_option("--size", o.size, "Pad or cut each message to exactly N bytes on the wire");
    app.add_option("--connections", o.connections, "Spread TCP messages over N connections")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    auto* count =
        app.add_option("-n,--count", o.count, "Send N messages (cycling through --file's lines)");
    auto* duration = app.add_option("--duration", o.duration, "Send for S seconds");
    count->excludes(duration);
    auto* rate = app.add_option("-r,--rate", o.rate, "Messages per second (total)");
    auto* interval =
        app.add_option("--interval", o.interval,
                       "One message every MS milliseconds, the first after one interval");
    rate->excludes(interval);
    app.add_flag("--mark", o.mark, "Append \" {mark}\" (lbr=RUN.SEQ.TIME) to every message");
    app.add_option("--timeout", o.timeout,
                   "Give up when the receiver takes no data for S seconds (also bounds a connect)");
    app.add_flag("-q,--quiet", o.quiet, "No progress line and no summary on standard error");
    app.add_flag("--json", o.json, "Print the summary as one JSON object on standard output");
    app.add_option("TARGET", o.target, "Receiver: host, address, host:port or [v6]:port")
        ->required();
}

SendConfig ResolveSendOptions(const SendOptions& o) {
    SendConfig c;
    c.transport = o.relp ? Transport::kRelp : o.tcp || o.tls ? Transport::kTcp : Transport::kUdp;
    c.tls = o.tls;
    if (!o.tls) {
        const char* option = !o.ca.empty()     ? "--ca"
                             : !o.cert.empty() ? "--cert"
                             : !o.key.empty()  ? "--key"
                             : o.insecure      ? "--insecure"
                                               : nullptr;
        if (option != nullptr) throw EUsage(option, "applies to TLS (add --tls)");
    }
    if (o.cert.empty() != o.key.empty())
        throw EUsage(o.cert.empty() ? "--key" : "--cert", "needs both --cert and --key");
    c.caFile = o.ca;
    c.certFile = o.cert;
    c.keyFile = o.key;
    c.insecure = o.insecure;

    TargetSpec target;
    try {
        target = ParseTarget(o.target);
    } catch (const EBadTarget& e) {
        throw EUsage("TARGET", e.what());
    }
    c.host = target.host;
    if (target.port && o.port && *target.port != *o.port) {
        throw EUsage("--port", "gives " + std::to_string(*o.port) + " but TARGET gives " +
                                   std::to_string(*target.port));
    }
    c.port = target.port                       ? *target.port
             : o.port                          ? *o.port
             : c.transport == Transport::kRelp ? kDefaultRelpPort
             : c.tls                           ? kDefaultTlsPort
             : c.transport == Transport::kTcp  ? kDefaultTcpPort
                                               : kDefaultUdpPort;

    if (const auto facility = ParseFacility(o.facility)) {
        c.facility = *facility;
    } else {
        throw EUsage("--facility",
                     "\"" + o.facility + "\" is not a facility; give " + FacilityForms());
    }
    if (const auto severity = ParseSeverity(o.severity)) {
        c.severity = *severity;
    } else {
        throw EUsage("--severity",
                     "\"" + o.severity + "\" is not a severity; give " + SeverityForms());
    }

    c.format = o.format == "rfc5424" ? MessageFormat::kRfc5424 : MessageFormat::kRfc3164;
    c.framing = o.framing == "octet" ? Framing::kOctetCounting : Framing::kLf;
    if (o.framing == "octet" && c.transport == Transport::kUdp)
        throw EUsage("--framing",
                     "frames TCP streams; a UDP datagram is its own frame (add --tcp)");
    if (c.transport == Transport::kRelp && !o.framing.empty())
        throw EUsage("--framing", "does not apply to RELP, which frames every message itself");
    // RFC 5425 frames by octet counting; LF framing only when asked for.
    if (c.tls && c.transport == Transport::kTcp && o.framing.empty())
        c.framing = Framing::kOctetCounting;

    const bool rfc5424Fields =
        !o.appName.empty() || !o.procId.empty() || !o.msgId.empty() || !o.structuredData.empty();
    if (rfc5424Fields && c.format != MessageFormat::kRfc5424) {
        const char* option = !o.appName.empty()  ? "--app-name"
                             : !o.procId.empty() ? "--procid"
                             : !o.msgId.empty()  ? "--msgid"
                                                 : "--sd";
        throw EUsage(option, "is a field of RFC 5424 messages (add --format rfc5424)");
    }
    if (o.raw && (rfc5424Fields || o.format == "rfc5424" || o.hostname))
        throw EUsage("--raw", "sends each line as a whole message, so header options do not apply");
    c.hostname = o.hostname;

    // Field limits are checked here so a bad value is a usage error, named
    // after its option, before anything is sent.
    const auto checkField = [](const char* option, const char* field, const std::string& value,
                               std::size_t limit) {
        try {
            CheckHeaderField(field, value, limit);
        } catch (const EIdException& e) {
            throw EUsage(option, e.what());
        }
    };
    if (c.format == MessageFormat::kRfc5424) {
        if (c.hostname) checkField("--hostname", "HOSTNAME", *c.hostname, kMaxHostname);
        checkField("--app-name", "APP-NAME", o.appName, kMaxAppName);
        checkField("--procid", "PROCID", o.procId, kMaxProcId);
        checkField("--msgid", "MSGID", o.msgId, kMaxMsgId);
        c.fields.appName = o.appName;
        c.fields.procId = o.procId;
        c.fields.msgId = o.msgId;
        c.fields.structuredData = o.structuredData;
        try {
            Rfc5424Formatter probe(c.facility, c.severity, c.fields);
        } catch (const EIdException& e) {
            throw EUsage("--sd", e.what());
        }
    } else if (c.hostname && c.hostname->find(' ') != std::string::npos) {
        // RFC 3164 ends HOSTNAME at the first space.
        throw EUsage("--hostname",
                     "\"" + *c.hostname + "\" holds a space, which would end the host field");
    }

    c.message = o.message.value_or(kDefaultMessage);
    if (o.message) {
        try {
            MessageTemplate probe(*o.message, true, 0);
        } catch (const ETemplateError& e) {
            throw EUsage("--message", e.what());
        }
    }
    c.file = o.file;
    c.raw = o.raw;
    c.expand = o.expand;

    if (o.size) {
        const bool rfc3164Datagram =
            c.transport == Transport::kUdp && c.format == MessageFormat::kRfc3164 && !o.raw;
        const std::size_t limit = rfc3164Datagram                  ? 1024
                                  : c.transport == Transport::kUdp ? kMaxDatagramSize
                                                                   : 1u << 30;
        if (*o.size < 1 || *o.size > limit) {
            throw EUsage(
                "--size",
                std::to_string(*o.size) + " is outside 1.." + std::to_string(limit) +
                    (rfc3164Datagram ? " (an RFC 3164 datagram holds at most 1024 bytes)" : ""));
        }
        if (c.transport == Transport::kTcp && !MessageLengthForFrame(*o.size, c.framing))
            throw EUsage("--size",
                         "no octet-counted frame is exactly " + std::to_string(*o.size) +
                             " bytes long (the count's digits grow with it); try one more");
        c.size = o.size;
    }

    if (o.connections > 1 && c.transport != Transport::kTcp)
        throw EUsage("--connections",
                     c.transport == Transport::kRelp
                         ? "spreads TCP messages; RELP sends over one session"
                         : "spreads TCP messages; UDP has no connections (add --tcp)");
    c.connections = o.connections;

    if (o.count) {
        if (*o.count == 0) throw EUsage("--count", "must be at least 1");
        c.count = o.count;
    }
    if (o.duration) {
        if (!(*o.duration > 0) || !std::isfinite(*o.duration))
            throw EUsage("--duration", "must be a number of seconds above 0");
        c.durationSeconds = o.duration;
    }
    if (o.rate) {
        if (!(*o.rate > 0) || *o.rate > kMaxRate)
            throw EUsage("--rate", "must be above 0 and at most 10000000 messages per second");
        c.rate = o.rate;
    }
    if (o.interval) {
        // The window's timer never fires at 0; a program would just hang.
        if (!(*o.interval >= 0.001) || *o.interval > 86'400'000)
            throw EUsage("--interval",
                         "must be from 0.001 to 86400000 milliseconds "
                         "(leave out --rate and --interval to send as fast as the receiver takes)");
        c.intervalMs = o.interval;
    }
    if (o.timeout) {
        if (!(*o.timeout > 0) || *o.timeout > 86'400)
            throw EUsage("--timeout", "must be above 0 and at most 86400 seconds");
        c.timeoutMs = std::max(1, static_cast<int>(std::lround(*o.timeout * 1000)));
    }
    c.mark = o.mark;
    c.quiet = o.quiet;
    c.json = o.json;
    return c;
}

}  // namespace lumbrelle::cli
