/*
 * Tests a Windows-Sockets-style layer over POSIX sockets: error codes and texts, the mapping of
 * errno values and resolver errors onto those codes, dotted-quad detection, host lookup with its
 * LOCALHOST and dotted-quad shortcuts, the choice of local address and its fallbacks, the
 * reference-counted stack, socket creation, and exception texts. Lookups go either to the real
 * resolver or to a FakeNameServices installed by ScopedNameServicesOverride for one scope, which
 * lets tests count resolver calls and force failures. TIdStack exists only while some TIdComponent
 * lives, so tests that read its lists keep a CountedComponent alive. Several tests require that no
 * stack be up when they start.
 */
#include "net/stack.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "net/name_services.h"
#include "net/socket_errors.h"
#include "support/name_services_fake.h"
#include "syslog/message.h"

namespace lumbrelle {
namespace {

// Each TIdComponent holds a usage count on the shared stack for its lifetime; this empty subclass
// exists only to hold that count.
class CountedComponent : public TIdComponent {};

// A case name, a Windows Sockets code, and the exact text SocketErrorText must give for it.
struct ErrorTextRow {
    const char* name;
    int code;
    const char* expected;
};

// Makes gtest print a row by its name.
std::ostream& operator<<(std::ostream& os, const ErrorTextRow& row) {
    return os << row.name;
}

class SocketErrorTexts : public ::testing::TestWithParam<ErrorTextRow> {};

// The text is "Socket Error # <code>", a real CR LF, then the code's description; an unlisted code
// leaves nothing after the CR LF.
TEST_P(SocketErrorTexts, CodeThenRealCrLfThenText) {
    EXPECT_EQ(SocketErrorText(GetParam().code), GetParam().expected);
}

// Descriptions are compared byte for byte, including the trailing blank on 10035 and the missing
// period on 10066, so a change to any description text fails here.
INSTANTIATE_TEST_SUITE_P(
    Codes, SocketErrorTexts,
    ::testing::Values(
        ErrorTextRow{"Refused", 10061, "Socket Error # 10061\r\nConnection refused."},
        ErrorTextRow{"WouldBlockKeepsTrailingBlank", 10035,
                     "Socket Error # 10035\r\nOperation would block. "},
        ErrorTextRow{"NotEmptyHasNoPeriod", 10066, "Socket Error # 10066\r\nDirectory not empty"},
        ErrorTextRow{"HostNotFound", 11001, "Socket Error # 11001\r\nHost not found."},
        ErrorTextRow{"Reset", 10054, "Socket Error # 10054\r\nConnection reset by peer."},
        ErrorTextRow{"UnlistedEndsWithCrLf", 10093, "Socket Error # 10093\r\n"},
        ErrorTextRow{"ResolverTryAgainIsUnlisted", 11002, "Socket Error # 11002\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An errno value and the code WsaCodeFromErrno must return for it.
struct ErrnoRow {
    const char* name;
    int err;
    int code;
};

std::ostream& operator<<(std::ostream& os, const ErrnoRow& row) {
    return os << row.name;
}

class ErrnoMapping : public ::testing::TestWithParam<ErrnoRow> {};

TEST_P(ErrnoMapping, MapsToTheWindowsSocketsCodeOfTheSameMeaning) {
    EXPECT_EQ(WsaCodeFromErrno(GetParam().err), GetParam().code);
}

// Some errnos with no exact counterpart are aliased to a close code: EPIPE reads as a reset
// (10054), EPERM as access denied (10013), ENFILE as too many files (10024), and ENOMEM as no
// buffers (10055). An errno with neither a row nor an alias, here EDOM, comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Errnos, ErrnoMapping,
    ::testing::Values(
        ErrnoRow{"EINTR", EINTR, 10004}, ErrnoRow{"EBADF", EBADF, 10009},
        ErrnoRow{"EAGAIN", EAGAIN, 10035}, ErrnoRow{"EINPROGRESS", EINPROGRESS, 10036},
        ErrnoRow{"ENOTSOCK", ENOTSOCK, 10038}, ErrnoRow{"EMSGSIZE", EMSGSIZE, 10040},
        ErrnoRow{"EADDRINUSE", EADDRINUSE, 10048}, ErrnoRow{"ECONNABORTED", ECONNABORTED, 10053},
        ErrnoRow{"ECONNRESET", ECONNRESET, 10054}, ErrnoRow{"EPIPEIsAReset", EPIPE, 10054},
        ErrnoRow{"ESHUTDOWN", ESHUTDOWN, 10058}, ErrnoRow{"ETIMEDOUT", ETIMEDOUT, 10060},
        ErrnoRow{"ECONNREFUSED", ECONNREFUSED, 10061},
        ErrnoRow{"EHOSTUNREACH", EHOSTUNREACH, 10065}, ErrnoRow{"ENOTEMPTY", ENOTEMPTY, 10066},
        ErrnoRow{"EPERMIsAccessDenied", EPERM, 10013},
        ErrnoRow{"ENFILEIsTooManyFiles", ENFILE, 10024},
        ErrnoRow{"ENOMEMIsNoBuffers", ENOMEM, 10055},
        ErrnoRow{"UnmatchedPassesThrough", EDOM, EDOM}),
    [](const auto& info) { return std::string(info.param.name); });

// One row per code and per errno, so a lookup in either direction has one
// answer; an alias never shadows an errno that has a row of its own.
TEST(SocketErrorTable, EveryCodeAndErrnoHasOneRow) {
    // For each row, checks that the text is non-empty, that codes rise strictly, that no later row
    // repeats its errno, and that the errno maps back to this row's code. Rows with err 0 have no
    // errno and skip the errno checks.
    for (std::size_t i = 0; i < kSocketErrors.size(); ++i) {
        EXPECT_FALSE(kSocketErrors[i].text.empty()) << kSocketErrors[i].code;
        if (i > 0) {
            EXPECT_LT(kSocketErrors[i - 1].code, kSocketErrors[i].code) << "in code order";
        }
        for (std::size_t j = i + 1; j < kSocketErrors.size(); ++j) {
            if (kSocketErrors[i].err != 0) {
                EXPECT_NE(kSocketErrors[i].err, kSocketErrors[j].err);
            }
        }
        if (kSocketErrors[i].err != 0) {
            EXPECT_EQ(WsaCodeFromErrno(kSocketErrors[i].err), kSocketErrors[i].code);
        }
    }
    // An alias may not use an errno that already has its own row, and its code must have a
    // description in the table.
    for (const ErrnoAlias& alias : kErrnoAliases) {
        for (const SocketErrorRow& row : kSocketErrors) EXPECT_NE(alias.err, row.err);
        EXPECT_FALSE(SocketErrorDescription(alias.code).empty()) << "an alias names a listed code";
    }
}

// Resolver failures take the codes 11001 to 11004: not found, try again, failure, no data.
TEST(ResolverErrorMapping, NotFoundTryAgainFailNoData) {
    EXPECT_EQ(WsaCodeFromResolverError(EAI_NONAME), 11001);
    EXPECT_EQ(WsaCodeFromResolverError(EAI_AGAIN), 11002);
    EXPECT_EQ(WsaCodeFromResolverError(EAI_FAIL), 11003);
    EXPECT_EQ(WsaCodeFromResolverError(EAI_NODATA), 11004);
}

// A text and whether IsDottedQuad must accept it.
struct DottedRow {
    const char* name;
    const char* text;
    bool dotted;
};

std::ostream& operator<<(std::ostream& os, const DottedRow& row) {
    return os << row.name;
}

class DottedQuad : public ::testing::TestWithParam<DottedRow> {};

TEST_P(DottedQuad, FourDecimalPartsUpTo255) {
    EXPECT_EQ(IsDottedQuad(GetParam().text), GetParam().dotted) << '"' << GetParam().text << '"';
}

// Accepted: exactly four decimal parts, each from 0 to 255, with leading zeros allowed. Refused:
// the wrong number of parts, an empty part, a trailing dot, letters, a sign, a leading blank, or a
// part too long to fit, such as a 20-digit one.
INSTANTIATE_TEST_SUITE_P(
    Texts, DottedQuad,
    ::testing::Values(
        DottedRow{"Loopback", "127.0.0.1", true}, DottedRow{"AllZero", "0.0.0.0", true},
        DottedRow{"Broadcast", "255.255.255.255", true},
        DottedRow{"LeadingZeros", "010.001.000.001", true},
        DottedRow{"ThreeParts", "127.0.1", false}, DottedRow{"Above255", "256.0.0.1", false},
        DottedRow{"FifthPart", "1.2.3.4.5", false}, DottedRow{"TrailingDot", "1.2.3.4.", false},
        DottedRow{"EmptyPart", "1..2.3", false}, DottedRow{"Empty", "", false},
        DottedRow{"Letters", "a.b.c.d", false}, DottedRow{"Name", "localhost", false},
        DottedRow{"Sign", "1.2.3.-4", false}, DottedRow{"LeadingBlank", " 1.2.3.4", false},
        DottedRow{"HugePart", "1.2.3.99999999999999999999", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Host text and the address LookupHost must return for it.
struct LookupRow {
    const char* name;
    const char* host;
    const char* address;  // null: the resolver refuses it
};

std::ostream& operator<<(std::ostream& os, const LookupRow& row) {
    return os << row.name;
}

class LookupHostTable : public ::testing::TestWithParam<LookupRow> {};

// Runs against the real resolver, so a name under .invalid is expected never to resolve.
TEST_P(LookupHostTable, ResolvesOrRaisesTheResolverError) {
    const LookupRow& row = GetParam();
    if (row.address != nullptr) {
        EXPECT_EQ(LookupHost(row.host), row.address);
        return;
    }
    try {
        LookupHost(row.host);
        FAIL() << "resolved " << row.host;
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.code(), 11001);
        EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
        EXPECT_EQ(TIdStack::LastError(), 11001);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LookupHostTable,
    ::testing::Values(LookupRow{"LocalhostUpper", "LOCALHOST", "127.0.0.1"},
                      LookupRow{"LocalhostLower", "localhost", "127.0.0.1"},
                      LookupRow{"LocalhostMixed", "LocalHost", "127.0.0.1"},
                      LookupRow{"DottedUnchanged", "127.0.0.1", "127.0.0.1"},
                      // Returned as written, not normalised: no resolver was asked.
                      LookupRow{"LeadingZerosUnchanged", "127.000.000.001", "127.000.000.001"},
                      // Not a dotted quad, so the resolver gets it; it reads the short form.
                      LookupRow{"ThreePartsGoToTheResolver", "127.0.1", "127.0.0.1"},
                      LookupRow{"Above255GoesToTheResolver", "256.0.0.1", nullptr},
                      LookupRow{"FivePartsGoToTheResolver", "1.2.3.4.5", nullptr},
                      LookupRow{"EmptyGoesToTheResolver", "", nullptr},
                      LookupRow{"UnknownName", "no-such-host.invalid", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// LOCALHOST and dotted quads are answered without a lookup: under a
// resolver that fails every call they still resolve, and it is never asked.
class NoLookupTable : public ::testing::TestWithParam<LookupRow> {};

// The fake fails every lookup with EAI_FAIL, and the override routes LookupHost through it until
// seam leaves scope, so any call to the resolver would fail the lookup and also raise Lookups()
// above 0.
TEST_P(NoLookupTable, AnsweredWithoutAskingTheResolver) {
    test::FakeNameServices resolver;
    resolver.failWith = EAI_FAIL;
    ScopedNameServicesOverride seam(resolver);
    EXPECT_EQ(LookupHost(GetParam().host), GetParam().address);
    EXPECT_EQ(resolver.Lookups(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, NoLookupTable,
                         ::testing::Values(LookupRow{"LocalhostUpper", "LOCALHOST", "127.0.0.1"},
                                           LookupRow{"LocalhostLower", "localhost", "127.0.0.1"},
                                           LookupRow{"LocalhostMixed", "LocalHost", "127.0.0.1"},
                                           LookupRow{"Dotted", "127.0.0.1", "127.0.0.1"},
                                           LookupRow{"LeadingZeros", "010.0.0.1", "010.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resolver failure code, the errno set with it, and the code that must be raised.
struct ResolverFailureRow {
    const char* name;
    int eai;
    int err;
    int code;
};

std::ostream& operator<<(std::ostream& os, const ResolverFailureRow& row) {
    return os << row.name;
}

class ResolverFailures : public ::testing::TestWithParam<ResolverFailureRow> {};

// The name must be asked exactly once, with no retry, and the failure must be raised instead of an
// empty answer being taken as an address.
TEST_P(ResolverFailures, NameIsAskedOnceAndTheFailureRaised) {
    test::FakeNameServices resolver;
    resolver.failWith = GetParam().eai;
    resolver.failErrno = GetParam().err;
    ScopedNameServicesOverride seam(resolver);
    try {
        LookupHost("syslog.example");
        FAIL() << "an empty answer was read as an address";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.code(), GetParam().code);
    }
    EXPECT_EQ(resolver.Lookups(), 1);
}

// EAI_SYSTEM takes its code from errno, so ENOMEM gives 10055; with errno 0 there is nothing to
// map, and the failure reads as not found.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResolverFailures,
    ::testing::Values(ResolverFailureRow{"NotFound", EAI_NONAME, 0, 11001},
                      ResolverFailureRow{"SystemErrorWithErrno", EAI_SYSTEM, ENOMEM, 10055},
                      // No errno to report and no answer: the name was not found.
                      ResolverFailureRow{"SystemErrorWithoutErrno", EAI_SYSTEM, 0, 11001}),
    [](const auto& info) { return std::string(info.param.name); });

// Works out the expected address independently: the first IPv4 answer for the own host name,
// formatted by AddressToText.
TEST(LocalAddress, IsTheFirstIPv4AddressOfTheOwnHostName) {
    char name[256] = {};
    // One byte is held back so the name stays NUL-terminated even if gethostname truncates it.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &answer) != 0)
        GTEST_SKIP() << "own name does not resolve";
    const auto* sin = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
    std::array<std::uint8_t, 4> bytes;
    // Copies the four address bytes in network order, which is the order they are written in
    // dotted text.
    std::memcpy(bytes.data(), &sin->sin_addr, 4);
    freeaddrinfo(answer);

    // The list belongs to the stack, so keep one alive to read it.
    CountedComponent keepStack;
    const std::string address = LocalAddress();
    EXPECT_EQ(address, AddressToText(bytes));
    ASSERT_FALSE(TIdStack::LocalAddresses().empty());
    EXPECT_EQ(TIdStack::LocalAddresses().front(), address);
}

// Builds a fake interface entry from a name, an up flag, a loopback flag and IPv4 bytes.
InterfaceAddress Interface(const char* name, bool up, bool loopback,
                           std::array<std::uint8_t, 4> address) {
    return {name, up, loopback, address};
}

struct FallbackRow {
    const char* name;
    const char* hostName;  // "" : the name cannot be read
    // Interfaces in the order the fake reports them; the fallback picks by that order.
    std::vector<InterfaceAddress> interfaces;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const FallbackRow& row) {
    return os << row.name;
}

class OwnNameUnresolvable : public ::testing::TestWithParam<FallbackRow> {};

// The own name fails with EAI_NONAME, so LocalAddress must fall back to the interfaces, and the
// stack's list then holds only the chosen address.
TEST_P(OwnNameUnresolvable, FallsBackToAnInterfaceAddressWithoutFailing) {
    test::FakeNameServices services;
    services.failWith = EAI_NONAME;
    services.hostName = GetParam().hostName;
    services.interfaces = GetParam().interfaces;
    ScopedNameServicesOverride seam(services);
    CountedComponent keepStack;
    EXPECT_EQ(LocalAddress(), GetParam().expected);
    EXPECT_EQ(TIdStack::LocalAddresses(), std::vector<std::string>{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(
    Machines, OwnNameUnresolvable,
    ::testing::Values(FallbackRow{"NonLoopbackBeforeLoopback",
                                  "box-7f3a",
                                  {Interface("lo", true, true, {127, 0, 0, 1}),
                                   Interface("eth0", true, false, {192, 0, 2, 44}),
                                   Interface("eth1", true, false, {198, 51, 100, 9})},
                                  "192.0.2.44"},
                      FallbackRow{"DownInterfaceSkipped",
                                  "box-7f3a",
                                  {Interface("eth0", false, false, {192, 0, 2, 44}),
                                   Interface("lo", true, true, {127, 0, 0, 1})},
                                  "127.0.0.1"},
                      FallbackRow{"NoInterfaceAtAll", "box-7f3a", {}, "127.0.0.1"},
                      FallbackRow{"NameCannotBeRead",
                                  "",
                                  {Interface("eth0", true, false, {192, 0, 2, 44})},
                                  "192.0.2.44"}),
    [](const auto& info) { return std::string(info.param.name); });

// The syslog layer knows nothing of the stack; linking the network layer
// makes the stack's lookup the source of every message's host field.
TEST(MessageHostField, IsTheStacksLocalAddress) {
    // Building a message fills its host field from LocalAddress, which must be a dotted quad.
    TIdSysLogMessage message;
    EXPECT_EQ(message.Hostname(), LocalAddress());
    EXPECT_TRUE(IsDottedQuad(message.Hostname()));
}

TEST(MessageHostField, BringsTheStackUpOnlyForTheLookup) {
    // Requires that no stack be alive at the start. A message creates the stack only for the
    // lookup and leaves none behind: the creation count rises by one and the usage count ends at
    // 0.
    ASSERT_FALSE(TIdStack::Exists());
    const int created = TIdStack::CreationCount();
    TIdSysLogMessage message;
    EXPECT_FALSE(TIdStack::Exists());
    EXPECT_EQ(TIdStack::CreationCount(), created + 1);
    EXPECT_EQ(TIdStack::UsageCount(), 0);
}

TEST(AddressConversion, PartsAreDecimalInTheOrderWritten) {
    // Each part is read as decimal, so "010" is 10, not octal 8, and the text form drops the
    // leading zeros.
    const auto bytes = AddressToBytes("010.001.002.255");
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{10, 1, 2, 255}));
    EXPECT_EQ(AddressToText(bytes), "10.1.2.255");
    EXPECT_EQ(AddressToText({0, 0, 0, 0}), "0.0.0.0");
}

// The first live component creates the stack and the last one destroys it. Two nested components
// share one stack (usage 2, one creation), and a later component creates it again (creation count
// +2). StartupCount stays 1 although the stack was created twice, so start-up runs only once.
TEST(StackLifetime, FirstComponentCreatesLastDestroysStartupOnce) {
    ASSERT_EQ(TIdStack::UsageCount(), 0);
    const int created = TIdStack::CreationCount();
    {
        CountedComponent a;
        EXPECT_TRUE(TIdStack::Exists());
        {
            CountedComponent b;
            EXPECT_EQ(TIdStack::UsageCount(), 2);
        }
        EXPECT_TRUE(TIdStack::Exists());
        EXPECT_EQ(TIdStack::CreationCount(), created + 1);
    }
    EXPECT_FALSE(TIdStack::Exists());
    {
        CountedComponent again;
        EXPECT_TRUE(TIdStack::Exists());
        EXPECT_EQ(TIdStack::CreationCount(), created + 2);
    }
    EXPECT_EQ(TIdStack::StartupCount(), 1);
}

// Four threads each create and destroy 2000 components. The usage count must end at exactly 0,
// with no stack left and still a single start-up, so no increment or decrement may be lost.
TEST(StackLifetime, CountStaysExactUnderConcurrentComponents) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) CountedComponent c;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(TIdStack::UsageCount(), 0);
    EXPECT_FALSE(TIdStack::Exists());
    EXPECT_EQ(TIdStack::StartupCount(), 1);
}

TEST(CheckSocketResult, SuccessListedAndRaisedCodes) {
    // A non-negative result is success, and the call returns false.
    EXPECT_FALSE(CheckSocketResult(0));
    EXPECT_FALSE(CheckSocketResult(5));

    errno = ECONNREFUSED;
    // For -1 the errno is mapped (ECONNREFUSED gives 10061). A code in the given list makes the
    // call return true and is recorded in LastError instead of being raised.
    EXPECT_TRUE(CheckSocketResult(-1, {10009, 10061}));
    EXPECT_EQ(TIdStack::LastError(), 10061);

    // EPIPE maps to 10054, which is not in the list, so it is raised as EIdSocketError; LastError
    // is set in both cases.
    errno = EPIPE;
    try {
        CheckSocketResult(-1, {10009});
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.code(), 10054);
        EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
    EXPECT_EQ(TIdStack::LastError(), 10054);
}

TEST(CreateSocket, DatagramAndStreamSocketsOrCannotAllocate) {
    // SO_TYPE must read back equal to each constant, so the constants must hold the platform's
    // socket type values.
    for (const int type : {kSocketTypeDatagram, kSocketTypeStream}) {
        const UniqueFd fd(CreateSocket(type));
        ASSERT_TRUE(fd.valid());
        int actual = 0;
        socklen_t len = sizeof actual;
        ASSERT_EQ(getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &actual, &len), 0);
        EXPECT_EQ(actual, type);
    }
    try {
        // An unknown socket type raises EIdInvalidSocket with a fixed text.
        CreateSocket(99);
        FAIL() << "no exception";
    } catch (const EIdInvalidSocket& e) {
        EXPECT_STREQ(e.what(), "Cannot allocate socket.");
    }
}

TEST(Exceptions, HierarchyAndFixedTexts) {
    // Each exception's fixed text is compared exactly.
    EXPECT_STREQ(EIdCouldNotBindSocket().what(),
                 "Could not bind socket. Address and port are already in use.");
    EXPECT_STREQ(EIdPackageSizeTooBig().what(), "Package Size Too Big.");
    EXPECT_STREQ(EIdNotAllBytesSent().what(), "Not all bytes sent.");
    EXPECT_STREQ(EIdConnectTimeout().what(), "Connect timed out.");
    EXPECT_STREQ(EIdAlreadyConnected().what(), "Already connected.");
    EXPECT_STREQ(EIdNotConnected().what(), "Not Connected");
    EXPECT_STREQ(EIdConnClosedGracefully().what(), "Connection Closed Gracefully.");
    EXPECT_STREQ(EIdStackInitializationFailed().what(), "Winsock Initialization Error.");
    EXPECT_STREQ(EIdWS2StubError(0, "", "Error on loading Winsock2 library (WS2_32.DLL)").what(),
                 "Error on loading Winsock2 library (WS2_32.DLL)");
    // With code 0 and an empty detail only the title shows; with a code and a detail, the detail
    // follows the title after ": ".
    EXPECT_STREQ(EIdWS2StubError(10093, "boom", "T").what(), "T: boom");
    EXPECT_STREQ(EIdSocketError(10061).what(), "Socket Error # 10061\r\nConnection refused.");

    // These compile-time checks of the class tree keep catch clauses written against base classes
    // catching these exceptions.
    static_assert(std::is_base_of_v<std::runtime_error, EIdException>);
    static_assert(std::is_base_of_v<EIdSocketHandleError, EIdCouldNotBindSocket>);
    static_assert(std::is_base_of_v<EIdSocketHandleError, EIdPackageSizeTooBig>);
    static_assert(std::is_base_of_v<EIdSocketHandleError, EIdNotAllBytesSent>);
    static_assert(std::is_base_of_v<EIdStackError, EIdStackInitializationFailed>);
    static_assert(std::is_base_of_v<EIdTCPConnectionError, EIdNotConnected>);
    static_assert(std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>);
    static_assert(std::is_base_of_v<EIdException, EIdConnectTimeout>);
    static_assert(std::is_base_of_v<EIdException, EIdConnectException>);
    static_assert(std::is_base_of_v<EIdException, EIdAlreadyConnected>);
    static_assert(std::is_base_of_v<EIdException, EIdSocketError>);
}

}  // namespace
}  // namespace lumbrelle
