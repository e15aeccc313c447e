/*
 * Tests a syslog receiver end to end over loopback sockets. Each test starts a Receiver, usually
 * on its own thread through RunningReceiver, and sends TCP streams and UDP datagrams to the ports
 * it bound. It then stops the receiver by eventfd, by a message count or by idleness, and checks
 * its stats, ledger report, problems and output. Marked builds messages carrying a FormatMark with
 * run kRun and a sequence number, so the ledger can count expected, missing and duplicated
 * sequences per run. Counts read while the receiver runs are polled hints only; exact checks come
 * after Stop or Join, once the receiver's thread has returned.
 */
#include "cli/receiver/receiver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/receiver/message_output.h"
#include "cli/receiver/report.h"
#include "common/exceptions.h"
#include "delivery/mark.h"
#include "net/error.h"
#include "syslog/frame_splitter.h"

namespace lumbrelle {
namespace {

// Run identifier put into every mark; the JSON report prints it as the hex string "0badcafe",
// which the tests compare against.
constexpr std::uint32_t kRun = 0x0badcafe;

// Wall-clock microseconds since the epoch, used as each mark's send time, from which the report's
// latency is derived.
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An RFC 5424 line whose message ends with the mark for seq; the header timestamp is fixed and
// only the mark's time is current, so the receiver counts it under rfc5424 and the ledger files it
// by sequence.
std::string Marked(std::uint64_t seq) {
    return "<134>1 2026-12-12T10:00:00Z host app - - - load " + FormatMark({kRun, seq, NowUs()});
}

// Counts entries in /proc/self/fd, skipping the dot entries; the count includes the descriptor
// opendir itself holds, and two calls stay comparable because each holds one.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

sockaddr_storage Loopback(const SocketAddress& address) {
    return address.storage;
}

// Opens a TCP socket of the address's family and connects it; a failed connect is recorded as a
// test failure with errno.
UniqueFd Connect(const SocketAddress& address) {
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_storage to = Loopback(address);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), address.length), 0)
        << errno;
    return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a write to a peer the
// receiver already closed into an error instead of SIGPIPE, which ASSERT_GT then reports.
void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << errno;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One datagram from a fresh socket; the whole payload must go in one sendto, since UDP carries it
// as a single message.
void SendDatagram(const SocketAddress& address, std::string_view data) {
    const UniqueFd fd(::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::sendto(fd.get(), data.data(), data.size(), 0,
                       reinterpret_cast<const sockaddr*>(&address.storage), address.length),
              static_cast<ssize_t>(data.size()));
}

// A receiver running on its own thread until Stop(); every test waits for
// what it sent by count, never by sleeping.
class RunningReceiver {
public:
    // The eventfd exists before the receiver and the receiver before the thread, so Run sees both;
    // a null out means stdout.
    explicit RunningReceiver(ReceiverOptions options, std::FILE* out = nullptr)
        : stop_(::eventfd(0, EFD_CLOEXEC)) {
        if (out == nullptr) out = stdout;
        receiver_ = std::make_unique<Receiver>(options, out);
        // Run blocks until the stop descriptor is readable or the receiver ends itself; reason_ is
        // only read after the join.
        thread_ = std::thread([this] { reason_ = receiver_->Run(stop_.get()); });
    }
    ~RunningReceiver() { Stop(); }
    // Writing 1 makes the eventfd readable, which the receiver takes as a stop request; eventfd
    // writes are exactly 8 bytes. After the thread has ended this just returns the saved reason,
    // so the destructor can call it again.
    StopReason Stop() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            EXPECT_EQ(::write(stop_.get(), &one, sizeof one), 8);
            thread_.join();
        }
        return reason_;
    }
    // Waits without signalling, for tests where the receiver ends itself by count or idleness; it
    // must be called only while the thread is joinable.
    StopReason Join() {
        thread_.join();
        return reason_;
    }
    Receiver& operator*() { return *receiver_; }
    Receiver* operator->() { return receiver_.get(); }
    // Waits (bounded) until the receiver has taken `count` messages.
    bool WaitFor(std::uint64_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
        // Polls every 2 ms until received reaches count or the limit passes; false on timeout lets
        // the caller's ASSERT fail instead of hanging.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (ReadCount() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    // Stats are written by the receiver's thread; read the count after a stop
    // when exactness matters. While it runs, this is a progress hint only.
    std::uint64_t ReadCount() {
        // A relaxed atomic load keeps the read whole while the other thread writes, but orders
        // nothing else.
        return __atomic_load_n(&receiver_->Stats().received, __ATOMIC_RELAXED);
    }

    // Members are destroyed in reverse order after the destructor has joined the thread, so the
    // receiver and the eventfd go only once Run has returned.
    UniqueFd stop_;
    std::unique_ptr<Receiver> receiver_;
    std::thread thread_;
    StopReason reason_ = StopReason::kStopRequested;
};

