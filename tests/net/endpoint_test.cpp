/*
 * Tests target parsing, name resolution and endpoint text. ParseTargetTest runs a table of host
 * and optional port strings through ParseTarget and expects either the split host and port or an
 * EBadTarget throw. The resolver tests check the address family, the case-insensitive mapping of
 * localhost to IPv4, and how resolver failures become error codes and messages. EndpointTest
 * checks numeric-only text, comparison, and host:port formatting.
 */
#include "net/endpoint.h"

#include <netdb.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "net/error.h"

namespace lumbrelle {
namespace {

// One row of the ParseTarget table; name also becomes the gtest case name through the lambda at
// the end of the instantiation.
struct TargetCase {
    const char* name;
    const char* text;
    const char* host;  // nullptr: refused
    int port;          // 0: none given
};
// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(ParseTargetTest, SplitsHostAndPort) {
    const TargetCase& c = GetParam();
    if (c.host == nullptr) {
        EXPECT_THROW(ParseTarget(c.text), EBadTarget) << c.text;
        return;
    }
    const TargetSpec spec = ParseTarget(c.text);
    EXPECT_EQ(spec.host, c.host);
    // A missing port reads as 0, matching the table's use of 0 for "none given".
    EXPECT_EQ(spec.port.value_or(0), c.port);
}

// Unbracketed text with several colons is taken whole as an IPv6 host (BareIpv6, FullIpv6), so an
// IPv6 port needs brackets. Port 0, 65536, a service name and an empty port are all refused, as
// are a bare port, a missing closing bracket and text glued after the bracket.
INSTANTIATE_TEST_SUITE_P(
    Targets, ParseTargetTest,
    testing::Values(TargetCase{"Name", "logs.example", "logs.example", 0},
                    TargetCase{"NameAndPort", "logs.example:1468", "logs.example", 1468},
                    TargetCase{"Ipv4AndPort", "192.0.2.1:514", "192.0.2.1", 514},
                    TargetCase{"BareIpv6", "::1", "::1", 0},
                    TargetCase{"FullIpv6", "2001:db8::1", "2001:db8::1", 0},
                    TargetCase{"BracketedIpv6AndPort", "[::1]:514", "::1", 514},
                    TargetCase{"BracketedIpv6", "[::1]", "::1", 0},
                    TargetCase{"Empty", "", nullptr, 0}, TargetCase{"PortOnly", ":514", nullptr, 0},
                    TargetCase{"PortZero", "host:0", nullptr, 0},
                    TargetCase{"PortTooBig", "host:65536", nullptr, 0},
                    TargetCase{"PortNotANumber", "host:syslog", nullptr, 0},
                    TargetCase{"EmptyPort", "host:", nullptr, 0},
                    TargetCase{"UnclosedBracket", "[::1:514", nullptr, 0},
                    TargetCase{"TextAfterBracket", "[::1]514", nullptr, 0}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

TEST(ResolveEndpointsTest, FamilyFollowsTheTargetAndLocalhostIsIpv4) {
    const auto v6 = ResolveEndpoints("::1", 514, SOCK_DGRAM);
    ASSERT_FALSE(v6.empty());
    EXPECT_EQ(v6.front().family(), AF_INET6);
    // IPv6 text puts the address in brackets before the port.
    EXPECT_EQ(v6.front().Text(), "[::1]:514");
    const auto local = ResolveEndpoints("LocalHost", 1468, SOCK_STREAM);
    // "LocalHost" in any case gives exactly one endpoint, the IPv4 loopback, and no IPv6 one.
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local.front().Text(), "127.0.0.1:1468");
    // A listener's host names its own addresses through the same rule.
    EXPECT_EQ(ResolveEndpoints("LOCALHOST", 0, SOCK_STREAM, ResolveFor::kListen).front().Text(),
              "127.0.0.1:0");
}

TEST(ResolveEndpointsTest, AnUnknownHostIsNamedInTheResolversWords) {
    try {
        ResolveEndpoints("no-such-host.invalid", 514, SOCK_DGRAM);
        FAIL() << "resolved a name under .invalid";
    } catch (const ResolveError& e) {
        // The code is in the resolver's own category, and the message is the host followed by the
        // resolver's text.
        EXPECT_EQ(e.code().category(), ResolverCategory());
        EXPECT_EQ(std::string(e.what()), "no-such-host.invalid: Name or service not known");
    }
}

TEST(ResolveEndpointsTest, ASystemErrorOfTheResolverReadsAsItsErrno) {
    // EAI_SYSTEM carries its real cause in errno, so the result compares equal to that errno's
    // condition; other EAI values stay in the resolver category.
    EXPECT_EQ(ResolverError(EAI_SYSTEM, EMFILE), std::errc::too_many_files_open);
    EXPECT_EQ(ResolverError(EAI_NONAME, 0).category(), ResolverCategory());
}

TEST(EndpointTest, AddressesReadAsTextWithoutALookup) {
    // A RELP peer is known by its address alone; nothing may resolve it.
    const Endpoint v4 = ResolveEndpoints("127.0.0.1", 514, SOCK_STREAM).front();
    const Endpoint v6 = ResolveEndpoints("::1", 6514, SOCK_STREAM).front();
    EXPECT_EQ(v4.HostText(), "127.0.0.1");
    EXPECT_EQ(v6.HostText(), "::1");
    EXPECT_EQ(v6.Port(), 6514);
    // SameAs compares address and port only: the socket types differ here, yet the endpoints
    // match.
    EXPECT_TRUE(v4.SameAs(ResolveEndpoints("127.0.0.1", 514, SOCK_DGRAM).front()));
    EXPECT_FALSE(v4.SameAs(ResolveEndpoints("127.0.0.1", 515, SOCK_STREAM).front()));
    EXPECT_FALSE(v4.SameAs(v6));
    EXPECT_EQ(NumericEndpoint("::1", 6514)->Text(), "[::1]:6514");
    EXPECT_TRUE(NumericEndpoint("127.0.0.1", 514)->SameAs(v4));
    // NumericEndpoint returns an empty result for a name instead of resolving it.
    EXPECT_FALSE(NumericEndpoint("localhost", 514));
    // HostPortText brackets an IPv6 address and leaves a name as written.
    EXPECT_EQ(HostPortText("::1", 514), "[::1]:514");
    EXPECT_EQ(HostPortText("logs.example", 514), "logs.example:514");
}

}  // namespace
}  // namespace lumbrelle
