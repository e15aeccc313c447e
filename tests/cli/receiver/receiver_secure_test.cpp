// lumbrelle-listen's TLS and RELP ports: what arrives is accounted like any
// other transport, a peer speaking the wrong protocol is named in the
// problems, a required client certificate is enforced, and the sender
// program delivers to the listener over both.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../sender/run_program.h"
#include "cli/receiver/receiver.h"
#include "common/exceptions.h"
#include "delivery/mark.h"
#include "net/tls/tls_client.h"
#include "relp/relp_client.h"
#include "support/loopback_sinks.h"
#include "support/test_certificates.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;

// Run identifier put into every mark these tests send themselves. The ledger keys its report by
// run, so these messages form one entry.
constexpr std::uint32_t kRun = 0x5ecc0de5;

// A syslog-style line with a fixed header, followed by a mark that carries the run, the sequence
// number and the current time in microseconds since the epoch.
std::string Marked(std::uint64_t seq) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return "<13>Dec 12 10:00:00 host app: secure " + FormatMark({kRun, seq, now});
}

// Octet-counted framing: the byte length, a space, then the message. For example, "hello" becomes
// "5 hello".
std::string Octet(const std::string& message) {
    return std::to_string(message.size()) + " " + message;
}

// The receiver's loop on a thread of its own until the object goes.
class Listening {
public:
    // The receiver writes to stdout and is stopped through an eventfd. The thread starts in the
    // body, after all three members are built.
    explicit Listening(const ReceiverOptions& options)
        : receiver_(std::make_unique<Receiver>(options, stdout)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { receiver_->Run(stop_.get()); });
    }
    // Stopping here also joins the thread when an assertion leaves the test early. Destroying a
    // joinable std::thread would terminate the process.
    ~Listening() { Stop(); }
    // Stops and joins; the figures are exact afterwards.
    Receiver& Stop() {
        // Once the thread is joined it is no longer joinable, so a second Stop only returns the
        // receiver.
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            // Adding 1 to the eventfd makes it readable, which the loop takes as the signal to
            // stop.
            [[maybe_unused]] const ssize_t w = ::write(stop_.get(), &one, sizeof one);
            thread_.join();
        }
        return *receiver_;
    }
    // Gives the receiver while its loop still runs, which is how tests read the ports it bound.
    Receiver& operator*() { return *receiver_; }
    bool WaitFor(std::uint64_t count) { return WaitFor(&ReceiverStats::received, count); }
    // A refused session reaches the loop only after the peer has gone, so a
    // test that stops at once can miss it: wait for the counter instead.
    bool WaitFor(std::uint64_t ReceiverStats::*counter, std::uint64_t count) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            // The loop thread updates the counter concurrently, hence the atomic load. The member
            // pointer picks which counter to watch. Polls every 2 ms and gives up after 10 s.
            if (__atomic_load_n(&(receiver_->Stats().*counter), __ATOMIC_RELAXED) >= count)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

private:
    std::unique_ptr<Receiver> receiver_;
    UniqueFd stop_;
    std::thread thread_;
};

// The test certificates are made once for the whole suite and released after its last test.
class ReceiverSecureTest : public testing::Test {
protected:
    static void SetUpTestSuite() { certs = std::make_unique<test::TestCertificates>(); }
    static void TearDownTestSuite() { certs.reset(); }

    // Port 0 lets the system choose both the TLS and the plain TCP port. Setting caFile makes the
    // listener demand a client certificate from that authority.
    static ReceiverOptions TlsOptions(bool requireClient = false) {
        ReceiverOptions o;
        o.tlsPort = 0;
        o.tcpPort = 0;
        o.certFile = certs->Server().cert;
        o.keyFile = certs->Server().key;
        if (requireClient) o.caFile = certs->CaFile();
        return o;
    }
    // The client always trusts the test authority and presents the client certificate only when
    // asked.
    static TlsClientOptions Client(bool withCert) {
        TlsClientOptions o;
        o.caFile = certs->CaFile();
        if (withCert) {
            o.certFile = certs->Client().cert;
            o.keyFile = certs->Client().key;
        }
        return o;
    }
    static std::unique_ptr<test::TestCertificates> certs;
};
std::unique_ptr<test::TestCertificates> ReceiverSecureTest::certs;

