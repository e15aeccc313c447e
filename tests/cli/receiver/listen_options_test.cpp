// lumbrelle-listen's command line, run as a program: usage errors, what it
// accepts in the forms the sender takes, its help and its exit codes.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/sender/run_program.h"
#include "support/loopback_sinks.h"

namespace lumbrelle::test {
namespace {

using namespace std::chrono_literals;

// Runs the listener program with these arguments and returns its exit code and both output
// streams.
ProgramResult Listen(std::vector<std::string> args) {
    ProgramRun run;
    run.args = std::move(args);
    // A command line taken for a run would listen until stopped.
    run.limit = 5s;
    return RunProgram(LUMBRELLE_LISTEN_PROGRAM, run);
}

// One row of the usage table: the instance name, the arguments, and a fragment that standard error
// must contain.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // the option and the reason, as printed
};
// gtest calls this to print a parameter, so a failing instance is shown by its name rather than by
// its raw contents.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class ListenUsageTest : public testing::TestWithParam<UsageCase> {};

// A usage error must exit with 2 and name the option with its reason. It must print exactly one
// newline on standard error, so the message is a single terminated line, and write nothing to
// standard output.
TEST_P(ListenUsageTest, ExitsWithTwoAndNamesTheOption) {
    const ProgramResult result = Listen(GetParam().args);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// Each row becomes one instance named by the lambda below from the row's name, so the names must
// be unique and valid as test names. Most rows give a port so that only the option under test is
// wrong.
INSTANTIATE_TEST_SUITE_P(
    Options, ListenUsageTest,
    testing::Values(
        UsageCase{"NoPort", {"--idle", "1"}, "give at least one of"},
        UsageCase{"CountNegative",
                  {"--tcp", "0", "-n", "-1"},
                  "--count: -1 is outside 1..18446744073709551615"},
        UsageCase{"ExpectNegative",
                  {"--tcp", "0", "--expect", "-1"},
                  "--expect: -1 is outside 1..18446744073709551615"},
        UsageCase{"ExpectZero", {"--tcp", "0", "--expect", "0"}, "--expect: 0 is outside 1.."},
        UsageCase{"IdleNotANumber", {"--tcp", "0", "--idle", "nan"}, "--idle: \"nan\" is not"},
        UsageCase{"IdleBeyondADay", {"--tcp", "0", "--idle", "1e10"}, "--idle: 1e10 is outside"},
        UsageCase{"PortBeyondTheRange", {"--udp", "70000"}, "--udp: 70000 is outside 0..65535"},
        UsageCase{"BindWithAPort", {"--tcp", "0", "--bind", "[::1]:514"}, "--bind"},
        UsageCase{
            "ShowWithJson", {"--tcp", "0", "--json", "--show"}, "--show: cannot go with --json"},
        UsageCase{"TlsWithoutCertificate", {"--tls", "0"}, "--tls"},
        UsageCase{"CertificateWithoutTls",
                  {"--tcp", "0", "--cert", "/etc/hostname"},
                  "--cert: applies to the TLS ports"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// Every help line must fit 80 characters and every listed option must appear in the help. Both
// version flags must exit 0 with output starting "lumbrelle-listen ".
TEST(ListenProgramTest, HelpFitsEightyColumnsAndVersionAnswersToBothForms) {
    const ProgramResult help = Listen({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* option : {"--udp", "--tcp", "--tls", "--relp", "--relp-tls", "--bind",
                               "--show", "--jsonl", "--json", "--expect", "--count", "--idle"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    for (const char* flag : {"-V", "--version"}) {
        const ProgramResult version = Listen({flag});
        EXPECT_EQ(version.exitCode, 0) << flag;
        // rfind with start position 0 can only match at the beginning, so a result of 0 means the
        // output starts with that prefix.
        EXPECT_EQ(version.out.rfind("lumbrelle-listen ", 0), 0u) << flag << ": " << version.out;
    }
}

// A bracketed IPv6 address with no port is accepted. --idle 0.2 lets the run end on its own with
// 0, and the listening line on standard error names the address.
TEST(ListenProgramTest, BindTakesAnIpv6AddressInBracketsAsTheSenderDoes) {
    const ProgramResult result = Listen({"--tcp", "0", "--bind", "[::1]", "--idle", "0.2"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("::1"), std::string::npos) << result.err;
}

// 3 is "could not run", apart from 1, "--expect was not met".
TEST(ListenProgramTest, APortInUseOrACertificateThatDoesNotLoadExitsWithThree) {
    // The server already holds its port, so the listener cannot bind it.
    TcpLineServer busy;
    const ProgramResult inUse = Listen({"--tcp", std::to_string(busy.Port()), "--idle", "1"});
    EXPECT_EQ(inUse.exitCode, 3) << inUse.err;
    EXPECT_EQ(std::count(inUse.err.begin(), inUse.err.end(), '\n'), 1) << inUse.err;

    // /etc/hostname stands in as both certificate and key: a readable file that does not load as
    // either, so the failure comes at start rather than at parsing.
    const ProgramResult badCertificate =
        Listen({"--tls", "0", "--cert", "/etc/hostname", "--key", "/etc/hostname", "--idle", "1"});
    EXPECT_EQ(badCertificate.exitCode, 3) << badCertificate.err;
    EXPECT_EQ(std::count(badCertificate.err.begin(), badCertificate.err.end(), '\n'), 1)
        << badCertificate.err;
}

}  // namespace
}  // namespace lumbrelle::test
