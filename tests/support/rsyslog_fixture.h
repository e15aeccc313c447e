#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace lumbrelle::test {

/// The files of rsyslog's TLS inputs (its OpenSSL stream driver).
struct RsyslogTlsFiles {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    /// "anon": any client; "x509/certvalid": a client certificate from caFile.
    std::string authMode = "anon";
};

/// One message as the reference receiver parsed it.
struct RsyslogMessage {
    std::string input;     ///< "imudp", "imtcp", "imtls" (TCP with TLS) or "imrelp"
    int pri = -1;          ///< the parsed PRI
    int facility = -1;     ///< facility code
    int severity = -1;     ///< severity code
    std::string hostname;  ///< the host field
    std::string tag;       ///< the RFC 3164 tag, colon included ("" when none)
    std::string msg;       ///< what follows the tag; control characters escaped
                           ///< as rsyslog does it (a CR arrives as "#015")
    std::string line;      ///< the whole line of the output file
};

/// An RFC 5424 message as the reference receiver parsed it.
struct RsyslogRfc5424Message {
    std::string input;  ///< "imudp" or "imtcp"
    int pri = -1;
    std::string hostname;
    std::string appName;  ///< "-" when the message had none
    std::string procId;
    std::string msgId;
    std::string structuredData;  ///< "-" when none
    std::string msg;
};

/// rsyslogd as a reference syslog receiver: runs in the foreground from its
/// own temporary folder (config, work directory, pid file, output, stderr),
/// unprivileged or as root alike, with imudp and imtcp on free loopback
/// ports and a file action that writes one tab-separated line per message:
/// input, PRI, facility, severity, host name, tag, msg. Only those two
/// inputs are loaded (no local socket, no kernel log).
///
/// Start() picks free ports the first time, starts the daemon and returns
/// once both inputs demonstrably receive (a probe over each arrives); a port
/// taken in between makes it pick new ones and try again. Stop() ends the
/// daemon by its own PID; a later Start() reuses the same ports, so clients
/// pointed at them keep working. Every failure throws std::runtime_error
/// with the daemon's own error output.
///
/// The daemon is told to end when the thread that started it ends (so a
/// crashed test leaves none behind): call Start() from the test's main
/// thread, as GoogleTest and QTest do.
class RsyslogFixture {
public:
    RsyslogFixture();
    ~RsyslogFixture();
    RsyslogFixture(const RsyslogFixture&) = delete;
    RsyslogFixture& operator=(const RsyslogFixture&) = delete;

    /// Before the first Start(): also listen with TLS on TlsPort() (imtcp
    /// with the "ossl" stream driver, RFC 5425).
    void EnableTls(const RsyslogTlsFiles& files);
    /// Before the first Start(): also listen for RELP on RelpPort() (imrelp),
    /// over TLS when tls is given.
    void EnableRelp(const RsyslogTlsFiles* tls = nullptr);

    void Start();
    void Stop();
    /// Before Start: also listen on ::1, on the same port numbers.
    void EnableIpv6() { ipv6_ = true; }

    /// Before Start(): also forward every received message (probes
    /// excluded) over TCP to 127.0.0.1:port with omfwd, as RFC 5424 in
    /// octet-counted frames, or as RFC 3164 lines when octetCounted is false.
    void ForwardTo(int port, bool octetCounted = true) {
        forwardPort_ = port;
        forwardOctetCounted_ = octetCounted;
    }
    bool IsRunning() const { return pid_ > 0; }

    int UdpPort() const { return udpPort_; }
    int TcpPort() const { return tcpPort_; }
    int TlsPort() const { return tlsPort_; }
    int RelpPort() const { return relpPort_; }
    const std::string& Folder() const { return folder_; }
    /// The same messages (probes excluded) as a daemon's log file holds
    /// them: "Dec 13 05:20:48 host tag: msg", one line each.
    std::string StorePath() const { return folder_ + "/store.log"; }

    /// Every complete line the file action wrote so far (probes excluded).
    std::vector<std::string> Lines() const;
    std::vector<RsyslogMessage> Messages() const;
    /// Waits until at least count lines are there or timeout passed; returns
    /// whether they are.
    bool WaitForLines(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    /// WaitForLines, then Messages(); fewer than count when it timed out.
    std::vector<RsyslogMessage> WaitForMessages(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    /// What the daemon wrote to its standard error so far.
    std::string ErrorOutput() const;

    static RsyslogMessage Parse(const std::string& line);

    /// Every message (probes excluded) with the RFC 5424 header fields
    /// rsyslog parsed: a second file of the same messages.
    std::vector<RsyslogRfc5424Message> Rfc5424Messages() const;
    std::vector<RsyslogRfc5424Message> WaitForRfc5424Messages(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void PickPorts();
    void WriteConfig() const;
    bool Launch(std::string& failure);
    void Kill();

    std::string folder_;
    int udpPort_ = 0;
    int tcpPort_ = 0;
    pid_t pid_ = -1;
    bool tls_ = false;
    RsyslogTlsFiles tlsFiles_;
    bool relp_ = false;
    bool relpTls_ = false;
    RsyslogTlsFiles relpTlsFiles_;
    int tlsPort_ = 0;
    int relpPort_ = 0;
    int probeCounter_ = 0;
    bool ipv6_ = false;
    int forwardPort_ = 0;
    bool forwardOctetCounted_ = true;
};

}  // namespace lumbrelle::test