// A thousand octet-counted messages go on one connection and two newline-ended ones on a second.
// All 1002 must count as TLS, none as TCP, with no TLS failures and a single run with nothing
// missing.
TEST_F(ReceiverSecureTest, TlsMessagesAreSplitAndAccountedWhateverTheFraming) {
    Listening listening(TlsOptions());
    const int port = (*listening).TlsAddress()->Port();
    std::string batch;
    for (std::uint64_t seq = 1; seq <= 1000; ++seq) batch += Octet(Marked(seq));
    auto octet = TlsClient::Connect("127.0.0.1", port, Client(false), 5000);
    octet->Write(batch);
    octet->Close(2000);
    auto lf = TlsClient::Connect("localhost", port, Client(false), 5000);
    lf->Write(Marked(1001) + "\n" + Marked(1002) + "\n");
    lf->Close(2000);
    // Messages arrive asynchronously, so the count is awaited before Stop makes the figures exact.
    ASSERT_TRUE(listening.WaitFor(1002));
    Receiver& r = listening.Stop();
    EXPECT_EQ(r.Stats().tls, 1002u);
    EXPECT_EQ(r.Stats().tcp, 0u);
    EXPECT_EQ(r.Stats().tlsFailures, 0u);
    const auto runs = r.Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].received, 1002u);
    EXPECT_EQ(runs[0].missingCount, 0u);
}

TEST_F(ReceiverSecureTest, WrongProtocolOnEitherPortIsNamedAndTakesNoMessage) {
    Listening listening(TlsOptions());
    const int tlsPort = (*listening).TlsAddress()->Port();
    const int tcpPort = (*listening).TcpAddress()->Port();
    // A plain sender on the TLS port.
    {
        const std::string line = Marked(1) + "\n";
        // A plain TCP socket sends a syslog line to the TLS port. The socket closes at the end of
        // this block, which is when the listener sees the peer gone.
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(tlsPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
    }
    // A TLS sender on the plain port: the listener hangs up on its hello.
    EXPECT_THROW(TlsClient::Connect("127.0.0.1", tcpPort, Client(false), 2000), EIdException);
    // The listener names the TLS client before it hangs up, so the client's
    // failure above already implies that problem; the plain one needs a wait.
    ASSERT_TRUE(listening.WaitFor(&ReceiverStats::tlsFailures, 1));
    // Neither wrong-protocol session may yield a message. Both must appear among the problems
    // under their own wording.
    Receiver& r = listening.Stop();
    EXPECT_EQ(r.Stats().received, 0u);
    std::string problems;
    for (const auto& p : r.Problems()) problems += p + "\n";
    EXPECT_NE(problems.find("plain text, not TLS"), std::string::npos) << problems;
    EXPECT_NE(problems.find("a TLS client on the plain TCP port"), std::string::npos) << problems;
}

// With a required client certificate, a client that shows one delivers a message and a client
// without one fails.
TEST_F(ReceiverSecureTest, RequiredClientCertificateIsEnforced) {
    Listening listening(TlsOptions(true));
    const int port = (*listening).TlsAddress()->Port();
    auto with = TlsClient::Connect("localhost", port, Client(true), 5000);
    with->Write(Octet(Marked(1)));
    with->Close(2000);
    // The block catches the failure whether it surfaces at Connect, Write or Close.
    EXPECT_THROW(
        {
            auto without = TlsClient::Connect("localhost", port, Client(false), 5000);
            without->Write(Octet(Marked(2)));
            without->Close(2000);
        },
        TlsError);
    // Both counters are awaited before stopping, so the exact checks below cannot race the loop.
    ASSERT_TRUE(listening.WaitFor(1));
    ASSERT_TRUE(listening.WaitFor(&ReceiverStats::tlsFailures, 1));
    Receiver& r = listening.Stop();
    EXPECT_EQ(r.Stats().tls, 1u);
    EXPECT_EQ(r.Stats().tlsFailures, 1u);
}

// A concrete free port is chosen so the client can be pointed straight at options.relpPort.
TEST_F(ReceiverSecureTest, RelpMessagesAreAccountedLikeAnyOtherTransport) {
    ReceiverOptions options;
    options.relpPort = test::FreeLoopbackPort(SOCK_STREAM);
    Listening listening(options);
    RelpClient client("127.0.0.1", *options.relpPort, RelpClientOptions{});
    for (std::uint64_t seq = 1; seq <= 3000; ++seq) client.Send(Marked(seq));
    client.Close();
    // There is no WaitFor before Stop here; every one of the 3000 messages must already be
    // acknowledged.
    ASSERT_EQ(client.Acknowledged(), 3000u);
    Receiver& r = listening.Stop();
    EXPECT_EQ(r.Stats().relp, 3000u);
    const auto runs = r.Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].missingCount, 0u);
}

