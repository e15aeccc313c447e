/*
 * Builds the sender's command line and checks it. AddSendOptions registers each option with CLI11,
 * so parsing writes straight into a SendConfig, with per-option ranges, choices and exclusions.
 * FinishSendConfig must then run on the same parsed app, because Given() reads that app's counts
 * of how often each option appeared. It fills in defaults that depend on several options (standard
 * input as the message source, the port, TLS framing), splits TARGET, and turns WORDS and --tag
 * into config. It then runs the file-local checks in order: combinations, header fields, size, and
 * last the lines of an expanded file, each refusal thrown as EUsage naming the option.
 */
#include "cli/sender/send_options.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/option_values.h"
#include "cli/common/tls_options.h"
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
// RFC 3164 caps a whole message at 1024 bytes.
constexpr std::size_t kMaxRfc3164Datagram = 1024;
// The largest --size on a stream, 2^30 = 1,073,741,824 bytes; it is also the upper bound of the
// --size option itself, and CheckSize narrows it for UDP.
constexpr std::size_t kMaxStreamMessageSize = std::size_t{1} << 30;
// Upper bound of --rate in messages per second; the lower bound 0.001 is given at the option.
constexpr double kMaxRate = 10'000'000;
// Upper bound of --interval: 86,400,000 ms is one day.
constexpr double kMaxIntervalMs = 86'400'000;
// A year: a soak test runs for weeks, and the run's end stays far inside
// the clock's range (about 292 years of nanoseconds).
constexpr double kMaxDurationSeconds = 31'536'000;
// Upper bound of --timeout: 86,400 seconds is one day, turned into milliseconds by the option's
// transform.
constexpr double kMaxTimeoutSeconds = 86'400;

// Validates a template by constructing a MessageTemplate and discarding it; a bad template
// surfaces as ETemplateError from the constructor, which each caller turns into its own EUsage.
void CheckTemplate(const std::string& text) {
    MessageTemplate probe(text, 0);
}

// A --file given with --expand is read once before the run, so an unknown
// placeholder on its last line does not end a run half sent. Standard input
// and pipes are read as the run goes; the run refuses such a line there.
void CheckExpandedFile(const std::string& path) {
    struct stat status {};
    // A path that is "-", cannot be stat'ed, or is not a regular file (a FIFO, a device) returns
    // without reading anything.
    if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    // Lines are numbered from 1 in a 64-bit counter, so the number in the error matches what an
    // editor shows even for a very long file.
    for (std::uint64_t number = 1; std::getline(file, line); ++number) {
        // A line with no '{' can hold no placeholder and is skipped without building a template,
        // so "disk full" costs only the search.
        if (line.find('{') == std::string::npos) continue;
        try {
            CheckTemplate(line);
        } catch (const ETemplateError& e) {
            throw EUsage("--file", path + " line " + std::to_string(number) + ": " + e.what());
        }
    }
}

// Picks the port used when neither --port nor TARGET gives one; both RELP transports share 2514.
int DefaultPort(Transport transport) {
    switch (transport) {
        case Transport::kUdp:
            return kDefaultUdpPort;
        case Transport::kTcp:
            return kDefaultTcpPort;
        case Transport::kTls:
            return kDefaultTlsPort;
        case Transport::kRelp:
        case Transport::kRelpTls:
            return kDefaultRelpPort;
    }
    // Reached only for a value outside the listed enumerators, which then gets the UDP port.
    return kDefaultUdpPort;
}

// TCP or TLS: a byte stream the sender frames itself.
bool IsPlainStream(Transport transport) {
    return transport == Transport::kTcp || transport == Transport::kTls;
}

// True when the option appeared on the command line at least once; CLI11's get_option throws if no
// option of that name was registered, so every name passed here must be one AddSendOptions adds.
bool Given(const CLI::App& app, const char* option) {
    return app.get_option(option)->count() > 0;
}

