// lumbrelle-send run as a program against loopback receivers: what reaches
// the wire, the exit codes, the errors and their wording, stopping.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/unique_fd.h"
#include "delivery/mark.h"
#include "run_program.h"
#include "support/loopback_sinks.h"

namespace lumbrelle::test {
namespace {

using namespace std::chrono_literals;

// An empty input gives the program /dev/null as its standard input. The limit stops a run that
// would not end; such a run reports exit code -1.
ProgramResult Send(std::vector<std::string> args, std::string input = {},
                   std::chrono::milliseconds limit = 60s) {
    ProgramRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.limit = limit;
    return RunProgram(LUMBRELLE_SEND_PROGRAM, run);
}

// Stops at the first wait that passes with no datagram, so a shorter result means messages were
// lost or never sent.
std::vector<std::string> Drain(UdpSink& sink, std::size_t count,
                               std::chrono::milliseconds wait = 2s) {
    std::vector<std::string> got;
    while (got.size() < count) {
        auto datagram = sink.Receive(wait);
        if (!datagram) break;
        got.push_back(datagram->bytes);
    }
    return got;
}

// Splits an octet-counted stream into its messages; fails on a bad frame.
std::vector<std::string> OctetFrames(const std::string& stream) {
    // Each frame is "LENGTH SP MESSAGE". For example, "5 hello3 abc" yields "hello" and "abc".
    // stoul throws when the count is not a number.
    std::vector<std::string> frames;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        const std::size_t space = stream.find(' ', pos);
        EXPECT_NE(space, std::string::npos) << "frame without a count at " << pos;
        if (space == std::string::npos) break;
        const std::size_t length = std::stoul(stream.substr(pos, space - pos));
        EXPECT_LE(space + 1 + length, stream.size()) << "frame cut short at " << pos;
        // substr stops at the end of the stream, so a frame cut short yields what is left, and pos
        // then ends the loop.
        frames.push_back(stream.substr(space + 1, length));
        pos = space + 1 + length;
    }
    return frames;
}

std::string TempFile(const std::string& content) {
    char path[] = "/tmp/lumbrelle-send-test-XXXXXX";
    // mkstemp replaces the XXXXXX with a unique name. The descriptor closes on return, and the
    // caller removes the file.
    UniqueFd fd(::mkstemp(path));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::write(fd.get(), content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    return path;
}

// ---- Usage errors: exit 2, one line naming the option

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;  // the option the message must name
    // A second text the message must hold, such as the range or the conflicting option.
    const char* alsoMentions;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class SenderUsageTest : public testing::TestWithParam<UsageCase> {};

// One message for any of these cases must be the whole error output.
TEST_P(SenderUsageTest, ExitsWithTwoAndNamesTheOption) {
    // A usage error ends at once; a command line taken for a run would
    // send to port 514 for as long as it was allowed.
    const ProgramResult result = Send(GetParam().args, {}, 5s);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().mentions), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(GetParam().alsoMentions), std::string::npos) << result.err;
    // Exactly one newline: the error is a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty());
}

