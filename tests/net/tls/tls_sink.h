/*
 * Runs a loopback TLS receiver for tests. The constructor binds a free port, then a background
 * thread accepts one connection at a time, completes its handshake, reads until the peer closes
 * and records a SinkSession for it. Each result is appended under mutex_ and announced through
 * ended_, which is what WaitForSessions waits on. The destructor raises stopping_, wakes the
 * thread's poll through the eventfd and shuts down the connection being served, then joins.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "net/tls/tls_server.h"

namespace lumbrelle::test {

/// What one TLS connection to a TlsSink brought.
struct SinkSession {
    // Decrypted bytes in arrival order; after a mid-stream failure it holds what came before the
    // error.
    std::string data;
    std::string error;  ///< the TlsError text, "" when the session ended in order
    // Filled, like protocol, only once the handshake completed; both stay empty when it failed.
    std::string subject;
    std::string protocol;
};

/// Listens on a loopback port (IPv4, or IPv6 with v6) and serves one TLS
/// connection after another on its own thread with blocking sockets,
/// keeping what each brought. readDelay slows every read down, so a client
/// meets a full socket buffer.
class TlsSink {
public:
    // context is held by reference and must outlive the sink, since the thread uses it for every
    // connection. Throws std::runtime_error if bind, listen or getsockname fails.
    explicit TlsSink(const TlsServerContext& context, bool v6 = false,
                     std::chrono::milliseconds readDelay = {})
        : context_(context), readDelay_(readDelay) {
        listen_.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The zero port makes bind pick a free one; getsockname then writes the real address back
        // into this storage, with len as in/out size.
        sockaddr_storage addr{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_.get(), 16) != 0 ||
            ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        // Created before the thread starts, because Serve polls it from its first iteration.
        stop_.reset(::eventfd(0, EFD_CLOEXEC));
        thread_ = std::thread([this] { Serve(); });
    }

    ~TlsSink() {
        // Set before waking the thread, so a session loop that is between reads sees it and ends
        // with "the sink was stopped".
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(stop_.get(), &one, sizeof one);
        // Only a connection in service has current_ >= 0; shutting it down ends its blocking calls
        // instead of leaving them to the 5 s receive timeout.
        const int current = current_.load();
        if (current >= 0) ::shutdown(current, SHUT_RDWR);
        thread_.join();
    }

    int Port() const { return port_; }

    /// Waits until count sessions have ended (at most 5 s); returns them all.
    std::vector<SinkSession> WaitForSessions(std::size_t count) {
        std::unique_lock lock(mutex_);
        // May return fewer than count sessions when the deadline passes, so callers check the
        // size. The copy keeps the caller off the vector the thread appends to.
        ended_.wait_for(lock, std::chrono::seconds(5), [&] { return sessions_.size() >= count; });
        return sessions_;
    }

private:
    void Serve() {
        for (;;) {
            pollfd p[2] = {{listen_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            // Returns on a poll error, after 10 s with neither a connection nor a stop, or once
            // the stop eventfd is readable. The stop wins even when a connection is waiting too.
            if (::poll(p, 2, 10000) <= 0 || (p[1].revents & POLLIN) != 0) return;
            UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn) continue;
            // Bounds every blocking read, so a stuck client cannot hold the sink.
            const timeval bound{5, 0};
            ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            // Published before conn is moved into the session, so the destructor can still reach
            // this descriptor.
            current_ = conn.get();
            SinkSession result;
            try {
                TlsServerSession session(context_, std::move(conn), "test client");
                while (session.Handshake() != TlsIo::kDone) {
                }
                result.subject = session.PeerSubject();
                result.protocol = session.Protocol();
                char buffer[16384];
                for (;;) {
                    // Sleeping before every read keeps the socket buffers full, so a writing
                    // client has to block. stopping_ is checked after the sleep, so a stop during
                    // the delay is noticed.
                    if (readDelay_.count() > 0) std::this_thread::sleep_for(readDelay_);
                    if (stopping_) throw TlsError("the sink was stopped");
                    std::size_t got = 0;
                    const TlsIo io = session.Read(buffer, sizeof buffer, got);
                    // A clean close leaves error as "".
                    if (io == TlsIo::kClosed) break;
                    if (io != TlsIo::kDone) throw TlsError("read timed out");
                    result.data.append(buffer, got);
                }
            } catch (const std::exception& e) {
                // Any exception, from the handshake or from a read, ends only this session; the
                // loop goes on to accept the next one.
                result.error = e.what();
            }
            current_ = -1;
            std::lock_guard lock(mutex_);
            sessions_.push_back(std::move(result));
            ended_.notify_all();
        }
    }

    // A reference, not a copy: the caller's context must live as long as the sink.
    const TlsServerContext& context_;
    std::chrono::milliseconds readDelay_;
    UniqueFd listen_;
    UniqueFd stop_;
    int port_ = 0;
    std::atomic<int> current_{-1};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<SinkSession> sessions_;
    std::thread thread_;
};

}  // namespace lumbrelle::test