// The options that do not go together, each refusal with a hint at what
// would.
void CheckCombinations(const CLI::App& app, const SendConfig& c) {
    // --ca, --cert, --key and --insecure are refused unless UsesTls holds for the chosen
    // transport.
    if (!UsesTls(c.transport)) {
        for (const char* option : {"--ca", "--cert", "--key", "--insecure"})
            if (Given(app, option)) throw EUsage(option, "applies to TLS (add --tls)");
    }
    // Certificate and key come as a pair: the test is true when exactly one is empty, and the
    // error names the missing one, so --cert alone is reported against --key.
    if (c.tls.certFile.empty() != c.tls.keyFile.empty())
        throw EUsage(c.tls.certFile.empty() ? "--key" : "--cert", "needs both --cert and --key");

    if (Given(app, "--framing") || Given(app, "--octet-count")) {
        // --framing and --octet-count exclude each other at parse time, so only one can be given;
        // the error names whichever it was.
        const char* option = Given(app, "--framing") ? "--framing" : "--octet-count";
        if (c.transport == Transport::kUdp)
            throw EUsage(option, "frames TCP streams; a UDP datagram is its own frame (add --tcp)");
        if (IsRelp(c.transport))
            throw EUsage(option, "does not apply to RELP, which frames every message itself");
    }

    const Rfc5424Fields& f = c.fields;
    // Picks the first RFC 5424-only field that was set, in this order; the result serves both the
    // format check and the --raw check below.
    const char* rfc5424Option = !f.appName.empty()          ? "--app-name"
                                : !f.procId.empty()         ? "--procid"
                                : !f.msgId.empty()          ? "--msgid"
                                : !f.structuredData.empty() ? "--sd"
                                                            : nullptr;
    if (rfc5424Option != nullptr && c.format != MessageFormat::kRfc5424)
        throw EUsage(rfc5424Option, "is a field of RFC 5424 messages (add --format rfc5424)");
    // --raw also refuses --format rfc5424 and --hostname, since no header is built around a raw
    // line.
    if (c.raw && (rfc5424Option != nullptr || c.format == MessageFormat::kRfc5424 || c.hostname))
        throw EUsage("--raw", "sends each line as a whole message, so header options do not apply");

    // More than one connection is allowed only on TCP and TLS; the hint differs for RELP and UDP.
    if (c.connections > 1 && !IsPlainStream(c.transport))
        throw EUsage("--connections",
                     IsRelp(c.transport)
                         ? "spreads TCP messages; RELP sends over one session"
                         : "spreads TCP messages; UDP has no connections (add --tcp)");

    // The first message goes one interval after the start, so a run no
    // longer than that would send nothing and still end well.
    if (c.durationSeconds) {
        const std::string duration = RangeText(*c.durationSeconds) + " seconds";
        // Example: --duration 0.5 --rate 2 gives 0.5 × 2 = 1, refused, because the first message
        // is due at 0.5 s, exactly when the run's loop stops on now >= end.
        if (c.rate && *c.durationSeconds * *c.rate <= 1)
            throw EUsage("--duration", duration + " is too short for one message: at --rate " +
                                           RangeText(*c.rate) + " the first goes after " +
                                           RangeText(1 / *c.rate) + " seconds");
        // The interval is in milliseconds, so the duration is scaled by 1000: --duration 2
        // --interval 2000 gives 2000 <= 2000 and is refused.
        if (c.intervalMs && *c.durationSeconds * 1000 <= *c.intervalMs)
            throw EUsage("--duration", duration + " is too short for one message: --interval " +
                                           RangeText(*c.intervalMs) +
                                           " sends the first after one interval");
    }
}

