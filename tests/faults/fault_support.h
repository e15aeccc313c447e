#pragma once

// What the fault tests share: the run length (shortened in the everyday test
// run, full with LUMBRELLE_FAULTS=long, as `make faults` sets it), the
// process's open descriptors and threads, and a TCP receiver whose reading
// can be held back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace lumbrelle::test {

inline bool LongRun() {
    const char* value = std::getenv("LUMBRELLE_FAULTS");
    return value != nullptr && std::string(value) == "long";
}

// `full` in a long run, `everyday` otherwise.
inline int Scaled(int full, int everyday) {
    return LongRun() ? full : everyday;
}

inline std::size_t CountEntries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// Open descriptors and threads of this process. The descriptor count
// includes the one the directory listing itself holds while it counts,
// which cancels out between two readings.
struct ProcessResources {
    std::size_t descriptors = CountEntries("/proc/self/fd");
    std::size_t threads = CountEntries("/proc/self/task");
};

// Threads end a little after join() returns as far as /proc is concerned;
// give them a bounded moment.
inline ProcessResources SettledResources(const ProcessResources& want) {
    ProcessResources now;
    for (int i = 0; i < 200 && (now.descriptors != want.descriptors || now.threads != want.threads);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = ProcessResources();
    }
    return now;
}

inline UniqueFd LoopbackListener(int& port, int backlog = 128, int receiveBuffer = 0) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) throw std::runtime_error("socket");
    const int fd = listener.get();
    // Set before listen(), so accepted connections inherit it.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("bind/listen on loopback");
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Reads everything a connection delivers until its peer closes it, or until
// the deadline.
inline std::string ReadToEnd(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// A TCP receiver on loopback that accepts connections and reads nothing
// until Drain() is called; from then on it reads everything, on its own
// thread, into Received(). A small receive buffer makes a writer block
// sooner.
class StallingReceiver {
public:
    explicit StallingReceiver(int receiveBuffer = 0)
        : listener_(LoopbackListener(port_, 4, receiveBuffer)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~StallingReceiver() {
        stop_ = true;
        thread_.join();
    }
    StallingReceiver(const StallingReceiver&) = delete;
    StallingReceiver& operator=(const StallingReceiver&) = delete;

    int Port() const { return port_; }
    void Drain() { draining_ = true; }
    std::string Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t ReceivedLines() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const char c : received_) n += c == '\n';
        return n;
    }

private:
    void Run() {
        char buffer[65536];
        while (!stop_) {
            std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
            if (draining_)
                for (const UniqueFd& fd : connections_) fds.push_back({fd.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (fd) connections_.push_back(std::move(fd));
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
    }

    int port_ = 0;
    UniqueFd listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> draining_{false};
    std::vector<UniqueFd> connections_;  // the receiver thread's own
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// Whether the thread `tid` of this process sits in a send system call, from
// /proc. glibc's send() is sendto() on Linux; the number of that call
// differs between architectures, so it comes from the build's own headers.
inline bool ThreadIsInSend(long tid) {
    std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(), "r");
    if (f == nullptr) return false;
    long number = -1;
    const bool read = std::fscanf(f, "%ld", &number) == 1;
    std::fclose(f);
    return read && number == SYS_sendto;
}

// Waits (bounded) until thread `tid` has sat in one send for `settle` without
// a break: a writer the receiver's full buffers hold back, not one that is
// merely busy.
inline bool WaitUntilBlockedInSend(long tid, std::chrono::milliseconds settle,
                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto inSendSince = std::chrono::steady_clock::now();
    bool inSend = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool now = ThreadIsInSend(tid);
        if (now && !inSend) inSendSince = std::chrono::steady_clock::now();
        inSend = now;
        if (inSend && std::chrono::steady_clock::now() - inSendSince >= settle) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace lumbrelle::test