// The sender program sends 2000 marked messages over TLS and then over RELP. The test expects each
// run of the program to form its own run entry in the ledger.
TEST_F(ReceiverSecureTest, SenderProgramDeliversToTheListenerOverTlsAndRelp) {
    ReceiverOptions options = TlsOptions();
    options.relpPort = test::FreeLoopbackPort(SOCK_STREAM);
    Listening listening(options);
    const int tlsPort = (*listening).TlsAddress()->Port();
    const std::vector<std::vector<std::string>> runs = {
        {"--tls", "--ca", certs->CaFile(), "localhost:" + std::to_string(tlsPort)},
        {"--relp", "127.0.0.1:" + std::to_string(*options.relpPort)},
    };
    for (const auto& transport : runs) {
        test::ProgramRun run;
        run.args = transport;
        for (const char* a : {"-n", "2000", "--rate", "20000", "--mark", "-q", "--json"})
            run.args.insert(run.args.end() - 1, a);
        const auto sent = test::RunProgram(LUMBRELLE_SEND_PROGRAM, run);
        ASSERT_EQ(sent.exitCode, 0) << transport[0] << ": " << sent.err;
        // With --json the sender prints a JSON summary whose "sent" field is read here.
        EXPECT_EQ(nlohmann::json::parse(sent.out)["sent"], 2000) << transport[0];
    }
    // 4000 is the two runs of 2000 each.
    ASSERT_TRUE(listening.WaitFor(4000));
    Receiver& r = listening.Stop();
    EXPECT_EQ(r.Stats().tls, 2000u);
    EXPECT_EQ(r.Stats().relp, 2000u);
    const auto report = r.Ledger().Report();
    ASSERT_EQ(report.size(), 2u);
    for (const auto& one : report) {
        EXPECT_EQ(one.received, 2000u);
        EXPECT_EQ(one.missingCount, 0u);
        EXPECT_EQ(one.duplicated, 0u);
    }
}