// Field limits are checked before the run so a bad value is a usage error,
// named after its option, before anything is sent.
void CheckHeaderFields(const SendConfig& c) {
    const Rfc5424Fields& f = c.fields;
    // Wraps CheckHeaderField so that its EIdException becomes a usage error carrying the option's
    // name and the same text.
    const auto checkField = [](const char* option, const char* field, const std::string& value,
                               std::size_t limit) {
        try {
            CheckHeaderField(field, value, limit);
        } catch (const EIdException& e) {
            throw EUsage(option, e.what());
        }
    };
    // On RFC 5424 each header field is checked against its own length limit; --hostname only when
    // given, the others as they stand, empty or not.
    if (c.format == MessageFormat::kRfc5424) {
        if (c.hostname) checkField("--hostname", "HOSTNAME", *c.hostname, kMaxHostname);
        checkField("--app-name", "APP-NAME", f.appName, kMaxAppName);
        checkField("--procid", "PROCID", f.procId, kMaxProcId);
        checkField("--msgid", "MSGID", f.msgId, kMaxMsgId);
        try {
            // Structured data is checked by constructing a formatter and discarding it; any
            // EIdException from it is reported against --sd, since the other fields were already
            // checked above.
            Rfc5424Formatter probe(c.facility, c.severity, f);
        } catch (const EIdException& e) {
            throw EUsage("--sd", e.what());
        }
    } else if (c.hostname && c.hostname->find(' ') != std::string::npos) {
        // RFC 3164 ends HOSTNAME at the first space.
        throw EUsage("--hostname",
                     "\"" + *c.hostname + "\" holds a space, which would end the host field");
    }
}

// The size a message can have on its transport and in its frame.
void CheckSize(const SendConfig& c) {
    if (c.size) {
        const bool rfc3164Datagram =
            c.transport == Transport::kUdp && c.format == MessageFormat::kRfc3164 && !c.raw;
        // The limit depends on transport, format and --raw: UDP with RFC 3164 headers allows 1024,
        // other UDP 65,507 (so --raw or --format rfc5424 over UDP may use up to 65,507), and TCP,
        // TLS and RELP allow 2^30.
        const std::size_t limit = rfc3164Datagram                  ? kMaxRfc3164Datagram
                                  : c.transport == Transport::kUdp ? kMaxDatagramSize
                                                                   : kMaxStreamMessageSize;
        // The lower bound 1 is already enforced by the option's WholeNumber check, so only the
        // upper one is tested here.
        if (*c.size > limit) {
            throw EUsage(
                "--size",
                std::to_string(*c.size) + " is outside 1.." + std::to_string(limit) +
                    (rfc3164Datagram ? " (an RFC 3164 datagram holds at most 1024 bytes)" : ""));
        }
        // With octet counting the frame is the length's digits, a space and the message, so some
        // totals cannot occur: 99 + "99 " = 102 bytes and 100 + "100 " = 104, nothing is 103.
        // MessageLengthForFrame yields no value for such a size.
        if (IsPlainStream(c.transport) && !MessageLengthForFrame(*c.size, c.framing))
            throw EUsage("--size",
                         "no octet-counted frame is exactly " + std::to_string(*c.size) +
                             " bytes long (the count's digits grow with it); try one more");
    }
}

}  // namespace