// Port 0 on both asks the system for free ports; tests read the real ones from TcpAddress and
// UdpAddress. The bind stays at its default, which the port-conflict test shows is 127.0.0.1.
ReceiverOptions Both() {
    ReceiverOptions options;
    options.udpPort = 0;
    options.tcpPort = 0;
    return options;
}

TEST(Receiver, AccountsMixedFramingsFromManyConnectionsAndDatagrams) {
    RunningReceiver receiver(Both());
    const SocketAddress tcp = *receiver->TcpAddress();
    const SocketAddress udp = *receiver->UdpAddress();
    {
        // Octet counted, LF with CR LF, and both on one connection, with a
        // frame split over two writes.
        const UniqueFd octet = Connect(tcp);
        const UniqueFd lf = Connect(tcp);
        const UniqueFd mixed = Connect(tcp);
        for (std::uint64_t seq = 1; seq <= 300; ++seq) {
            const std::string m = Marked(seq);
            // An octet-counted frame is the byte length of the message, one space, then the
            // message.
            if (seq % 3 == 0) SendAll(octet.get(), std::to_string(m.size()) + " " + m);
            if (seq % 3 == 1) SendAll(lf.get(), m + "\r\n");
            // These alternate by parity: seq 2 is even and goes LF-terminated, seq 5 is odd and
            // goes octet-counted; each is split after 5 bytes so the frame spans two writes.
            if (seq % 3 == 2) {
                const std::string frame = seq % 2 ? std::to_string(m.size()) + " " + m : m + "\n";
                SendAll(mixed.get(), frame.substr(0, 5));
                SendAll(mixed.get(), frame.substr(5));
            }
        }
        for (std::uint64_t seq = 301; seq <= 400; ++seq) SendDatagram(udp, Marked(seq) + "\n");
        // No mark, so it is received but counted as unmarked, outside the run.
        SendDatagram(udp, "<13>no mark");
    }
    // 401 is 300 TCP plus 100 marked datagrams plus the unmarked one.
    ASSERT_TRUE(receiver.WaitFor(401));
    receiver.Stop();
    const auto runs = receiver->Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].expected, 400u);
    EXPECT_EQ(runs[0].received, 400u);
    EXPECT_EQ(runs[0].missing, "");
    EXPECT_EQ(runs[0].duplicated, 0u);
    EXPECT_EQ(receiver->Ledger().Unmarked(), 1u);
    EXPECT_EQ(receiver->Stats().received, 401u);
    EXPECT_EQ(receiver->Stats().rfc5424, 400u);
    // Only TCP connections count here; datagrams add none.
    EXPECT_EQ(receiver->Stats().connections, 3u);
    EXPECT_EQ(receiver->Stats().framingErrors, 0u);
}

// Counts the frames a stream splits into, the way the receiver will.
std::uint64_t FramesIn(std::string_view stream) {
    struct Counter : FrameSink {
        std::uint64_t frames = 0;
        void OnFrame(std::string_view, Framing, bool) override { ++frames; }
        void OnFramingError(const std::string&) override {}
    } counter;
    FrameSplitter splitter;
    splitter.Feed(stream, counter);
    splitter.Finish(counter);
    return counter.frames;
}