// RELP over TLS, sender program to listener. With --ca the listener wants a
// client certificate from that authority; without it any client is served.
TEST_F(ReceiverSecureTest, RelpOverTlsDeliversToTheListenerAndRefusesWhatItShould) {
    // One sender configuration against a RELP-over-TLS listener. A refused case names what must
    // appear on each side.
    struct Case {
        const char* name;
        bool requireClient;
        std::vector<std::string> sender;  // certificate options of lumbrelle-send
        bool delivered;
        const char* cause;    // in the sender's error when refused
        const char* problem;  // in the listener's problems when refused
        // The listener's TLS library reports a refusal as a few problems in
        // turn; the one named above is this many in.
        std::uint64_t problemsUpToIt;
    };
    // Delivered cases carry 0 for the problem count, so their failure wait is never reached.
    const std::vector<Case> cases = {
        {"trusted", false, {"--ca", certs->CaFile()}, true, "", "", 0},
        {"client certificate shown",
         true,
         {"--ca", certs->CaFile(), "--cert", certs->Client().cert, "--key", certs->Client().key},
         true,
         "",
         "",
         0},
        {"sender trusts another authority",
         false,
         {"--ca", certs->OtherCaFile()},
         false,
         "certificate did not pass validation",
         "relp-tls ",
         1},
        {"client certificate missing",
         true,
         {"--ca", certs->CaFile()},
         false,
         "cannot open a RELP session",
         "peer did not return a certificate",
         2},
        {"client certificate from another authority",
         true,
         {"--ca", certs->CaFile(), "--cert", certs->OtherCaClient().cert, "--key",
          certs->OtherCaClient().key},
         false,
         "cannot open a RELP session",
         "unable to get local issuer certificate",
         1},
    };
    // Each case gets a fresh listener on its own port, so one case's problems cannot appear in the
    // next.
    for (const Case& c : cases) {
        ReceiverOptions options;
        options.relpTlsPort = test::FreeLoopbackPort(SOCK_STREAM);
        options.certFile = certs->Server().cert;
        options.keyFile = certs->Server().key;
        if (c.requireClient) options.caFile = certs->CaFile();
        Listening listening(options);
        test::ProgramRun run;
        run.args = {"--relp", "--tls"};
        run.args.insert(run.args.end(), c.sender.begin(), c.sender.end());
        // The count, the mark, quiet and JSON output and a 5-second timeout are appended. The
        // destination is pushed last below.
        for (const char* a : {"-n", "500", "--mark", "-q", "--json", "--timeout", "5"})
            run.args.emplace_back(a);
        run.args.push_back("localhost:" + std::to_string(*options.relpTlsPort));
        const auto sent = test::RunProgram(LUMBRELLE_SEND_PROGRAM, run);
        // Delivery needs exit 0, 500 sent and 500 received. A refusal needs exit 1, nothing sent
        // and the cause on standard error. It also waits until the listener's failure count
        // reaches the problem named in the case.
        if (c.delivered) {
            ASSERT_EQ(sent.exitCode, 0) << c.name << ": " << sent.err;
            EXPECT_EQ(nlohmann::json::parse(sent.out)["sent"], 500) << c.name;
            ASSERT_TRUE(listening.WaitFor(500)) << c.name;
        } else {
            EXPECT_EQ(sent.exitCode, 1) << c.name << ": " << sent.err;
            EXPECT_EQ(nlohmann::json::parse(sent.out)["sent"], 0) << c.name;
            EXPECT_NE(sent.err.find(c.cause), std::string::npos) << c.name << ": " << sent.err;
            EXPECT_TRUE(listening.WaitFor(&ReceiverStats::tlsFailures, c.problemsUpToIt)) << c.name;
        }
        Receiver& r = listening.Stop();
        // Messages over RELP with TLS count only under relpTls and never under plain RELP.
        EXPECT_EQ(r.Stats().relpTls, c.delivered ? 500u : 0u) << c.name;
        EXPECT_EQ(r.Stats().relp, 0u) << c.name;
        std::string problems;
        for (const auto& p : r.Problems()) problems += p + "\n";
        // A delivered case must leave no problem at all.
        if (c.delivered) {
            EXPECT_EQ(problems, "") << c.name;
        } else {
            EXPECT_NE(problems.find(c.problem), std::string::npos) << c.name << ": " << problems;
        }
        if (c.delivered) {
            const auto report = r.Ledger().Report();
            ASSERT_EQ(report.size(), 1u) << c.name;
            EXPECT_EQ(report[0].missingCount, 0u) << c.name;
        }
    }
}