void AddSendOptions(CLI::App& app, SendConfig& c) {
    app.description(
        "Send syslog messages to a receiver over UDP, TCP, TLS or RELP, once, repeatedly or at "
        "a rate. TARGET is a host name, an IPv4 or IPv6 address, host:port or [v6]:port.");

    // The transport: one name, or a flag for each.
    const auto transportFlag = [&c](Transport transport) {
        // The callback combines with whatever an earlier transport option stored, so --tls and
        // --relp together give kRelpTls in either order.
        return [&c, transport] {
            // --tls with --relp, in either order, is RELP over TLS.
            const bool relpTls =
                (transport == Transport::kTls && c.transport == Transport::kRelp) ||
                (transport == Transport::kRelp && c.transport == Transport::kTls);
            c.transport = relpTls ? Transport::kRelpTls : transport;
        };
    };
    auto* transport =
        app.add_option("--transport", c.transport,
                       "udp (the default), tcp, tls, relp or relp-tls; or use a flag below")
            ->type_name("NAME")
            ->transform(Choice<Transport>({{"udp", Transport::kUdp},
                                           {"tcp", Transport::kTcp},
                                           {"tls", Transport::kTls},
                                           {"relp", Transport::kRelp},
                                           {"relp-tls", Transport::kRelpTls}},
                                          "a transport"));
    auto* udp = app.add_flag_callback("--udp", transportFlag(Transport::kUdp),
                                      "Send datagrams over UDP (the default)");
    auto* tcp = app.add_flag_callback("--tcp", transportFlag(Transport::kTcp),
                                      "Send over one TCP connection");
    auto* tls = app.add_flag_callback(
        "--tls", transportFlag(Transport::kTls),
        "Send over TLS (RFC 5425, octet-counted); with --relp, RELP over TLS");
    auto* relp =
        app.add_flag_callback("--relp", transportFlag(Transport::kRelp),
                              "Send over RELP: a message counts as sent once acknowledged");
    // --transport excludes every transport flag, and --udp excludes the others; --tls and --relp
    // are left free of each other so they can combine into RELP over TLS.
    for (CLI::Option* flag : {udp, tcp, tls, relp}) transport->excludes(flag);
    udp->excludes(tcp);
    udp->excludes(tls);
    udp->excludes(relp);
    tcp->excludes(relp);
    AddTlsFileOptions(app, TlsSide::kClient, c.tls.caFile, c.tls.certFile, c.tls.keyFile);
    app.add_flag("--insecure", c.tls.insecure,
                 "With --tls: do not verify the receiver's certificate or name (says so each "
                 "time)");
    // The struct's default of 514 is replaced in FinishSendConfig by the transport's default when
    // neither --port nor TARGET gives a port.
    app.add_option("-p,--port", c.port,
                   "Receiver port 1..65535 (default 514 for UDP, 1468 for TCP, 6514 for TLS, "
                   "2514 for RELP)")
        ->type_name("N")
        ->check(WholeNumber(1, 65535));

    app.add_option("-f,--facility", c.facility,
                   "A name (\"Local Use Zero\"), a keyword (local0) or a number 0..23 (default "
                   "user)")
        ->type_name("NAME")
        ->transform(FacilityValue());
    app.add_option("-s,--severity", c.severity,
                   "A name (\"Notice\"), a keyword (notice) or a number 0..7 (default notice)")
        ->type_name("NAME")
        ->transform(SeverityValue());
    // logger's --priority: both at once, as syslog.conf writes a selector.
    auto* priority =
        app.add_option_function<std::string>(
               "--priority",
               [&c](const std::string& text) {
                   // Splits at the last dot, so "local0.err" gives "local0" and "err"; text with
                   // no dot leaves both empty and is refused.
                   const auto dot = text.rfind('.');
                   const auto facility =
                       dot == std::string::npos ? std::nullopt : ParseFacility(text.substr(0, dot));
                   const auto severity = dot == std::string::npos
                                             ? std::nullopt
                                             : ParseSeverity(text.substr(dot + 1));
                   if (!facility || !severity)
                       throw CLI::ValidationError(
                           "--priority",
                           "\"" + text + "\" is not FACILITY.SEVERITY, e.g. local0.err");
                   c.facility = *facility;
                   c.severity = *severity;
               },
               "FACILITY.SEVERITY in keywords, as logger takes it (local0.err)")
            ->type_name("F.S");
    // --priority sets both facility and severity, so it cannot be given with either.
    priority->excludes("--facility")->excludes("--severity");
    auto* format =
        app.add_option("--format", c.format, "rfc3164 (the window's; the default) or rfc5424")
            ->type_name("NAME")
            ->transform(Choice<MessageFormat>(
                {{"rfc3164", MessageFormat::kRfc3164}, {"rfc5424", MessageFormat::kRfc5424}},
                "a format"));
    auto* framing =
        app.add_option("--framing", c.framing,
                       "TCP framing: lf (the line and CR LF; the default) or octet "
                       "(RFC 6587 octet counting; the default on TLS)")
            ->type_name("NAME")
            ->transform(Choice<Framing>({{"lf", Framing::kLf}, {"octet", Framing::kOctetCounting}},
                                        "a framing"));
    // The names logger users type, for the same settings.
    auto* rfc3164 = app.add_flag_callback(
        "--rfc3164", [&c] { c.format = MessageFormat::kRfc3164; }, "Same as --format rfc3164");
    auto* rfc5424 = app.add_flag_callback(
        "--rfc5424", [&c] { c.format = MessageFormat::kRfc5424; }, "Same as --format rfc5424");
    // CLI11 records an exclusion on both options, so --rfc5424 against --rfc3164 needs stating
    // only once.
    rfc3164->excludes(format)->excludes(rfc5424);
    rfc5424->excludes(format);
    app.add_flag_callback(
           "--octet-count", [&c] { c.framing = Framing::kOctetCounting; },
           "Same as --framing octet")
        ->excludes(framing);
    app.add_option("-H,--hostname", c.hostname,
                   "Host field (default: own IPv4 address on UDP rfc3164, else the host name)")
        ->type_name("TEXT");
    auto* appName =
        app.add_option("--app-name", c.fields.appName, "RFC 5424 APP-NAME (at most 48 characters)")
            ->type_name("TEXT");
    // --tag excludes --app-name because on RFC 5424 FinishSendConfig copies the tag into APP-NAME.
    app.add_option("-t,--tag", c.tag,
                   "As logger: the RFC 3164 tag (the line reads \"TAG: text\"), or the RFC 5424 "
                   "APP-NAME")
        ->type_name("TAG")
        ->excludes(appName);
    app.add_option("--procid", c.fields.procId, "RFC 5424 PROCID (at most 128 characters)")
        ->type_name("TEXT");
    app.add_option("--msgid", c.fields.msgId, "RFC 5424 MSGID (at most 32 characters)")
        ->type_name("TEXT");
    // Each --sd takes one value, and TakeAll keeps every occurrence, so repeating --sd adds
    // elements instead of replacing.
    app.add_option("--sd", c.fields.structuredData,
                   "RFC 5424 structured data, e.g. 'id@32473 key=\"value\"'; repeatable")
        ->type_name("TEXT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* message =
        app.add_option("-m,--message", c.message,
                       std::string("Message text; {seq} {run} {time} {mark} expand, {{ is a "
                                   "brace, other braces are text (default \"") +
                           kDefaultMessage + "\")")
            ->type_name("TEXT")
            ->check(CLI::Validator(
                [](std::string& text) {
                    try {
                        CheckTemplate(text);
                    } catch (const ETemplateError& e) {
                        return std::string(e.what());
                    }
                    return std::string();
                },
                ""));
    auto* file = app.add_option("--file", c.file, "Send the lines of FILE, - for standard input")
                     ->type_name("FILE");
    message->excludes(file);
    app.add_flag("--raw", c.raw, "Send each line of --file unchanged, as a whole syslog message")
        ->needs(file);
    app.add_flag("--expand", c.expand, "Expand placeholders in the lines of --file")->needs(file);
    // The bound here is the stream cap; CheckSize narrows it for UDP once the transport and format
    // are known.
    app.add_option("--size", c.size, "Pad or cut each message to exactly N bytes on the wire")
        ->type_name("N")
        ->check(WholeNumber(1, kMaxStreamMessageSize));
    app.add_flag("--mark", c.mark, "Append \" {mark}\" (lbr=RUN.SEQ.TIME) to every message");

    auto* count =
        app.add_option("-n,--count", c.count, "Send N messages (cycling through --file's lines)")
            ->type_name("N")
            ->check(WholeNumber(1, UINT64_MAX));
    auto* duration =
        app.add_option("--duration", c.durationSeconds, "Send for S seconds (at most a year)")
            ->type_name("S")
            ->check(Decimal(0.001, kMaxDurationSeconds, "seconds"));
    // A run is bounded by a count or by a duration, not both.
    count->excludes(duration);
    auto* rate =
        app.add_option("-r,--rate", c.rate, "Messages per second, in all (0.001..10000000)")
            ->type_name("N")
            ->check(Decimal(0.001, kMaxRate, "messages per second"));
    auto* interval = app.add_option("--interval", c.intervalMs,
                                    "One message every MS milliseconds, the first after one "
                                    "interval")
                         ->type_name("MS")
                         ->check(Decimal(0.001, kMaxIntervalMs, "milliseconds"));
    // The pace is a rate or an interval, not both.
    rate->excludes(interval);
    app.add_option("--connections", c.connections,
                   "Spread TCP or TLS messages over N connections (1..1000, default 1)")
        ->type_name("N")
        ->check(WholeNumber(1, 1000));
    app.add_option("--timeout", c.timeoutMs,
                   "Give up when the receiver takes no data for S seconds (also bounds a "
                   "connect)")
        ->type_name("S")
        ->transform(SecondsAsMilliseconds(0.001, kMaxTimeoutSeconds));

    app.add_flag("-q,--quiet", c.quiet, "No progress line and no summary on standard error");
    app.add_flag("--json", c.json, "Print the summary as one JSON object on standard output");
    app.add_option("TARGET", c.host, "Receiver: host, address, host:port or [v6]:port")->required();
    // WORDS excludes --message and --file, since the joined words become the message text.
    app.add_option("WORDS", c.words,
                   "The message text, as logger takes it: the words after TARGET, joined by "
                   "blanks")
        ->excludes(message)
        ->excludes(file);
}

void FinishSendConfig(const CLI::App& app, SendConfig& c, bool inputIsData) {
    // Narrow on purpose: in CI, cron and services standard input is often
    // /dev/null or an inherited pipe, and a run that gives a count, a
    // duration, a pace or a mark means the default text, not a wait on input.
    if (inputIsData && c.words.empty()) {
        // Standard input becomes the message source only when it carries data, no WORDS were
        // given, and none of the listed options was used.
        bool asked = false;
        for (const char* option :
             {"--message", "--file", "--count", "--duration", "--rate", "--interval", "--mark"})
            asked = asked || Given(app, option);
        if (!asked) c.file = "-";
    }
    TargetSpec target;
    try {
        // ParseTarget splits TARGET into a host and an optional port; c.host keeps only the host
        // part.
        target = ParseTarget(c.host);
    } catch (const EBadTarget& e) {
        throw EUsage("TARGET", e.what());
    }
    c.host = target.host;
    if (!c.words.empty()) {
        std::string text;
        // Words are joined with single spaces: {"disk", "full"} becomes "disk full", checked as a
        // template before it replaces --message.
        for (const std::string& word : c.words) text += (text.empty() ? "" : " ") + word;
        try {
            CheckTemplate(text);
        } catch (const ETemplateError& e) {
            throw EUsage("WORDS", e.what());
        }
        c.message = text;
    }
    if (target.port) {
        // A port in TARGET and a different --port are refused: "host:6000 --port 7000" fails,
        // while equal values pass.
        if (Given(app, "--port") && *target.port != c.port)
            throw EUsage("--port", "gives " + std::to_string(c.port) + " but TARGET gives " +
                                       std::to_string(*target.port));
        c.port = *target.port;
    } else if (!Given(app, "--port")) {
        // The default depends on the final transport, which the parse has settled by now.
        c.port = DefaultPort(c.transport);
    }
    // RFC 5425 frames by octet counting; LF framing only when asked for.
    if (c.transport == Transport::kTls && !Given(app, "--framing") && !Given(app, "--octet-count"))
        c.framing = Framing::kOctetCounting;

    // The tag is checked here, before CheckCombinations and CheckHeaderFields, so that on RFC 5424
    // the APP-NAME it fills is checked with the other fields.
    if (!c.tag.empty()) {
        if (c.raw) throw EUsage("--tag", "does not apply to --raw lines, which are sent unchanged");
        // A blank would end the tag where a receiver reads it.
        if (c.tag.find_first_of(" \t\r\n") != std::string::npos)
            throw EUsage("--tag", "\"" + c.tag + "\" holds a blank, which would end the tag");
        if (c.format == MessageFormat::kRfc5424) {
            try {
                CheckHeaderField("APP-NAME", c.tag, kMaxAppName);
            } catch (const EIdException& e) {
                throw EUsage("--tag", e.what());
            }
            c.fields.appName = c.tag;
        }
    }
    // The checks run in this order, so the expanded file is read only after every cheaper check
    // has passed.
    CheckCombinations(app, c);
    CheckHeaderFields(c);
    CheckSize(c);
    if (c.file && c.expand) CheckExpandedFile(*c.file);
}

}  // namespace lumbrelle::cli