TEST(Receiver, SurvivesHostileInputAndKeepsCountingOtherConnections) {
    // Binary garbage with NULs and control bytes; without digits, so none of
    // it reads as an octet count.
    std::string garbage(200000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>((i * 7919) % 256);
        // With no digits, no frame can begin with an octet count, so FramesIn and the receiver
        // split this stream the same way.
        if (garbage[i] >= '0' && garbage[i] <= '9') garbage[i] = 'x';
    }
    ReceiverOptions options = Both();
    // garbage, the 1 MB line, two marked messages, the datagram with a NUL
    options.count = FramesIn(garbage) + 4;
    RunningReceiver receiver(options);
    const SocketAddress tcp = *receiver->TcpAddress();
    {
        const UniqueFd binary = Connect(tcp);
        SendAll(binary.get(), garbage);
        const UniqueFd huge = Connect(tcp);
        SendAll(huge.get(), "<13>" + std::string(1024 * 1024, 'x') + "\n" + Marked(1) + "\n");
        const UniqueFd absurd = Connect(tcp);
        // An octet count this large is refused as a framing error on this connection alone.
        SendAll(absurd.get(), "99999999999999 <13>never\n");
        const UniqueFd shortFrame = Connect(tcp);
        // Declares 500 bytes but sends fewer, then the connection closes at the end of the block,
        // so the frame never completes.
        SendAll(shortFrame.get(), "500 <13>not all of it");
        // The explicit length 14 keeps the NUL and the bytes after it, which a C string would cut
        // off.
        SendDatagram(*receiver->UdpAddress(), std::string("<13>nul\0inside", 14));
    }
    // Opened after the hostile connections closed, so counting must still work on a new
    // connection.
    const UniqueFd good = Connect(tcp);
    SendAll(good.get(), Marked(2) + "\n");
    // Join, not Stop: reaching the count must end the receiver by itself.
    EXPECT_EQ(receiver.Join(), StopReason::kCount);
    EXPECT_EQ(receiver->Ledger().Report().at(0).received, 2u);
    EXPECT_EQ(receiver->Ledger().Report().at(0).missingCount, 0u);
}

