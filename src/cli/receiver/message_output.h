#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/transport.h"
#include "common/unique_fd.h"
#include "delivery/mark.h"
#include "net/listen_address.h"
#include "syslog/syslog_parser.h"

namespace lumbrelle {

/// One message as the receiver saw it, for showing or writing.
struct ReceivedMessage {
    std::string_view raw;
    const ParsedSyslog* parsed = nullptr;
    const MarkScanResult* mark = nullptr;
    Transport transport = Transport::kUdp;
    const SocketAddress* peer = nullptr;  ///< the sender's address and port, when known
    std::string_view peerText;  ///< the peer already as text (a RELP peer: its address alone)
    bool truncated = false;
    std::int64_t receivedUs = 0;
    bool read = false;  ///< a line of a --read input (peerText names it), not from the network
};

/// "local0.notice" for a PRI, "?" parts for codes outside the tables.
std::string PriorityName(int facility, int severity);

/// The text with every control character written as \xNN, so a received
/// message can never drive the terminal it is shown on: C0, DEL, C1 (U+0080
/// to U+009F, byte by byte) and every byte that is not part of valid UTF-8.
void AppendEscaped(std::string& out, std::string_view text);

/// The line --show prints for a message (no newline).
std::string ShowLine(const ReceivedMessage& message);

/// The JSON object --jsonl writes for a message (one line, no newline).
/// Bytes that are not UTF-8 are replaced, never refused.
std::string JsonLine(const ReceivedMessage& message);

/// Writes data to fd, waiting while fd cannot take more, until it is all
/// written or, while fd is blocked, stopFd (when >= 0) becomes readable: a
/// pager that stopped reading cannot hold the program past a stop. Returns
/// 0, or the errno of the failure (ECANCELED for the stop). With
/// idleLimitMs >= 0 it also gives up (ECANCELED) once fd has taken nothing
/// for that long.
int WriteAllOrStop(int fd, std::string_view data, int stopFd, int idleLimitMs = -1);

/// Where per-message lines go: the show stream and the --jsonl file, each
/// buffered and flushed at every Flush().
class MessageOutput {
public:
    /// show: print lines to `out`; jsonlPath: also write there (created or
    /// truncated; throws std::runtime_error naming the file when it cannot).
    /// A write that waits on a blocked output gives up once stopFd (when
    /// >= 0) is readable, and the lines it held are lost without an error.
    MessageOutput(bool show, std::FILE* out, const std::string& jsonlPath);
    ~MessageOutput();
    MessageOutput(const MessageOutput&) = delete;
    MessageOutput& operator=(const MessageOutput&) = delete;

    bool Active() const { return show_ || jsonl_; }
    void SetStop(int stopFd) { stopFd_ = stopFd; }
    /// The stop was taken in (its descriptor is quiet again): from now on a
    /// blocked output is given up at once rather than waited for.
    void StopTaken() { idleLimitMs_ = 0; }
    /// Adds a message's lines; false once a write has failed.
    bool Write(const ReceivedMessage& message);
    /// Hands buffered lines to the system; false once a write has failed
    /// (disk full, closed pipe), and Error() says which and why.
    bool Flush();
    const std::string& Error() const { return error_; }

private:
    bool show_;
    std::FILE* out_;
    UniqueFd jsonl_;
    int stopFd_ = -1;
    int idleLimitMs_ = -1;
    std::string jsonlPath_;
    std::string showBuffer_;
    std::string jsonlBuffer_;
    std::string error_;
};

}  // namespace lumbrelle