// Each name below becomes the test's name, through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Options, SenderUsageTest,
    testing::Values(
        UsageCase{"UnknownFacility", {"-f", "bogus", "127.0.0.1"}, "--facility", "local0"},
        UsageCase{"FacilityOutOfRange", {"-f", "24", "127.0.0.1"}, "--facility", "0..23"},
        UsageCase{"UnknownSeverity", {"-s", "8", "127.0.0.1"}, "--severity", "notice"},
        UsageCase{"UnknownFormat", {"--format", "rfc9999", "127.0.0.1"}, "--format", "rfc5424"},
        UsageCase{"FormatByItsNumber", {"--format", "1", "127.0.0.1"}, "--format", "rfc5424"},
        UsageCase{
            "UnknownTransport", {"--transport", "sctp", "127.0.0.1"}, "--transport", "relp-tls"},
        UsageCase{"TransportAndFlag",
                  {"--transport", "tcp", "--tls", "127.0.0.1"},
                  "--transport",
                  "--tls"},
        UsageCase{"OctetFramingOnUdp", {"--framing", "octet", "127.0.0.1"}, "--framing", "--tcp"},
        UsageCase{"AppNameTooLong",
                  {"--format", "rfc5424", "--app-name", std::string(49, 'a'), "127.0.0.1"},
                  "--app-name",
                  "48"},
        UsageCase{"MsgIdWithBlank",
                  {"--format", "rfc5424", "--msgid", "a b", "127.0.0.1"},
                  "--msgid",
                  "MSGID"},
        UsageCase{"ProcIdNonAscii",
                  {"--format", "rfc5424", "--procid", "p\xc3\xa9", "127.0.0.1"},
                  "--procid",
                  "US-ASCII"},
        UsageCase{"HostnameTooLong",
                  {"--format", "rfc5424", "-H", std::string(256, 'h'), "127.0.0.1"},
                  "--hostname",
                  "255"},
        UsageCase{"ProcIdWithoutRfc5424", {"--procid", "42", "127.0.0.1"}, "--procid", "rfc5424"},
        UsageCase{"SdParamWithoutValue",
                  {"--format", "rfc5424", "--sd", "x@1 key", "127.0.0.1"},
                  "--sd",
                  "key"},
        UsageCase{"SdIdTwice",
                  {"--format", "rfc5424", "--sd", "x@1 a=1", "--sd", "x@1 b=2", "127.0.0.1"},
                  "--sd",
                  "twice"},
        UsageCase{"UnknownPlaceholder", {"-m", "a {nope}", "127.0.0.1"}, "--message", "{nope}"},
        UsageCase{"UnclosedBracket", {"[::1"}, "TARGET", "]"},
        UsageCase{"TargetPortOutOfRange", {"127.0.0.1:70000"}, "TARGET", "65535"},
        UsageCase{"PortsDisagree", {"-p", "600", "127.0.0.1:514"}, "--port", "514"},
        UsageCase{"PortZero", {"-p", "0", "127.0.0.1"}, "--port", "0"},
        UsageCase{"RateZero", {"-r", "0", "127.0.0.1"}, "--rate", "0"},
        UsageCase{"IntervalZero", {"--interval", "0", "127.0.0.1"}, "--interval", "0"},
        UsageCase{"CountZero", {"-n", "0", "127.0.0.1"}, "--count", "1"},
        UsageCase{"CountNotANumber", {"-n", "ten", "127.0.0.1"}, "--count", "ten"},
        // Numbers: one range for each, in one wording, and nothing read
        // as something else (a negative count as 2^64 - 1, a duration
        // beyond the clock's range or below a nanosecond as none at all).
        UsageCase{"CountNegative",
                  {"-n", "-1", "127.0.0.1"},
                  "--count",
                  "-1 is outside 1..18446744073709551615"},
        UsageCase{"SizeNegative", {"--size", "-1", "127.0.0.1"}, "--size", "-1 is outside 1.."},
        UsageCase{"DurationBeyondTheClock",
                  {"--duration", "1e10", "127.0.0.1"},
                  "--duration",
                  "1e10 is outside 0.001..31536000 seconds"},
        UsageCase{"DurationBelowAMillisecond",
                  {"--duration", "1e-300", "127.0.0.1"},
                  "--duration",
                  "1e-300 is outside 0.001.."},
        UsageCase{"DurationNotANumber",
                  {"--duration", "nan", "127.0.0.1"},
                  "--duration",
                  "\"nan\" is not a number"},
        UsageCase{"RateInfinite", {"-r", "inf", "127.0.0.1"}, "--rate", "inf is outside"},
        UsageCase{"TimeoutNegative",
                  {"--timeout", "-1", "127.0.0.1"},
                  "--timeout",
                  "-1 is outside 0.001..86400 seconds"},
        // The first message is due when such a run ends.
        UsageCase{"DurationOfOneInterval",
                  {"--interval", "500", "--duration", "0.5", "127.0.0.1"},
                  "--duration",
                  "--interval 500"},
        UsageCase{"DurationShorterThanOneMessageAtTheRate",
                  {"-r", "1", "--duration", "0.5", "127.0.0.1"},
                  "--duration",
                  "--rate 1"},
        UsageCase{"UdpAndTcp", {"--udp", "--tcp", "127.0.0.1"}, "--udp", "--tcp"},
        UsageCase{
            "RateAndInterval", {"-r", "5", "--interval", "5", "127.0.0.1"}, "--rate", "--interval"},
        UsageCase{"SizeBeyondADatagram", {"--size", "1025", "127.0.0.1"}, "--size", "1024"},
        UsageCase{"OctetSizeWithoutFrame",
                  {"--tcp", "--framing", "octet", "--size", "12", "127.0.0.1"},
                  "--size",
                  "12"},
        UsageCase{
            "ConnectionsOnUdp", {"--connections", "2", "127.0.0.1"}, "--connections", "--tcp"},
        UsageCase{"RawWithoutFile", {"--raw", "127.0.0.1"}, "--raw", "--file"},
        UsageCase{"PriorityNotASelector",
                  {"--priority", "local0", "127.0.0.1"},
                  "--priority",
                  "local0.err"},
        UsageCase{"PriorityAndFacility",
                  {"--priority", "local0.err", "-f", "user", "127.0.0.1"},
                  "--facility",
                  "--priority"},
        UsageCase{"AliasAndFormat",
                  {"--rfc3164", "--format", "rfc5424", "127.0.0.1"},
                  "--format",
                  "--rfc3164"},
        UsageCase{"TagWithBlank", {"-t", "my app", "127.0.0.1"}, "--tag", "blank"},
        UsageCase{"TagAndAppName",
                  {"-t", "a", "--app-name", "b", "--format", "rfc5424", "127.0.0.1"},
                  "--app-name",
                  "--tag"},
        UsageCase{"OctetCountOnUdp", {"--octet-count", "127.0.0.1"}, "--octet-count", "--tcp"},
        UsageCase{
            "WordsAndMessage", {"-m", "x", "127.0.0.1", "two", "words"}, "--message", "WORDS"},
        UsageCase{"WordsWithUnknownPlaceholder", {"127.0.0.1", "a", "{nope}"}, "WORDS", "{nope}"},
        UsageCase{"MissingCaFile",
                  {"--tls", "--ca", "/nonexistent/ca.pem", "127.0.0.1"},
                  "--ca",
                  "/nonexistent/ca.pem"},
        UsageCase{"MissingCertificateFile",
                  {"--tls", "--cert", "/nonexistent/c.pem", "--key", "/etc/hostname", "127.0.0.1"},
                  "--cert",
                  "/nonexistent/c.pem"},
        UsageCase{"MissingFile",
                  {"--file", "/nonexistent/lumbrelle", "127.0.0.1"},
                  "--file",
                  "/nonexistent/lumbrelle"},
        UsageCase{"NoTarget", {"-m", "x"}, "TARGET", "required"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(SenderProgramTest, HelpListsEveryOptionInEightyColumnsAndVersionPrintsIt) {
    const ProgramResult help = Send({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    std::istringstream lines(help.out);
    // Every line of help must fit 80 columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* option :
         {"--transport", "--udp",      "--tcp",      "--port",     "--facility", "--severity",
          "--format",    "--framing",  "--app-name", "--procid",   "--msgid",    "--sd",
          "--message",   "--file",     "--raw",      "--expand",   "--size",     "--connections",
          "--count",     "--duration", "--rate",     "--interval", "--mark",     "--timeout",
          "--quiet",     "--json",     "TARGET"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const ProgramResult version = Send({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // rfind at position 0 only matches at the start, so this asks whether the output begins with
    // the program's name.
    EXPECT_EQ(version.out.rfind("lumbrelle-send ", 0), 0u) << version.out;
}

// ---- What reaches the wire

TEST(SenderProgramTest, PlaceholdersAndMarksNumberEveryMessageOfOneRun) {
    UdpSink sink;
    // With --json and -q, standard output holds only the JSON summary that parse reads.
    const ProgramResult result = Send({"-m", "n={seq} r={run} {{literal}", "-n", "5", "--mark",
                                       "--json", "-q", "127.0.0.1:" + std::to_string(sink.Port())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["sent"], 5);
    EXPECT_EQ(summary["failed"], 0);
    const std::string run = summary["run"];
    const auto got = Drain(sink, 5);
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string seq = std::to_string(i + 1);
        // For message 3 of run R this looks for " n=3 r=R {literal} lbr=R.3.". {{ gave one brace,
        // and the mark carries the same run and sequence as the placeholders.
        EXPECT_NE(
            got[i].find(" n=" + seq + " r=" + run + " {literal} lbr=" + run + "." + seq + "."),
            std::string::npos)
            << got[i];
        const MarkScanResult mark = FindMark(got[i]);
        ASSERT_EQ(mark.kind, MarkScan::kFound);
        EXPECT_EQ(mark.mark.seq, i + 1);
    }
}

// The forms logger users type by habit: a selector for the priority, the
// format by its RFC's name, and the words after TARGET as the text.
TEST(SenderProgramTest, LoggerFormsSetThePriorityTheFormatAndTheText) {
    UdpSink sink;
    const ProgramResult result =
        Send({"--priority", "local0.err", "--rfc5424", "-q",
              "127.0.0.1:" + std::to_string(sink.Port()), "disk", "is", "full"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto got = Drain(sink, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("<131>1 ", 0), 0u) << got[0];  // local0 (16) * 8 + err (3)
    // " disk is full" is 13 characters: the words are joined with blanks and end the message.
    EXPECT_EQ(got[0].substr(got[0].size() - 13), " disk is full") << got[0];
}

// Piped input is the text, as logger reads it, but only when nothing else
// says what to send or how many: a job with a count, a pace or a mark keeps
// its default text whatever its standard input holds.
TEST(SenderProgramTest, PipedInputIsTheTextOnlyWhenNothingElseSaysWhatToSend) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> endings;  // of each datagram, in order
    };
    const std::vector<Case> cases = {
        {"lines_of_the_pipe", {}, {" first line", " second line"}},
        {"count_keeps_the_default", {"-n", "2"}, {" message 1", " message 2"}},
        {"mark_keeps_the_default", {"--mark"}, {}},
        {"words_win", {}, {" said so"}},
    };
    for (const Case& c : cases) {
        UdpSink sink;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "127.0.0.1:" + std::to_string(sink.Port())});
        // Words must follow TARGET, so this case adds them after it.
        if (std::string(c.name) == "words_win") args.insert(args.end(), {"said", "so"});
        const ProgramResult result = Send(args, "first line\nsecond line\n");
        ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        // At least one datagram is asked for even when no endings are listed. With a 1 s wait this
        // ends quickly once they have come.
        const auto got = Drain(sink, std::max<std::size_t>(c.endings.size(), 1), 1s);
        // No endings listed: the one datagram must carry the default text, not a line from the
        // pipe.
        if (c.endings.empty()) {
            ASSERT_EQ(got.size(), 1u) << c.name;
            EXPECT_EQ(got[0].find("line"), std::string::npos) << c.name << ": " << got[0];
            continue;
        }
        ASSERT_EQ(got.size(), c.endings.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].substr(got[i].size() - c.endings[i].size()), c.endings[i])
                << c.name << ": " << got[i];
    }
}

// A tag makes the line "TAG: text" with no colon put in front (that rule is
// for a text without a tag), and is RFC 5424's APP-NAME.
TEST(SenderProgramTest, ATagIsTheRfc3164TagOrTheRfc5424AppName) {
    for (const bool rfc5424 : {false, true}) {
        UdpSink sink;
        std::vector<std::string> args = {
            "-t", "backup", "-q", "127.0.0.1:" + std::to_string(sink.Port()), "disk:", "full"};
        if (rfc5424) args.insert(args.begin(), "--rfc5424");
        const ProgramResult result = Send(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto got = Drain(sink, 1);
        ASSERT_EQ(got.size(), 1u);
        // In RFC 5424 the tag is APP-NAME, followed by "-" for PROCID, MSGID and structured data.
        // The colon inside "disk:" adds nothing in either format.
        const std::string want = rfc5424 ? " backup - - - disk: full" : " backup: disk: full";
        EXPECT_EQ(got[0].substr(got[0].size() - want.size()), want) << got[0];
    }
}

// One rule for braces: {identifier} must be a placeholder, any other brace
// is text, so JSON goes as written, and {{ escapes.
TEST(SenderProgramTest, BracesThatNameNoPlaceholderAreSentAsWritten) {
    UdpSink sink;
    const std::string target = "127.0.0.1:" + std::to_string(sink.Port());
    const struct {
        const char* text;
        const char* sent;
    } cases[] = {
        {R"(json {"a":1})", R"(json {"a":1})"},
        {R"({"user":{"id":{seq}}})", R"({"user":{"id":1}})"},
        {"{{seq}} {{ {} { x} a}b }}", "{seq} { {} { x} a}b }}"},
        {"{{{seq}", "{1"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = Send({"-m", c.text, "-q", target});
        ASSERT_EQ(result.exitCode, 0) << c.text << ": " << result.err;
        const auto got = Drain(sink, 1);
        ASSERT_EQ(got.size(), 1u) << c.text;
        // The text follows a blank, or a colon where it holds one.
        const std::string& datagram = got[0];
        const std::string sent = c.sent;
        ASSERT_GT(datagram.size(), sent.size());
        // The last sent.size() + 1 bytes are taken and their first byte, the blank or colon before
        // the text, is dropped. ASSERT_GT keeps the start inside the datagram.
        EXPECT_EQ(datagram.substr(datagram.size() - sent.size() - 1).substr(1), sent) << c.text;
    }
}

TEST(SenderProgramTest, AnExpandedFileWithAnUnknownPlaceholderIsRefusedBeforeAnythingIsSent) {
    UdpSink sink;
    const std::string path = TempFile("{seq} fine\n{\"json\": true}\nthen {bogus}\n");
    const ProgramResult result =
        Send({"--file", path, "--expand", "-q", "127.0.0.1:" + std::to_string(sink.Port())});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("--file: " + path + " line 3: unknown placeholder {bogus}"),
              std::string::npos)
        << result.err;
    // The 300 ms wait must end empty.
    EXPECT_FALSE(sink.Receive(300ms)) << "sent before the refusal";
    std::remove(path.c_str());
}

// Standard input cannot be read ahead: such a line fails alone, counted,
// and the lines around it go.
TEST(SenderProgramTest, AnUnknownPlaceholderOnStandardInputFailsItsLineAndTheRunGoesOn) {
    UdpSink sink;
    const ProgramResult result = Send(
        {"--file", "-", "--expand", "--json", "-q", "127.0.0.1:" + std::to_string(sink.Port())},
        "a {seq}\nb {bogus}\nc {seq}\n");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["sent"], 2);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_NE(summary["first_error"].get<std::string>().find("line 2: unknown placeholder {bogus}"),
              std::string::npos)
        << result.out;
    const auto got = Drain(sink, 2);
    ASSERT_EQ(got.size(), 2u);
    // The third line carries 3: the failed line still took its sequence number.
    EXPECT_NE(got[1].find(" c 3"), std::string::npos) << got[1];
}

TEST(SenderProgramTest, NamesAreTakenInAnyLetterCase) {
    UdpSink sink;
    const std::string target = "127.0.0.1:" + std::to_string(sink.Port());
    const ProgramResult result = Send(
        {"--format", "RFC5424", "-f", "LOCAL0", "-s", "Err", "--transport", "UDP", "-q", target});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto got = Drain(sink, 1);
    ASSERT_EQ(got.size(), 1u);
    // The same <131> as local0.err, from names written in other cases.
    EXPECT_EQ(got[0].rfind("<131>1 ", 0), 0u) << got[0];
}

TEST(SenderProgramTest, OctetCountingCarriesALineFeedInsideItsMessage) {
    TcpLineServer server;
    const ProgramResult result =
        Send({"--tcp", "--framing", "octet", "-m", "first line\nsecond {seq}", "-n", "3", "-q",
              "127.0.0.1:" + std::to_string(server.Port())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Waiting for connection 0 to close makes the whole stream available before it is split.
    ASSERT_TRUE(server.WaitForPeerClosed(0));
    const auto frames = OctetFrames(server.Received(0));
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(frames[i].find(" first line\nsecond " + std::to_string(i + 1)), std::string::npos)
            << frames[i];
        // 13 is facility 1 (user) × 8 + severity 5 (notice): the priority when none is given.
        EXPECT_EQ(frames[i].rfind("<13>", 0), 0u);
    }
}

struct SizeCase {
    const char* name;
    std::vector<std::string> args;
    std::size_t size;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class SenderSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SenderSizeTest, EveryFrameIsExactlyTheSizeAndKeepsItsMark) {
    const SizeCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--size", std::to_string(c.size), "--mark", "-n", "20", "-q"});
    // The transport and framing are read back from the case's own arguments, where "octet" follows
    // --framing.
    const bool tcp = std::find(args.begin(), args.end(), "--tcp") != args.end();
    const bool octet = std::find(args.begin(), args.end(), "octet") != args.end();
    std::vector<std::string> frames;
    if (tcp) {
        TcpLineServer server;
        args.push_back("127.0.0.1:" + std::to_string(server.Port()));
        const ProgramResult result = Send(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_TRUE(server.WaitForPeerClosed(0));
        const std::string stream = server.Received(0);
        if (octet) {
            std::size_t pos = 0;
            for (const std::string& frame : OctetFrames(stream)) {
                // The length counts the digits, the blank and the message, so --size covers the
                // whole frame. At 1005 only a 1000-byte message fits ("1000 " + 1000); 999 gives
                // 1003 and 1001 gives 1006.
                const std::size_t length = stream.find(' ', pos) - pos + 1 + frame.size();
                frames.push_back(stream.substr(pos, length));
                pos += length;
            }
        } else {
            for (std::size_t pos = 0; pos < stream.size();) {
                // Each frame keeps its terminator, so its size counts the framing too.
                const std::size_t end = stream.find("\r\n", pos) + 2;
                frames.push_back(stream.substr(pos, end - pos));
                pos = end;
            }
        }
    } else {
        UdpSink sink;
        args.push_back("127.0.0.1:" + std::to_string(sink.Port()));
        const ProgramResult result = Send(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        frames = Drain(sink, 20);
    }
    ASSERT_EQ(frames.size(), 20u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Even a message cut to size keeps its mark, with sequence numbers in order.
        EXPECT_EQ(frames[i].size(), c.size) << frames[i];
        const MarkScanResult mark = FindMark(frames[i]);
        ASSERT_EQ(mark.kind, MarkScan::kFound) << frames[i];
        EXPECT_EQ(mark.mark.seq, i + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transports, SenderSizeTest,
    testing::Values(
        SizeCase{"UdpPadded", {"-m", "short"}, 300},
        SizeCase{"UdpCutBeforeTheMark", {"-m", std::string(2000, 'a')}, 200},
        SizeCase{"UdpColonRuleCounted", {"-m", "disk: full"}, 120},
        SizeCase{"UdpRfc5424", {"--format", "rfc5424", "-m", "x"}, 1500},
        SizeCase{"TcpLf", {"--tcp", "-m", "y"}, 100},
        SizeCase{"TcpOctetAcrossACountDigit", {"--tcp", "--framing", "octet", "-m", "z"}, 1005}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST(SenderProgramTest, ConstantTextIsBuiltOnceAndSentWhole) {
    UdpSink sink;
    const ProgramResult result = Send({"-m", "disk: full", "-n", "50", "--size", "80", "-q",
                                       "127.0.0.1:" + std::to_string(sink.Port())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto got = Drain(sink, 50);
    ASSERT_EQ(got.size(), 50u);
    for (const std::string& datagram : got) {
        EXPECT_EQ(datagram.size(), 80u);
        EXPECT_EQ(datagram.rfind("<13>", 0), 0u);
        // Without a tag the text gets a colon in front, and 'x' padding follows it up to 80 bytes.
        EXPECT_NE(datagram.find(" :disk: fullxxx"), std::string::npos) << datagram;
    }
}

TEST(SenderProgramTest, LongDatagramWithAMarkIsCutBeforeTheMark) {
    UdpSink sink;
    const ProgramResult result = Send(
        {"-m", std::string(3000, 'q'), "--mark", "-q", "127.0.0.1:" + std::to_string(sink.Port())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto got = Drain(sink, 1);
    ASSERT_EQ(got.size(), 1u);
    // 1024 is the largest datagram --size accepts; 3000 bytes of text are cut to it and the mark
    // survives.
    EXPECT_EQ(got[0].size(), 1024u);
    EXPECT_EQ(FindMark(got[0]).kind, MarkScan::kFound);
}

TEST(SenderProgramTest, FileLinesCycleAndExpandOnlyWhenAsked) {
    UdpSink sink;
    // The blank line is skipped and the \r dropped, so the file holds two message lines.
    const std::string path = TempFile("one {seq}\r\n\ntwo {seq}\n");
    const std::string target = "127.0.0.1:" + std::to_string(sink.Port());
    // With -n 3 the two lines cycle as one, two, one. Without --expand, {seq} goes as written.
    ASSERT_EQ(Send({"--file", path, "-n", "3", "-q", target}).exitCode, 0);
    auto got = Drain(sink, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find(" one {seq}"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find(" two {seq}"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find(" one {seq}"), std::string::npos) << got[2];

    ASSERT_EQ(Send({"--file", path, "--expand", "-n", "3", "-q", target}).exitCode, 0);
    got = Drain(sink, 3);
    ASSERT_EQ(got.size(), 3u);
    // The third message is line one again, now expanded with sequence 3.
    EXPECT_NE(got[2].find(" one 3"), std::string::npos) << got[2];

    // Without --count, every line once; a raw line is the whole message.
    ASSERT_EQ(Send({"--file", "-", "--raw", "--mark", "-q", target}, "<34>raw line\n").exitCode, 0);
    // Two are asked for with a 300 ms wait, so a second message would show up here.
    got = Drain(sink, 2, 300ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("<34>raw line lbr=", 0), 0u) << got[0];
    std::remove(path.c_str());
}

TEST(SenderProgramTest, FileWithoutAMessageLineIsAUsageError) {
    UdpSink sink;
    // Only blank lines, "\r\n" among them, so the file is refused both with and without a count.
    const std::string path = TempFile("\n\r\n\n");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-n", "5"}}) {
        std::vector<std::string> args = {"--file", path, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("127.0.0.1:" + std::to_string(sink.Port()));
        const ProgramResult result = Send(args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("holds no message lines"), std::string::npos) << result.err;
    }
    std::remove(path.c_str());
}

TEST(SenderProgramTest, ConnectionsShareTheMessagesInTurn) {
    TcpLineServer server;
    const ProgramResult result =
        Send({"--tcp", "--connections", "3", "-n", "9", "-m", "c {seq}", "--json", "-q",
              "127.0.0.1:" + std::to_string(server.Port())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["connections_made"], 3);
    ASSERT_TRUE(server.WaitForLines(9));
    std::map<int, std::vector<std::string>> byConnection;
    for (const auto& [connection, line] : server.Lines()) {
        // The text after the last blank is the sequence number. Only the count per connection is
        // checked: 9 messages over 3 connections gives 3 each.
        byConnection[connection].push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(byConnection.size(), 3u);
    for (const auto& [connection, seqs] : byConnection) EXPECT_EQ(seqs.size(), 3u);
}

TEST(SenderProgramTest, IntervalSendsTheFirstAfterOneIntervalAsTheWindowDoes) {
    UdpSink sink;
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result =
        Send({"--interval", "150", "-n", "3", "-q", "127.0.0.1:" + std::to_string(sink.Port())});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Drain(sink, 3).size(), 3u);
    // Three messages at 150 ms each, the first also after a full interval: at least 3 × 150 = 450
    // ms.
    EXPECT_GE(took, 450ms);
}

// ---- Failures: exit 1 with the network layer's text

TEST(SenderProgramTest, UnresolvableHostFailsWithTheResolverText) {
    // The .invalid domain never resolves, so the failure comes from the resolver every time.
    const ProgramResult result = Send({"--json", "-q", "no-such-host.invalid"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no-such-host.invalid: Name or service not known"), std::string::npos)
        << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["sent"], 0);
    EXPECT_EQ(summary["exit_code"], 1);
}

TEST(SenderProgramTest, RefusedConnectCountsEveryMessageFailed) {
    RefusingPort port;
    const ProgramResult result =
        Send({"--tcp", "-n", "3", "--json", "127.0.0.1:" + std::to_string(port.Port())});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["sent"], 0);
    EXPECT_EQ(summary["failed"], 3);
    const std::string words =
        "connect to 127.0.0.1:" + std::to_string(port.Port()) + ": Connection refused";
    EXPECT_EQ(summary["first_error"], words);
    // The error output prefixes the same text with "first error: ".
    EXPECT_NE(result.err.find("first error: " + words), std::string::npos) << result.err;
}

TEST(SenderProgramTest, ReceiverThatStopsReadingEndsTheRunAfterTheTimeout) {
    // A listener that never accepts: the kernel completes the connection,
    // then its buffers fill and nothing drains them.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const auto start = std::chrono::steady_clock::now();
    // 100000000 messages cannot all go before the receiver's buffers fill, so the run must end by
    // the 1 s timeout.
    const ProgramResult result = Send({"--tcp", "-n", "100000000", "--timeout", "1", "--json", "-q",
                                       "127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("write to 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                              ": Connection timed out: the receiver took no data for 1 s"),
              std::string::npos)
        << result.err;
    // The 20 s bound separates a run ended by its timeout from one that runs until the limit kills
    // it.
    EXPECT_LT(took, 20s);
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_GT(summary["sent"].get<long>(), 0);
    EXPECT_GT(summary["failed"].get<long>(), 0);
    // The run ended before trying the rest.
    EXPECT_EQ(summary["sent"].get<long>() + summary["failed"].get<long>() +
                  summary["not_attempted"].get<long>(),
              100000000);
}

TEST(SenderProgramTest, CtrlCStopsBetweenMessagesPrintsTheSummaryAndExits130) {
    TcpLineServer server;
    ProgramRun run;
    run.args = {"--tcp",   "-r",     "200",
                "-n",      "100000", "-m",
                "m {seq}", "--json", "127.0.0.1:" + std::to_string(server.Port())};
    // Once it is sending, so the signal meets the run, not the start-up.
    run.interruptWhen = [&] { return server.Lines().size() >= 20; };
    const ProgramResult result = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    // 130 is 128 + SIGINT (2).
    EXPECT_EQ(result.exitCode, 130) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_TRUE(summary["interrupted"].get<bool>());
    const long sent = summary["sent"];
    EXPECT_GE(sent, 20);
    EXPECT_LT(sent, 100000);
    EXPECT_NE(result.err.find("sent " + std::to_string(sent) + ", failed 0"), std::string::npos)
        << result.err;
    // Closed in order, and every line whole.
    ASSERT_TRUE(server.WaitForPeerClosed(0));
    const std::string stream = server.Received(0);
    // Every message counted as sent reached the receiver as a line, and the last line is complete.
    EXPECT_EQ(static_cast<long>(server.Lines().size()), sent);
    EXPECT_EQ(stream.substr(stream.size() - 2), "\r\n");
}

TEST(SenderProgramTest, CtrlCWhileWaitingForInputEndsLikeAnyInterrupt) {
    UdpSink sink;
    ProgramRun run;
    run.args = {"--file", "-", "--json", "-q", "127.0.0.1:" + std::to_string(sink.Port())};
    // Standard input stays open and empty, so the program waits for a line that never comes until
    // SIGINT reaches it.
    run.keepInputOpen = true;
    const auto start = std::chrono::steady_clock::now();
    run.interruptWhen = [&] { return std::chrono::steady_clock::now() - start > 500ms; };
    const ProgramResult result = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["sent"], 0);
}

TEST(SenderProgramTest, DurationEndsAWaitForInputThatNeverComes) {
    UdpSink sink;
    ProgramRun run;
    run.args = {"--file",
                "-",
                "--duration",
                "0.5",
                "--json",
                "-q",
                "127.0.0.1:" + std::to_string(sink.Port())};
    run.keepInputOpen = true;
    // The 5 s limit turns a wait that never ends into exit code -1 instead of a 60 s hang.
    run.limit = 5s;
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["sent"], 0);
}

TEST(SenderProgramTest, ReceiverThatHalfClosesKeepsOneConnectionForTheWholeRun) {
    // It ends its own sending side on accept and goes on reading.
    TcpLineServer server(TcpLineServer::OnAccept::kHalfClose);
    const ProgramResult result = Send({"--tcp", "-n", "5", "--interval", "200", "--json", "-q",
                                       "127.0.0.1:" + std::to_string(server.Port())});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(server.WaitForLines(5));
    EXPECT_EQ(server.ConnectionCount(), 1);
    // Its half close must not be taken for a lost connection: one connection carries all 5
    // messages.
    EXPECT_EQ(nlohmann::json::parse(result.out)["connections_made"], 1);
}

TEST(SenderProgramTest, ReceiverThatClosesIsReconnectedAndLosesAtMostWhatWasInFlight) {
    TcpLineServer server;
    ProgramRun run;
    run.args = {"--tcp",  "-r",   "1000",
                "-n",     "1500", "--mark",
                "--json", "-q",   "127.0.0.1:" + std::to_string(server.Port())};
    // After 300 lines the receiver drops the connections, so the rest of the 1500 go out over a
    // new one.
    std::thread closer([&] {
        server.WaitForLines(300, 30s);
        server.CloseConnections();
    });
    const ProgramResult result = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    closer.join();
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_GE(summary["connections_made"].get<int>(), 2);
    ASSERT_TRUE(server.WaitForConnections(2));
    // The last connection closing means the sender is done and every line is in.
    ASSERT_TRUE(server.WaitForPeerClosed(server.ConnectionCount() - 1));
    std::set<std::uint64_t> seen;
    for (const auto& [connection, line] : server.Lines()) {
        const MarkScanResult mark = FindMark(line);
        ASSERT_EQ(mark.kind, MarkScan::kFound) << line;
        // A sequence number seen twice would mean a message sent again after the reconnect.
        EXPECT_TRUE(seen.insert(mark.mark.seq).second) << "duplicate " << mark.mark.seq;
    }
    const long sent = summary["sent"];
    const long failed = summary["failed"];
    EXPECT_EQ(sent + failed, 1500);
    // What the platform accepted before the close reached the sender is the
    // only loss plain TCP cannot report.
    EXPECT_LE(sent - static_cast<long>(seen.size()), 5) << result.err;
}

// ---- Accounting: every message asked for ends as sent, failed or not attempted

struct EndingCase {
    const char* name;
    std::vector<std::string> args;    // "PORT" stands for a port that refuses
    // An open total compares with sent + failed, which leaves not_attempted nothing to hold but 0.
    long asked;                       // 0: an open total (not_attempted must be 0)
    long sent, failed, notAttempted;  // -1: any, as long as the three add up
    const char* error;
};
void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class SenderEndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(SenderEndingTest, CountsEveryMessageOnceAndNamesTheCause) {
    const EndingCase& c = GetParam();
    RefusingPort refusing;
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        const auto at = arg.find("PORT");
        // "PORT" is replaced with the refusing port's number, 4 characters.
        if (at != std::string::npos) arg.replace(at, 4, std::to_string(refusing.Port()));
    }
    args.insert(args.end(), {"--json", "-q"});
    const ProgramResult result = Send(args);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    const long sent = summary["sent"], failed = summary["failed"];
    const long notAttempted = summary["not_attempted"];
    // An open total (asked 0) takes sent + failed as the total, so not_attempted must come out 0.
    const long asked = c.asked > 0 ? c.asked : sent + failed;
    EXPECT_EQ(sent + failed + notAttempted, asked) << result.out;
    // A -1 in the case compares the value with itself, so any value passes as long as the sum
    // holds.
    EXPECT_EQ(sent, c.sent >= 0 ? c.sent : sent) << result.out;
    EXPECT_EQ(failed, c.failed >= 0 ? c.failed : failed) << result.out;
    EXPECT_EQ(notAttempted, c.notAttempted >= 0 ? c.notAttempted : notAttempted) << result.out;
    EXPECT_NE(summary["first_error"].get<std::string>().find(c.error), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
}

// TCP counts all 3 messages as failed when refused. RELP counts 64 as failed and leaves the other
// 936 untried, and its single-message case fails its one message.
INSTANTIATE_TEST_SUITE_P(
    Endings, SenderEndingTest,
    testing::Values(
        // Nothing was tried: the run ended before its first message.
        EndingCase{"UnresolvableHost",
                   {"-n", "1000", "no-such-host.invalid"},
                   1000,
                   0,
                   0,
                   1000,
                   "no-such-host.invalid"},
        EndingCase{"TcpRefused", {"--tcp", "-n", "3", "127.0.0.1:PORT"}, 3, 0, 3, 0, "refused"},
        EndingCase{
            "RelpRefused", {"--relp", "-n", "1000", "127.0.0.1:PORT"}, 1000, 0, 64, 936, "refused"},
        EndingCase{"RelpRefusedOneMessage", {"--relp", "127.0.0.1:PORT"}, 1, 0, 1, 0, "refused"},
        EndingCase{"OpenTotalRefused",
                   {"--tcp", "--duration", "0.3", "-r", "100", "127.0.0.1:PORT"},
                   0,
                   0,
                   -1,
                   0,
                   "refused"}),
    [](const testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

TEST(SenderProgramTest, CtrlCWhileARelpSessionOpensEndsAsInterruptedWithItsTrueTime) {
    // The receiver takes the connection and never answers the RELP open.
    QuietListener silent;
    ProgramRun run;
    run.args = {"--relp", "-n", "10", "--json", "-q", "127.0.0.1:" + std::to_string(silent.Port())};
    const auto start = std::chrono::steady_clock::now();
    run.interruptWhen = [&] { return std::chrono::steady_clock::now() - start > 700ms; };
    const ProgramResult result = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_LT(took, 1500ms);
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_TRUE(summary["interrupted"].get<bool>());
    // The reported time includes the wait for the open: at least 0.6 s of the 0.7 s.
    EXPECT_GE(summary["seconds"].get<double>(), 0.6);
    EXPECT_EQ(summary["sent"], 0);
    // None of the 10 went out. Each one is either failed or not attempted.
    EXPECT_EQ(summary["failed"].get<long>() + summary["not_attempted"].get<long>(), 10);
}

TEST(SenderProgramTest, PacedRunWithoutATerminalSleepsUntilItsNextDeadline) {
    // A tester runs the sender beside the receiver under test: a paced run
    // must leave the cores to it. The bench holds the figure to its goal;
    // this only tells sleeping from spinning.
    UdpSink sink;
    const ProgramResult result = Send({"--rate", "1000", "--duration", "3", "-q", "--json",
                                       "127.0.0.1:" + std::to_string(sink.Port())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A ratio under 0.1 allows 0.3 s of CPU in the 3 s run at 1000 messages a second.
    EXPECT_LT(result.cpuSeconds / result.wallSeconds, 0.1)
        << result.cpuSeconds << " s of CPU in " << result.wallSeconds << " s";
}

TEST(SenderProgramTest, StandardInputLinesGoOutAsTheyArriveStampedWhenRead) {
    UdpSink sink;
    // The shell's pipe hands the sender "a", then "b" a second later. The sender's own standard
    // input is /dev/null, since the run gives no input.
    const std::string command = std::string("(echo a; sleep 1; echo b) | ") +
                                LUMBRELLE_SEND_PROGRAM +
                                " --file - --mark -q 127.0.0.1:" + std::to_string(sink.Port());
    ProgramRun run;
    run.args = {"-c", command};
    std::optional<UdpSink::Datagram> first;
    std::chrono::steady_clock::duration firstAt{};
    std::thread receiver([&] {
        const auto start = std::chrono::steady_clock::now();
        first = sink.Receive(3s);
        firstAt = std::chrono::steady_clock::now() - start;
    });
    const ProgramResult result = RunProgram("/bin/sh", run);
    receiver.join();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(first);
    EXPECT_NE(first->bytes.find(" a lbr="), std::string::npos) << first->bytes;
    // Under 800 ms shows "a" went out without waiting for "b".
    EXPECT_LT(firstAt, 800ms) << "the first line waited for the second";
    const auto second = sink.Receive(1s);
    ASSERT_TRUE(second);
    const MarkScanResult a = FindMark(first->bytes), b = FindMark(second->bytes);
    ASSERT_EQ(a.kind, MarkScan::kFound);
    ASSERT_EQ(b.kind, MarkScan::kFound);
    // Marks 800000 µs or more apart show each line was stamped when it was read, not when the run
    // started.
    EXPECT_GE(b.mark.timeUs - a.mark.timeUs, 800'000) << "stamped before the line arrived";
}

TEST(SenderProgramTest, ReceiverThatStopsReadingMidMessageGetsWholeExactlyWhatCountsAsSent) {
    // Reads 5 MB, stops (the sender's write then times out inside a batch,
    // with one message cut), and once the sender is gone reads the rest,
    // which is what the platform had accepted.
    QuietListener listener;
    std::atomic<bool> senderDone{false};
    std::string got;
    std::thread receiver([&] {
        const UniqueFd connection = listener.Accept();
        // Each read waits at most 10 s, so a sender that neither writes nor closes cannot hold the
        // thread forever.
        const timeval bound{10, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buffer[65536];
        ssize_t n = 1;
        while (got.size() < 5'000'000 && n > 0) {
            n = ::read(connection.get(), buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        }
        while (!senderDone) std::this_thread::sleep_for(10ms);
        while ((n = ::read(connection.get(), buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    });
    const ProgramResult result =
        Send({"--tcp", "--size", "100000", "-n", "2000", "--timeout", "1", "--json", "-q",
              "127.0.0.1:" + std::to_string(listener.Port())});
    senderDone = true;
    receiver.join();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    const long sent = summary["sent"], failed = summary["failed"];
    EXPECT_EQ(sent + failed + summary["not_attempted"].get<long>(), 2000);
    EXPECT_GT(failed, 0);
    long whole = 0;
    for (std::size_t at = 0, end; (end = got.find('\n', at)) != std::string::npos; at = end + 1) {
        // Every newline-ended message must be 100000 bytes, terminator included, and the count of
        // them must equal the sent count.
        EXPECT_EQ(end + 1 - at, 100000u);
        ++whole;
    }
    EXPECT_EQ(whole, sent);
    // A remainder shows the stream ends inside a message that was not counted as sent.
    EXPECT_NE(got.size() % 100000, 0u) << "no message was cut";
}

}  // namespace
}  // namespace lumbrelle::test
