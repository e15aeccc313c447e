/*
 * Runs rsyslogd as a child process that serves as a reference syslog receiver, with its config,
 * work directory, pid file, stderr and output files all inside one temporary folder. Start() picks
 * loopback ports on the first call, then WriteConfig() and Launch() are repeated until the daemon
 * proves ready or fails for a reason other than a port collision. Readiness is checked by sending
 * probe messages and reading them back from probes.log, or by checking the daemon's own listening
 * sockets. The Enable*() and ForwardTo() settings are read by PickPorts() and WriteConfig(), so
 * they must be set before the first Start(). After Stop(), a later Start() keeps the same ports.
 * Lines(), Messages() and Rfc5424Messages() re-read and parse the output files on every call.
 */
#include "rsyslog_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "common/unique_fd.h"
#include "loopback_sinks.h"

namespace lumbrelle::test {

namespace {

// Start() checks that this path is executable, and the child execs it. The child's failure message
// repeats the same path.
constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";
// The config sends any message whose tag starts with this to probes.log and stops it there. Probes
// therefore never reach messages.log, rfc5424.log, the store or the forward.
constexpr const char* kProbeTag = "lumbrelle-fixture-probe";

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, which the
// readiness loop treats as "no probe yet".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns only the pieces that end in LF, so a line the daemon is still writing is left out:
// "a\nb" gives {"a"}. An empty line is kept as an empty entry.
std::vector<std::string> CompleteLines(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = data.find('\n'); end != std::string::npos; end = data.find('\n', start)) {
        lines.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

sockaddr_in LoopbackPort(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Errors are ignored on purpose: the readiness loop sends another probe 50 ms later if this one
// does not arrive.
void SendUdpProbe(int port, const std::string& text) {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    const sockaddr_in to = LoopbackPort(port);
    ::sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

// The connect is non-blocking so that a port that is not yet listening cannot stall the readiness
// loop. It waits at most 200 ms for the connect to finish, sends the line once and closes the
// socket.
void SendTcpProbe(int port, const std::string& line) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    const sockaddr_in to = LoopbackPort(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        pollfd p{fd.get(), POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // Any of these means there is no connection this round: connect failed with an error other
        // than EINPROGRESS, the socket did not become writable within 200 ms, or SO_ERROR reports
        // an error.
        if (errno != EINPROGRESS || ::poll(&p, 1, 200) != 1 ||
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            return;
        }
    }
    ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
}

// Whether process pid itself holds a socket listening on TCP port `port`
// (IPv4 or IPv6). A port picked free can be taken by another test between
// the pick and the daemon's bind; a connect alone would then reach that
// other listener and take it for the daemon's.
bool ProcessListensOn(pid_t pid, int port) {
    // Inodes of every listening IPv4 and IPv6 socket on the port, taken from the kernel's tables,
    // to be matched against the process's descriptors below.
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Ten tokens separated by whitespace. The queue and timer columns are each one token
            // ("tx:rx", "tr:when"), so the inode is the tenth.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // The port is the hex text after the last colon of the local address: "0100007F:1F90"
            // gives 0x1F90 = 8080.
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
        }
    }
    if (inodes.empty()) return false;
    std::error_code ignored;
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    // A socket descriptor's link reads "socket:[inode]". Errors are swallowed, so a process that
    // has ended or a folder that cannot be read gives false.
    for (const auto& entry : std::filesystem::directory_iterator(fdFolder, ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

bool TcpPortListens(int port) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const sockaddr_in to = LoopbackPort(port);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace

// mkdtemp rewrites the XXXXXX in place, which is why it gets pattern.data(). An unset or empty
// TMPDIR falls back to /tmp.
RsyslogFixture::RsyslogFixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp");
    pattern += "/lumbrelle-rsyslog-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder for rsyslogd: " +
                                 std::string(std::strerror(errno)));
    }
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/work");
}

// The daemon is stopped before the folder is removed, so it no longer writes there. Removal errors
// are ignored so the destructor does not throw.
RsyslogFixture::~RsyslogFixture() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Each call draws fresh ports. The TLS and RELP ports stay 0 unless those inputs were enabled
// before this call.
void RsyslogFixture::PickPorts() {
    udpPort_ = FreeLoopbackPort(SOCK_DGRAM);
    tcpPort_ = FreeLoopbackPort(SOCK_STREAM);
    if (tls_) tlsPort_ = FreeLoopbackPort(SOCK_STREAM);
    if (relp_) relpPort_ = FreeLoopbackPort(SOCK_STREAM);
}

void RsyslogFixture::EnableTls(const RsyslogTlsFiles& files) {
    tls_ = true;
    tlsFiles_ = files;
}

// *tls is copied, so the caller's struct need not outlive this call.
void RsyslogFixture::EnableRelp(const RsyslogTlsFiles* tls) {
    relp_ = true;
    relpTls_ = tls != nullptr;
    if (tls != nullptr) relpTlsFiles_ = *tls;
}

// Rewritten before every launch attempt, so the file always names the current ports.
void RsyslogFixture::WriteConfig() const {
    std::ofstream conf(folder_ + "/rsyslog.conf", std::ios::trunc);
    conf << "global(workDirectory=\"" << folder_ << "/work\" net.enableDNS=\"off\"\n"
         << "       localHostName=\"lumbrelle-fixture\" maxMessageSize=\"64k\")\n"
         << "module(load=\"imudp\")\n"
         << "module(load=\"imtcp\")\n"
         << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udpPort_ << "\")\n"
         << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcpPort_ << "\")\n"
         << (ipv6_ ? "input(type=\"imudp\" address=\"::1\" port=\"" + std::to_string(udpPort_) +
                         "\")\ninput(type=\"imtcp\" address=\"::1\" port=\"" +
                         std::to_string(tcpPort_) + "\")\n"
                   : std::string());
    // This is an imtcp input, but it is named "imtls" so that the input filter and the first
    // output field can tell it apart from plain TCP.
    if (tls_) {
        conf << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tlsPort_
             << "\" name=\"imtls\"\n"
             << "      StreamDriver.Name=\"ossl\" StreamDriver.Mode=\"1\" StreamDriver.AuthMode=\""
             << tlsFiles_.authMode << "\"\n"
             << "      streamDriver.CAFile=\"" << tlsFiles_.caFile << "\" streamDriver.CertFile=\""
             << tlsFiles_.certFile << "\" streamDriver.KeyFile=\"" << tlsFiles_.keyFile << "\")\n";
    }
    if (relp_) {
        // What imrelp acknowledged is in the queue; a stop must write it out
        // rather than drop it after the default short shutdown time-out.
        conf << "main_queue(queue.timeoutShutdown=\"20000\")\n"
             << "module(load=\"imrelp\"" << (relpTls_ ? " tls.tlsLib=\"openssl\"" : "") << ")\n"
             << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << relpPort_ << "\"";
        if (relpTls_) {
            conf << " tls=\"on\" tls.cacert=\"" << relpTlsFiles_.caFile << "\" tls.mycert=\""
                 << relpTlsFiles_.certFile << "\" tls.myprivkey=\"" << relpTlsFiles_.keyFile
                 << "\"";
            // imrelp's default takes any client; "certvalid" wants one from caFile.
            if (relpTlsFiles_.authMode != "anon") conf << " tls.authMode=\"certvalid\"";
        }
        conf << ")\n";
    }
    // Rules run in order, and "stop" ends a message's processing. The order is: the network-input
    // filter, then probe diversion, then the three file actions and the optional forward. The tab
    // layout of both templates must match the splitting in Parse() and Rfc5424Messages().
    conf << "template(name=\"lumbrelleFields\" type=\"string\" string=\"%inputname%\\t%pri%\\t"
            "%syslogfacility%\\t%syslogseverity%\\t%hostname%\\t%syslogtag%\\t%msg%\\n\")\n"
         << "template(name=\"lumbrelleRfc5424\" type=\"string\" string=\"%inputname%\\t%pri%\\t"
            "%hostname%\\t%app-name%\\t%procid%\\t%msgid%\\t%structured-data%\\t%msg%\\n\")\n"
         // Only what came in over the network; the daemon's own notices stay out.
         << "if $inputname != \"imudp\" and $inputname != \"imtcp\" and $inputname != "
            "\"imtls\" and $inputname != \"imrelp\" then stop\n"
         << "if $syslogtag startswith \"" << kProbeTag << "\" then {\n"
         << "    action(type=\"omfile\" file=\"" << folder_
         << "/probes.log\" template=\"lumbrelleFields\")\n"
         << "    stop\n"
         << "}\n"
         << "action(type=\"omfile\" file=\"" << folder_
         << "/messages.log\" template=\"lumbrelleFields\")\n"
         << "action(type=\"omfile\" file=\"" << folder_
         << "/rfc5424.log\" template=\"lumbrelleRfc5424\")\n"
         // What a system's own log files hold: the store that --read is for.
         << "action(type=\"omfile\" file=\"" << StorePath()
         << "\" template=\"RSYSLOG_TraditionalFileFormat\")\n";
    // Written only after a positive ForwardTo() port, and after the probe rule, so only test
    // messages are forwarded.
    if (forwardPort_ > 0) {
        conf << "action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << forwardPort_
             << "\" protocol=\"tcp\" "
             << (forwardOctetCounted_
                     ? "TCP_Framing=\"octet-counted\" template=\"RSYSLOG_SyslogProtocol23Format\""
                     : "template=\"RSYSLOG_ForwardFormat\"")
             << ")\n";
    }
    // A single check of the stream state at the end catches both a failed open and a failed write.
    if (!conf) throw std::runtime_error("cannot write " + folder_ + "/rsyslog.conf");
}

// Forks one daemon and blocks until it is ready or fails. Retryable failures return false with
// text containing "could not bind"; other failures return false with another text or throw.
bool RsyslogFixture::Launch(std::string& failure) {
    const std::string conf = folder_ + "/rsyslog.conf";
    const std::string pidFile = folder_ + "/rsyslogd.pid";
    const std::string errFile = folder_ + "/stderr.txt";
    // Removing the previous run's pid file and probes.log ensures that only this daemon's probes
    // count as readiness.
    std::filesystem::remove(pidFile);
    std::filesystem::remove(folder_ + "/probes.log");
    // Both files are opened before the fork, so the child only needs dup2. O_CLOEXEC keeps these
    // originals out of rsyslogd, while the dup2 copies on 0–2 do not carry the flag.
    UniqueFd errFd(::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!errFd || !nullFd) {
        throw std::runtime_error("cannot open " + errFile + ": " + std::strerror(errno));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The daemon
        // ends with the test process even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl. If the parent died between
        // fork and prctl, the child is now orphaned, and it exits with 126, which is distinct from
        // 127 for a failed exec.
        if (::getppid() != parent) ::_exit(126);
        ::dup2(nullFd.get(), 0);
        ::dup2(nullFd.get(), 1);
        ::dup2(errFd.get(), 2);
        ::execl(kRsyslogd, "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(),
                static_cast<char*>(nullptr));
        // sizeof counts the terminating NUL, hence the minus 1.
        static const char kExecFailed[] = "exec of /usr/sbin/rsyslogd failed\n";
        [[maybe_unused]] const ssize_t w = ::write(2, kExecFailed, sizeof kExecFailed - 1);
        ::_exit(127);
    }
    // The parent's copies are closed at once. If fork failed, they are still closed before the
    // throw.
    errFd.reset();
    nullFd.reset();
    if (pid == -1) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    pid_ = pid;

    // Ready when a probe over each input has come through the daemon: that
    // proves both ports are bound by this daemon, not merely free or taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ostringstream why;
            why << "rsyslogd exited during start-up (";
            if (WIFEXITED(status))
                why << "exit status " << WEXITSTATUS(status);
            else
                why << "signal " << WTERMSIG(status);
            why << "); its error output:\n" << ErrorOutput();
            failure = why.str();
            return false;
        }
        // rsyslogd's messages for a port it cannot bind. They are reported as "could not bind" so
        // that Start() retries.
        const std::string errors = ErrorOutput();
        if (errors.find("Could not create") != std::string::npos ||
            errors.find("already in use") != std::string::npos) {
            Kill();
            failure = "rsyslogd could not bind UDP port " + std::to_string(udpPort_) +
                      " or TCP port " + std::to_string(tcpPort_) + ":\n" + errors;
            return false;
        }
        // Each probes.log line begins with the input name and a tab, so "imudp\t" means a UDP
        // probe got through.
        const std::string probes = ReadFile(folder_ + "/probes.log");
        const bool udpSeen = probes.find("imudp\t") != std::string::npos;
        const bool tcpSeen = probes.find("imtcp\t") != std::string::npos;
        // A TLS or RELP probe would need a client: the daemon's own listening
        // socket on the port shows that input is up.
        const bool tlsUp = !tls_ || ProcessListensOn(pid_, tlsPort_);
        const bool relpUp = !relp_ || ProcessListensOn(pid_, relpPort_);
        if (udpSeen && tcpSeen && tlsUp && relpUp) return true;
        // A TLS or RELP port that accepts connections without being held by this daemon belongs to
        // another process. Waiting would never succeed, so it is reported as a bind collision.
        for (const auto& [wanted, up, port] :
             {std::tuple{tls_, tlsUp, tlsPort_}, std::tuple{relp_, relpUp, relpPort_}}) {
            if (wanted && !up && TcpPortListens(port) && !ProcessListensOn(pid_, port)) {
                Kill();
                failure = "rsyslogd could not bind TCP port " + std::to_string(port) +
                          ": another process listens there";
                return false;
            }
        }
        // PRI 13 is facility 1 (user) times 8 plus severity 5 (notice). The probe tag diverts the
        // message to probes.log, and a new counter value makes each probe distinct.
        const std::string probe = "<13>Jan  1 00:00:00 lumbrelle-fixture " +
                                  std::string(kProbeTag) + ": " + std::to_string(++probeCounter_);
        // Only inputs that have not yet been seen get a probe. TCP needs the trailing LF to end
        // the frame.
        if (!udpSeen) SendUdpProbe(udpPort_, probe);
        if (!tcpSeen) SendTcpProbe(tcpPort_, probe + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    failure = "rsyslogd did not receive on UDP port " + std::to_string(udpPort_) +
              " and TCP port " + std::to_string(tcpPort_) + " within 10 s; its error output:\n" +
              ErrorOutput();
    return false;
}

// Every failure throws. There are at most five attempts, and only port collisions are retried.
void RsyslogFixture::Start() {
    if (IsRunning()) return;
    if (::access(kRsyslogd, X_OK) != 0) {
        throw std::runtime_error(
            std::string(kRsyslogd) +
            " cannot be run (install the Debian package rsyslog): " + std::strerror(errno));
    }
    // Nonzero ports mean an earlier Start(); those ports are kept so clients pointed at them still
    // work.
    const bool firstStart = udpPort_ == 0;
    if (firstStart) PickPorts();
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        WriteConfig();
        if (Launch(failure)) return;
        // An early exit or a readiness timeout stops the loop and throws with that failure text.
        const bool collision = failure.find("could not bind") != std::string::npos;
        if (!collision) break;
        if (firstStart) {
            PickPorts();  // someone took a port between picking and binding
        } else {
            // Clients point at these ports: wait for them instead of moving.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    throw std::runtime_error("cannot start the reference syslog receiver: " + failure);
}

// SIGTERM first lets rsyslogd flush and exit. It is polled every 10 ms for 5 s, then sent SIGKILL
// and reaped with a blocking wait so no zombie is left. A pid_ of -1 makes repeat calls do
// nothing.
void RsyslogFixture::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

void RsyslogFixture::Stop() {
    Kill();
}

std::vector<std::string> RsyslogFixture::Lines() const {
    return CompleteLines(ReadFile(folder_ + "/messages.log"));
}

std::vector<RsyslogMessage> RsyslogFixture::Messages() const {
    std::vector<RsyslogMessage> messages;
    for (const auto& line : Lines()) messages.push_back(Parse(line));
    return messages;
}

// The line count is checked before the deadline, so a zero timeout still returns true when the
// lines are already there.
bool RsyslogFixture::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Lines().size() >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<RsyslogMessage> RsyslogFixture::WaitForMessages(
    std::size_t count, std::chrono::milliseconds timeout) const {
    // The result is not used: the caller sees from the size whether count was reached.
    WaitForLines(count, timeout);
    return Messages();
}

std::string RsyslogFixture::ErrorOutput() const {
    return ReadFile(folder_ + "/stderr.txt");
}

// Splits only at the first six tabs, so msg keeps any further tabs.
// "imudp\t13\t1\t5\thost\ttag:\thello" gives pri 13, facility 1, severity 5. With fewer tabs, only
// line is set. atoi gives 0 for text that is not a number.
RsyslogMessage RsyslogFixture::Parse(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 6; ++i) {
        const auto tab = line.find('\t', start);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    RsyslogMessage m;
    m.line = line;
    if (fields.size() != 7) return m;
    m.input = fields[0];
    m.pri = std::atoi(fields[1].c_str());
    m.facility = std::atoi(fields[2].c_str());
    m.severity = std::atoi(fields[3].c_str());
    m.hostname = fields[4];
    m.tag = fields[5];
    m.msg = fields[6];
    return m;
}

// Seven tabs, eight fields. A malformed line is still appended with its defaults (empty input, pri
// -1), so the result has one entry per line.
std::vector<RsyslogRfc5424Message> RsyslogFixture::Rfc5424Messages() const {
    std::vector<RsyslogRfc5424Message> messages;
    for (const std::string& line : CompleteLines(ReadFile(folder_ + "/rfc5424.log"))) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 7; ++i) {
            const auto tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        RsyslogRfc5424Message m;
        if (fields.size() == 8) {
            m.input = fields[0];
            m.pri = std::atoi(fields[1].c_str());
            m.hostname = fields[2];
            m.appName = fields[3];
            m.procId = fields[4];
            m.msgId = fields[5];
            m.structuredData = fields[6];
            m.msg = fields[7];
        }
        messages.push_back(m);
    }
    return messages;
}

// Polls every 10 ms and returns whatever is there at the deadline, even fewer than count.
std::vector<RsyslogRfc5424Message> RsyslogFixture::WaitForRfc5424Messages(
    std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto messages = Rfc5424Messages();
        if (messages.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return messages;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace lumbrelle::test