// One message sent by the sender program. librelp's clients and servers do
// not share one process well, so RELP is sent from another.
void SendByProgram(std::vector<std::string> args, const std::string& message) {
    test::ProgramRun run;
    run.args = {"-n", "1", "-q", "-m", message};
    run.args.insert(run.args.begin(), args.begin(), args.end() - 1);
    run.args.push_back(args.back());
    const auto sent = test::RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    // An ASSERT in a void helper returns only from the helper, so the caller carries on after a
    // failure.
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
}

// Each message carries the transport it really came by and the peer that
// sent it, in --jsonl and in --show alike. librelp tells only the peer's
// address, so a RELP peer is shown without a port.
TEST_F(ReceiverSecureTest, EachMessageNamesItsTrueTransportAndPeer) {
    // The transport name expected in each output, a pattern for its peer, and how to send one
    // message over it.
    struct Case {
        const char* transport;
        const char* peer;  // a pattern
        std::function<void(const Receiver&, const ReceiverOptions&, const std::string&)> send;
    };
    // The loopback address with a nonzero port.
    const char* withPort = R"(127\.0\.0\.1:[1-9][0-9]*)";
    const std::vector<Case> cases = {
        {"udp", withPort,
         [](const Receiver& r, const ReceiverOptions&, const std::string& m) {
             const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
             // The address the receiver reports binding, so it carries the port the system chose
             // for 0.
             const SocketAddress to = *r.UdpAddress();
             ASSERT_EQ(::sendto(fd.get(), m.data(), m.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to.storage), to.length),
                       static_cast<ssize_t>(m.size()));
         }},
        {"tcp", withPort,
         [](const Receiver& r, const ReceiverOptions&, const std::string& m) {
             const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
             const SocketAddress to = *r.TcpAddress();
             ASSERT_EQ(
                 ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to.storage), to.length), 0);
             // On plain TCP the newline ends the message.
             const std::string line = m + "\n";
             ASSERT_EQ(::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL),
                       static_cast<ssize_t>(line.size()));
         }},
        {"tls", withPort,
         [](const Receiver& r, const ReceiverOptions&, const std::string& m) {
             auto client =
                 TlsClient::Connect("127.0.0.1", r.TlsAddress()->Port(), Client(false), 5000);
             // This TLS message is octet-counted, not newline-ended.
             client->Write(Octet(m));
             client->Close(2000);
         }},
        {"relp", R"(127\.0\.0\.1)",
         [](const Receiver&, const ReceiverOptions& o, const std::string& m) {
             SendByProgram({"--relp", "127.0.0.1:" + std::to_string(*o.relpPort)}, m);
         }},
        {"relp-tls", R"(127\.0\.0\.1)",
         [](const Receiver&, const ReceiverOptions& o, const std::string& m) {
             SendByProgram({"--relp", "--tls", "--ca", certs->CaFile(),
                            "localhost:" + std::to_string(*o.relpTlsPort)},
                           m);
         }},
    };
    // One receiver listens on all five transports at once. It shows lines into a temporary file
    // and writes JSON lines to a file made with mkstemp.
    ReceiverOptions options = TlsOptions();
    options.udpPort = 0;
    options.relpPort = test::FreeLoopbackPort(SOCK_STREAM);
    options.relpTlsPort = test::FreeLoopbackPort(SOCK_STREAM);
    options.show = true;
    // mkstemp replaces the X's in place, so the array then holds the real path given to the
    // receiver.
    char jsonl[] = "/tmp/lumbrelle-transports-XXXXXX";
    const UniqueFd jsonlFile(::mkstemp(jsonl));
    options.jsonlPath = jsonl;
    std::FILE* shown = std::tmpfile();
    {
        // The receiver is built directly so its shown lines go to the temporary file. The block
        // stops the loop and destroys the receiver before either file is read.
        const auto receiver = std::make_unique<Receiver>(options, shown);
        const UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
        std::thread loop([&] { receiver->Run(stop.get()); });
        for (std::size_t i = 0; i < cases.size(); ++i) {
            cases[i].send(*receiver, options, Marked(i + 1));
            // One at a time, so the lines come in the table's order.
            const auto until = std::chrono::steady_clock::now() + 10s;
            // Waits until the received count reaches i + 1. On timeout it moves on, and the
            // line-count check below reports the loss.
            while (__atomic_load_n(&receiver->Stats().received, __ATOMIC_RELAXED) < i + 1 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(2ms);
        }
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(stop.get(), &one, sizeof one), 8);
        loop.join();
    }
    std::ifstream in(jsonl);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ::unlink(jsonl);
    std::rewind(shown);
    // Reads up to 64 KiB of shown output, then trims the string to the bytes actually read.
    std::string screen(1 << 16, '\0');
    screen.resize(std::fread(screen.data(), 1, screen.size(), shown));
    std::fclose(shown);
    // One JSON line per case, in the table's order.
    ASSERT_EQ(lines.size(), cases.size()) << screen;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(lines[i]["transport"], std::string(c.transport)) << lines[i].dump();
        const std::string peer = lines[i]["peer"];
        EXPECT_TRUE(std::regex_match(peer, std::regex(c.peer))) << c.transport << ": " << peer;
        // A shown line must contain a space, the transport, a space and the peer, then a lowercase
        // or digit word followed by a dot.
        EXPECT_TRUE(std::regex_search(
            screen, std::regex(std::string(" ") + c.transport + " " + c.peer + " [a-z0-9]+\\.")))
            << c.transport << ":\n"
            << screen;
    }
}