TEST(Receiver, ReportsEveryConnectionWhoseFramingBroke) {
    RunningReceiver receiver(Both());
    const SocketAddress tcp = *receiver->TcpAddress();
    {
        const UniqueFd absurd = Connect(tcp);
        SendAll(absurd.get(), "99999999999999 <13>never\n");
        const UniqueFd shortFrame = Connect(tcp);
        SendAll(shortFrame.get(), "500 <13>not all of it");
    }
    // Both connections are gone once their problems are reported.
    for (int i = 0;
         i < 1000 && __atomic_load_n(&receiver->Stats().framingErrors, __ATOMIC_RELAXED) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop above waits at most 1000 rounds of 2 ms for both errors; Stop then makes the counts
    // final.
    receiver.Stop();
    EXPECT_EQ(receiver->Stats().framingErrors, 2u);
    EXPECT_EQ(receiver->OpenConnections(), 0u);
    EXPECT_EQ(receiver->Stats().received, 0u);
    const auto& problems = receiver->Problems();
    ASSERT_EQ(problems.size(), 2u);
    // The two connections are handled in no fixed order, so both texts are searched together.
    EXPECT_NE((problems[0] + problems[1]).find("above the limit"), std::string::npos);
    EXPECT_NE((problems[0] + problems[1]).find("of the 500 bytes"), std::string::npos);
}

// AddressSanitizer holds freed memory back in quarantine, so resident size
// says nothing about what the receiver keeps there; its leak check does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// Reads VmRSS in kB from /proc/self/status; stol skips the spaces after the label, and -1 means
// the line was absent.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(Receiver, TenThousandConnectionsLeaveNoDescriptorOrMemoryBehind) {
    // Taken before the receiver exists, so the last check also shows its own sockets and eventfd
    // are closed.
    const int before = OpenDescriptors();
    {
        RunningReceiver receiver(Both());
        const SocketAddress tcp = *receiver->TcpAddress();
        // Baseline with the receiver's descriptors open; once every connection ends the count must
        // return here.
        const int running = OpenDescriptors();
        // A first round brings the allocator's pools up; the second must not grow them.
        for (int i = 0; i < 1000; ++i) {
            const UniqueFd fd = Connect(tcp);
            SendAll(fd.get(), "<13>warm up\n");
        }
        ASSERT_TRUE(receiver.WaitFor(1000));
        const long residentBefore = ResidentKb();
        const int total = 10000;
        for (int i = 0; i < total; ++i) {
            const UniqueFd fd = Connect(tcp);
            // One connection in 100 sends a mark, sequences 1 to 100; the rest connect and close
            // with nothing sent, yet each still counts as a connection.
            if (i % 100 == 0)
                SendAll(fd.get(), Marked(static_cast<std::uint64_t>(i / 100 + 1)) + "\n");
        }
        // 1100 is the 1000 warm-up lines plus the 100 marks.
        ASSERT_TRUE(receiver.WaitFor(1100));
        // Waits until all 11,000 connections have been accepted and none is open, so the counts
        // checked after Stop are settled.
        for (int i = 0; i < 2000 && (receiver->OpenConnections() > 0 ||
                                     __atomic_load_n(&receiver->Stats().connections,
                                                     __ATOMIC_RELAXED) < total + 1000);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        receiver.Stop();
        if (kResidentSizeMeaningful) {
            // Growth after the warm-up must stay under 4096 KB.
            EXPECT_LT(ResidentKb() - residentBefore, 4096) << "KB grown over 10,000 connections";
        }
        EXPECT_EQ(receiver->Stats().connections, static_cast<std::uint64_t>(total) + 1000);
        EXPECT_EQ(receiver->OpenConnections(), 0u);
        EXPECT_EQ(OpenDescriptors(), running);
        // Sequences 1 to 100 all arrived.
        EXPECT_EQ(receiver->Ledger().Report().at(0).missingCount, 0u);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// Memory per open connection is what it holds of an unfinished message, not
// a whole read buffer: 2,000 connections each holding a few bytes stay small.
TEST(Receiver, IdleConnectionsWithHalfAMessageCostOnlyThatHalf) {
    RunningReceiver receiver(Both());
    const SocketAddress tcp = *receiver->TcpAddress();
    std::vector<UniqueFd> open;
    const long before = ResidentKb();
    for (int i = 0; i < 2000; ++i) {
        open.push_back(Connect(tcp));
        // A 15-byte fragment with no terminator, so each connection holds part of a message and
        // nothing is received.
        SendAll(open.back().get(), "<13>half a mess");
    }
    for (int i = 0;
         i < 2000 && __atomic_load_n(&receiver->Stats().connections, __ATOMIC_RELAXED) < 2000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // their bytes read
    if (kResidentSizeMeaningful) {
        // 32 * 1024 KB over 2,000 connections allows about 16 KB each.
        EXPECT_LT(ResidentKb() - before, 32 * 1024) << "KB for 2,000 connections";
    }
    receiver.Stop();
    EXPECT_EQ(receiver->Stats().received, 0u);
}

TEST(Receiver, StopsAfterExactlyCountMessages) {
    ReceiverOptions options = Both();
    // Eight marks arrive in one write; the receiver must stop at the fifth even though the rest
    // are already buffered.
    options.count = 5;
    RunningReceiver receiver(options);
    const UniqueFd fd = Connect(*receiver->TcpAddress());
    std::string burst;
    for (std::uint64_t seq = 1; seq <= 8; ++seq) burst += Marked(seq) + "\n";
    SendAll(fd.get(), burst);
    EXPECT_EQ(receiver.Join(), StopReason::kCount);
    EXPECT_EQ(receiver->Stats().received, 5u);
    // The run's expected is 5, not 8, since only sequences 1 to 5 were taken.
    EXPECT_EQ(receiver->Ledger().Report().at(0).expected, 5u);
}

TEST(Receiver, StopsWhenIdleAndReportsTheShortfallAsJson) {
    ReceiverOptions options = Both();
    options.idleSeconds = 0.3;
    options.expect = 4;
    RunningReceiver receiver(options);
    // Sequences 1, 3 and 3 against expect 4: 2 and 4 are missing, 3 is duplicated once, and
    // received counts all three.
    for (const std::uint64_t seq : {1, 3, 3}) SendDatagram(*receiver->UdpAddress(), Marked(seq));
    // No more traffic follows, so after 0.3 s idle the receiver ends with kIdle.
    EXPECT_EQ(receiver.Join(), StopReason::kIdle);
    EXPECT_TRUE(receiver->Ledger().Shortfall());
    const auto j = nlohmann::json::parse(
        ReportJson(receiver->Ledger(), receiver->Stats(), receiver->Problems(), StopReason::kIdle));
    EXPECT_EQ(j["received"], 3);
    EXPECT_EQ(j["unmarked"], 0);
    ASSERT_EQ(j["runs"].size(), 1u);
    const auto& run = j["runs"][0];
    EXPECT_EQ(run["run"], "0badcafe");
    EXPECT_EQ(run["expected"], 4);
    EXPECT_EQ(run["received"], 3);
    EXPECT_EQ(run["missing"], "2, 4");
    EXPECT_EQ(run["missing_count"], 2);
    EXPECT_EQ(run["duplicated"], 1);
    EXPECT_EQ(run["out_of_order"], 0);
    for (const char* key : {"p50", "p99", "max"})
        EXPECT_TRUE(run["latency_us"][key].is_number()) << key;
    EXPECT_FALSE(run.contains("latency_due_us"));  // no mark carried a lag
}

TEST(Receiver, AStopStillCountsWhatTheSocketsAlreadyHold) {
    // Run is called on this thread, so nothing is read before it starts.
    Receiver receiver(Both());
    // Everything is queued in the kernel, and the stop is asked for, before
    // the receiver reads anything.
    std::vector<UniqueFd> connections;
    for (int c = 0; c < 3; ++c) {
        connections.push_back(Connect(*receiver.TcpAddress()));
        std::string lines;
        // Connection c carries sequences c*300+1 to c*300+300, so the three cover 1 to 900 and the
        // datagrams 901 to 1000.
        for (std::uint64_t seq = 1; seq <= 300; ++seq) lines += Marked(c * 300 + seq) + "\n";
        SendAll(connections.back().get(), lines);
    }
    for (std::uint64_t seq = 901; seq <= 1000; ++seq)
        SendDatagram(*receiver.UdpAddress(), Marked(seq));
    // Created with value 1, the eventfd is readable already, so the stop is pending the moment Run
    // starts; all 1000 messages must still be counted.
    const UniqueFd stop(::eventfd(1, EFD_CLOEXEC));
    EXPECT_EQ(receiver.Run(stop.get()), StopReason::kStopRequested);
    const auto runs = receiver.Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].received, 1000u);
    EXPECT_EQ(runs[0].missing, "");
}

struct BindCase {
    const char* name;
    // Given as options.bind, the address both sockets listen on.
    const char* bind;
    bool sendFromIpv4;  // to a "::" listener, from 127.0.0.1
};

class BindTable : public testing::TestWithParam<BindCase> {};

TEST_P(BindTable, ReceivesOnTheAddressItWasGiven) {
    ReceiverOptions options = Both();
    options.bind = GetParam().bind;
    RunningReceiver receiver(options);
    SocketAddress udp = *receiver->UdpAddress();
    SocketAddress tcp = *receiver->TcpAddress();
    if (GetParam().sendFromIpv4) {
        // "::" takes IPv4 too: send from 127.0.0.1 to the same port.
        for (SocketAddress* a : {&udp, &tcp}) {
            const int port = a->Port();
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(static_cast<std::uint16_t>(port));
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            std::memcpy(&a->storage, &in, sizeof in);
            a->length = sizeof in;
        }
    } else if (std::string(GetParam().bind) == "::") {
        for (SocketAddress* a : {&udp, &tcp}) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(a->storage);
            in6.sin6_addr = in6addr_loopback;
        }
    }
    SendDatagram(udp, Marked(1));
    const UniqueFd fd = Connect(tcp);
    SendAll(fd.get(), Marked(2) + "\n");
    ASSERT_TRUE(receiver.WaitFor(2));
    receiver.Stop();
    EXPECT_EQ(receiver->Ledger().Report().at(0).received, 2u);
}

// Each test's name comes from its case's name field.
INSTANTIATE_TEST_SUITE_P(Addresses, BindTable,
                         testing::Values(BindCase{"ipv4_loopback", "127.0.0.1", false},
                                         BindCase{"ipv6_loopback", "::1", false},
                                         BindCase{"ipv6_any_from_ipv6", "::", false},
                                         BindCase{"ipv6_any_from_ipv4", "::", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A port that cannot be had is named by the option that asked for it, with
// the system's words for why.
TEST(Receiver, APortThatCannotBeHadNamesItsOptionAndAddress) {
    // Holds its free TCP port while the test asks for the same one.
    const Receiver first(Both());
    // Returns the exception text, or "(opened)" when construction succeeded, so a failed check
    // shows what happened either way.
    const auto refusal = [](const ReceiverOptions& options) -> std::string {
        try {
            const Receiver second(options);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(opened)";
    };
    ReceiverOptions same;
    // Same port on the default bind, so binding the TCP socket fails.
    same.tcpPort = first.TcpAddress()->Port();
    EXPECT_EQ(refusal(same),
              "--tcp 127.0.0.1:" + std::to_string(*same.tcpPort) + ": Address already in use");
    ReceiverOptions nowhere;
    nowhere.udpPort = 0;
    nowhere.bind = "no-such-host.invalid";
    // rfind at 0 checks a prefix: option, host and port come first, the resolver's own words
    // follow.
    EXPECT_EQ(refusal(nowhere).rfind("--udp no-such-host.invalid:0: ", 0), 0u) << refusal(nowhere);
    // The layer's error types stay what they are, with the option in front.
    EXPECT_THROW(Receiver{same}, NetError);
    EXPECT_THROW(Receiver{nowhere}, ResolveError);
}

TEST(Receiver, WritesEveryMessageAsOneJsonLineEvenWhenItIsNotUtf8) {
    // mkstemp fills in the XXXXXX and creates the file the receiver writes JSON lines to.
    char path[] = "/tmp/lumbrelle-jsonl-XXXXXX";
    const UniqueFd file(::mkstemp(path));
    ReceiverOptions options = Both();
    options.jsonlPath = path;
    // Three datagrams then a stop by count, so all three lines are written when Join returns.
    options.count = 3;
    // Shown messages go to this temporary file in place of stdout, so the screen text can be read
    // back.
    std::FILE* shown = std::tmpfile();
    options.show = true;
    {
        RunningReceiver receiver(options, shown);
        SendDatagram(*receiver->UdpAddress(), Marked(1));
        SendDatagram(*receiver->UdpAddress(),
                     "<13>Dec 12 10:00:00 host tag: \xff\xfe \x1b[2J lbr=junk");
        SendDatagram(*receiver->UdpAddress(), "no pri at all");
        // The receiver is destroyed at the end of this block, before the file is read.
        receiver.Join();
    }
    std::ifstream in(path);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ::unlink(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["format"], "rfc5424");
    EXPECT_EQ(lines[0]["mark"]["run"], "0badcafe");
    EXPECT_EQ(lines[0]["mark"]["seq"], 1);
    EXPECT_EQ(lines[1]["format"], "rfc3164");
    EXPECT_EQ(lines[1]["tag"], "tag:");
    EXPECT_EQ(lines[1]["mark"], "malformed");
    EXPECT_EQ(lines[2]["format"], "raw");
    EXPECT_EQ(lines[2]["text"], "no pri at all");
    // The terminal sees the escape character written out, never the byte.
    std::rewind(shown);
    // Reads at most 4096 bytes of what was shown.
    std::string screen(4096, '\0');
    screen.resize(std::fread(screen.data(), 1, screen.size(), shown));
    std::fclose(shown);
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
    EXPECT_NE(screen.find("\\x1b[2J"), std::string::npos);
}

// Nothing a sender puts in a message can drive the terminal it is shown on:
// C0 and C1 controls and bytes that are not UTF-8 are written out as \xNN;
// printable UTF-8 passes as it is.
TEST(ShownText, ControlsAndInvalidUtf8AreWrittenOutAndTextPasses) {
    struct Case {
        const char* name;
        std::string in;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"c0 and del", "a\x1b[2J\x7f\tb", "a\\x1b[2J\\x7f\\x09b"},
        {"csi as utf-8",
         "x\xc2\x9b"
         "31mx",
         "x\\xc2\\x9b31mx"},
        {"osc as utf-8",
         "\xc2\x9d"
         "0;title\xc2\x9c",
         "\\xc2\\x9d0;title\\xc2\\x9c"},
        {"raw c1 byte",
         "\x9b"
         "31m",
         "\\x9b31m"},
        {"stray continuation and cut sequence", "\x80\xe2\x82", "\\x80\\xe2\\x82"},
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
        {"printable utf-8", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80"},
    };
    // Each input is appended to an empty string, so out holds exactly its escaped form.
    for (const Case& c : cases) {
        std::string out;
        AppendEscaped(out, c.in);
        EXPECT_EQ(out, c.shown) << c.name;
    }
}

// A paced sender that fell 5 s behind says so in each mark; the report shows
// that wait from the due time, beside the short trip from the send time.
TEST(Receiver, ReportsLatencyFromTheDueTimeOfMarksWithALag) {
    ReceiverOptions options = Both();
    options.count = 2;
    RunningReceiver receiver(options);
    for (const std::uint64_t seq : {1, 2})
        SendDatagram(*receiver->UdpAddress(),
                     "<134>1 - host app - - - load " + FormatMark({kRun, seq, NowUs(), 5000000}));
    EXPECT_EQ(receiver.Join(), StopReason::kCount);
    const auto j = nlohmann::json::parse(ReportJson(receiver->Ledger(), receiver->Stats(),
                                                    receiver->Problems(), StopReason::kCount));
    const auto& run = j["runs"][0];
    EXPECT_LT(run["latency_us"]["max"], 5000000);
    EXPECT_GE(run["latency_due_us"]["p50"], 5000000);
    EXPECT_GE(run["latency_due_us"]["max"], run["latency_due_us"]["p99"]);
    const std::string text =
        ReportText(receiver->Ledger(), receiver->Stats(), receiver->Problems(), StopReason::kCount);
    // The text report gives due-time latency its own line, whose p50 begins with 5.
    EXPECT_NE(text.find("\n  latency from due time p50 5"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumbrelle
