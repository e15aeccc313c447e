// The same network fault reads the same on every transport, in the system's
// words, and names what failed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "support/loopback_sinks.h"

namespace lumbrelle::test {
namespace {

struct TransportCase {
    const char* name;
    std::vector<std::string> options;
};
// Lets gtest print a case as its name rather than as raw bytes in failure output.
void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class SenderErrorWordsTest : public testing::TestWithParam<TransportCase> {
protected:
    // Puts the transport's options first, then three messages, the timeout in seconds and the
    // target last; the run is bounded at 20 seconds, so a hang ends the test instead of stalling
    // it.
    ProgramResult Send(const std::string& target, const std::string& timeout = "5") const {
        ProgramRun run;
        run.args = GetParam().options;
        run.args.insert(run.args.end(), {"-n", "3", "--timeout", timeout, target});
        run.limit = std::chrono::seconds(20);
        return RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    }
};

// The expected text is the system's message for a refused connect after the address tried, and it
// must read the same for all four transports.
TEST_P(SenderErrorWordsTest, ARefusedConnectReadsAsTcpsAndNamesTheAddress) {
    RefusingPort refusing;
    const std::string address = "127.0.0.1:" + std::to_string(refusing.Port());
    const ProgramResult result = Send(address);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("first error: connect to " + address + ": Connection refused\n"),
              std::string::npos)
        << result.err;
}

TEST_P(SenderErrorWordsTest, AConnectThatHangsTimesOutInTcpsWords) {
    FullBacklogListener listener;
    const std::string address = "127.0.0.1:" + std::to_string(listener.Port());
    // A one-second timeout keeps the run short while the connect to this listener cannot complete.
    const ProgramResult result = Send(address, "1");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("first error: connect to " + address + ": Connection timed out\n"),
              std::string::npos)
        << result.err;
}

TEST_P(SenderErrorWordsTest, AnUnknownHostIsNamedInTheResolversWords) {
    // The .invalid top-level name is reserved never to resolve, so the resolver's own failure text
    // is expected, after the host name alone.
    const ProgramResult result = Send("no-such.invalid:514");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("first error: no-such.invalid: Name or service not known\n"),
              std::string::npos)
        << result.err;
}

// The TLS cases pass --insecure so no certificate is needed; the last argument names each instance
// after its case, as in Transports/SenderErrorWordsTest.X/Tcp.
INSTANTIATE_TEST_SUITE_P(
    Transports, SenderErrorWordsTest,
    testing::Values(TransportCase{"Tcp", {"--tcp"}}, TransportCase{"Tls", {"--tls", "--insecure"}},
                    TransportCase{"Relp", {"--relp"}},
                    TransportCase{"RelpOverTls", {"--relp", "--tls", "--insecure"}}),
    [](const testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumbrelle::test