// A sender refused again and again is one problem line with its count, not
// a page of the same lines.
TEST_F(ReceiverSecureTest, ARepeatedProblemIsOneLineWithItsCount) {
    // The listener requires a client certificate and the sender shows none, so each of the three
    // runs is refused with exit 1.
    ReceiverOptions options;
    options.relpTlsPort = test::FreeLoopbackPort(SOCK_STREAM);
    options.certFile = certs->Server().cert;
    options.keyFile = certs->Server().key;
    options.caFile = certs->CaFile();
    Listening listening(options);
    for (int i = 0; i < 3; ++i) {
        test::ProgramRun run;
        run.args = {"--relp", "--tls",
                    "--ca",   certs->CaFile(),
                    "-n",     "1",
                    "-q",     "--timeout",
                    "5",      "localhost:" + std::to_string(*options.relpTlsPort)};
        EXPECT_EQ(test::RunProgram(LUMBRELLE_SEND_PROGRAM, run).exitCode, 1);
    }
    // Each refusal is reported as a few problems in turn; the last may still
    // be on its way, so the count is checked on the first.
    ASSERT_TRUE(listening.WaitFor(&ReceiverStats::tlsFailures, 6));
    const auto problems = listening.Stop().Problems();
    ASSERT_FALSE(problems.empty());
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    // Three identical refusals collapse into one line ending " (x3)".
    EXPECT_TRUE(problems[0].ends_with(" (x3)")) << all;
    // A set as large as the list means that no two problem lines are the same.
    EXPECT_EQ(std::set<std::string>(problems.begin(), problems.end()).size(), problems.size())
        << all;
}

// A key that does not belong to its certificate is refused before any port
// is taken, on the RELP-over-TLS port as on the TLS port.
TEST_F(ReceiverSecureTest, AKeyOfAnotherCertificateIsRefusedAtStart) {
    // Checked once for the TLS port and once for RELP over TLS. Both use the server's certificate
    // with the client's key.
    for (const bool relp : {false, true}) {
        ReceiverOptions options;
        (relp ? options.relpTlsPort : options.tlsPort) = 0;
        options.certFile = certs->Server().cert;
        options.keyFile = certs->Client().key;
        try {
            // Building the receiver must throw, before Run is ever called, with a message
            // containing "does not belong".
            const Receiver receiver(options);
            ADD_FAILURE() << (relp ? "--relp-tls" : "--tls") << " started with a foreign key";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("does not belong"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace lumbrelle
