// The main window under load, offscreen, against loopback receivers:
// - the auto-sender's rate at 1, 10 and 250 ms and its evenness at 1 ms;
// - with 500,000 history rows and the auto-sender at 1 ms: how long a click
//   on Stop waits, and what one send with its new row costs;
// - the first TCP send to a loopback server, connect included.
//
//   sender_bench [seconds per auto-sender run]   (default 30)

#include "ui/sender.h"

#include "app/app_paths.h"
#include "net/tcp_client.h"
#include "ui/history_model.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using lumbrelle::TFormSender;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Row(const char* what, double value, const char* unit, const char* goal) {
    std::printf("  %-62s %10.3f %-4s goal: %s\n", what, value, unit, goal);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int LoopbackSocket(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Receives on its own thread, so the window's thread does nothing but its own
// work, and keeps the kernel's arrival time of each datagram (not when this
// thread got round to reading it).
class TimedUdpSink {
public:
    using Stamp = std::int64_t;  // nanoseconds, kernel receive time

    TimedUdpSink() : fd_(LoopbackSocket(SOCK_DGRAM)) {
        int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        thread_ = std::thread([this] { Run(); });
    }
    ~TimedUdpSink() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return PortOf(fd_); }
    std::vector<Stamp> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(arrivals_, {});
    }

private:
    void Run() {
        char buffer[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            for (;;) {
                iovec io{buffer, sizeof buffer};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
                msghdr message{};
                message.msg_iov = &io;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                if (::recvmsg(fd_, &message, MSG_DONTWAIT) <= 0) break;
                Stamp stamp = 0;
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
                     c = CMSG_NXTHDR(&message, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec ts;
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        stamp = Stamp{ts.tv_sec} * 1000000000 + ts.tv_nsec;
                    }
                }
                std::lock_guard lock(mutex_);
                arrivals_.push_back(stamp);
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Stamp> arrivals_;
    std::thread thread_;
};

// Accepts and reads everything on its own thread.
class DrainingTcpServer {
public:
    DrainingTcpServer() : fd_(LoopbackSocket(SOCK_STREAM)) {
        ::listen(fd_, 128);
        thread_ = std::thread([this] { Run(); });
    }
    ~DrainingTcpServer() {
        stop_ = true;
        thread_.join();
        for (const int c : connections_) ::close(c);
        ::close(fd_);
    }
    int Port() const { return PortOf(fd_); }

private:
    void Run() {
        char buffer[4096];
        while (!stop_) {
            std::vector<pollfd> polls{{fd_, POLLIN, 0}};
            for (const int c : connections_) polls.push_back({c, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
            if (polls[0].revents & POLLIN)
                connections_.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
            for (std::size_t i = 1; i < polls.size(); ++i)
                if (polls[i].revents) ::recv(polls[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::vector<int> connections_;
    std::thread thread_;
};

// The 1 ms figures measure the machine as much as the program: other work
// on the cores delays the window's thread, and ticks due meanwhile are not
// made up. The load is printed beside them.
double LoadAverage() {
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

void RunEventLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void Target(TFormSender& form, int protocolIndex, int port) {
    form.TntComboBoxTCPUDP->setCurrentIndex(protocolIndex);
    form.TntEditIP->setText(QStringLiteral("127.0.0.1"));
    form.TntEditPort->setText(QString::number(port));
    form.MemoMsg->setPlainText(QStringLiteral("bench: auto-sender message"));
}

void AutoSenderRates(TFormSender& form, int seconds) {
    std::printf("\nAuto-sender, %d s per interval, UDP to a loopback sink (load average %.2f)\n",
                seconds, LoadAverage());
    TimedUdpSink sink;
    Target(form, 0, sink.Port());
    for (const int interval : {1, 10, 250}) {
        form.History()->Clear();
        form.TntEditInterval->setText(QString::number(interval));
        sink.Take();
        const auto start = Clock::now();
        form.TntButtonStart->click();
        RunEventLoopFor(std::chrono::seconds(seconds));
        form.TntButtonStop->click();
        const auto stop = Clock::now();
        RunEventLoopFor(std::chrono::milliseconds(200));  // datagrams still in flight
        std::vector<TimedUdpSink::Stamp> arrivals = sink.Take();
        std::sort(arrivals.begin(), arrivals.end());
        const double expected = Ms(stop - start) / interval;
        const double deviation =
            100.0 * (static_cast<double>(arrivals.size()) - expected) / expected;
        char what[128];
        std::snprintf(what, sizeof what, "interval %3d ms: %zu received, %.0f expected; deviation",
                      interval, arrivals.size(), expected);
        Row(what, deviation, "%", "within +-1 %");
        if (interval == 1) {
            std::size_t most = 0;
            for (std::size_t i = 0, j = 0; i < arrivals.size(); ++i) {
                while (j < arrivals.size() && arrivals[j] - arrivals[i] < 10000000) ++j;
                most = std::max(most, j - i);
            }
            Row("interval   1 ms: most datagrams in any 10 ms window", static_cast<double>(most),
                "", "<= 11");
            std::printf("  (load average now %.2f: other work on the cores costs ticks at 1 ms)\n",
                        LoadAverage());
        }
    }
}

void Responsiveness(TFormSender& form) {
    std::printf("\nResponsiveness with 500,000 history rows, auto-sender at 1 ms\n");
    TimedUdpSink sink;
    Target(form, 0, sink.Port());
    form.History()->Clear();
    RunEventLoopFor(std::chrono::milliseconds(100));
    const std::size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
    std::size_t textBytes = 0;
    for (int i = 0; i < 500000; ++i) {
        const std::string text = "bench: " + std::to_string(i);
        textBytes += text.size();
        form.History()->InsertAtTop(std::string_view("12/12/26 1:02:03 PM"), "127.0.0.1", "Kernel",
                                    "Debug", text);
    }
    RunEventLoopFor(std::chrono::milliseconds(100));
    const std::size_t heapAfter = mallinfo2().uordblks + mallinfo2().hblkhd;
    Row("heap per row beyond its message text, the window's list included",
        (static_cast<double>(heapAfter - heapBefore) - static_cast<double>(textBytes)) / 500000.0,
        "B", "<= 200");

    Clock::time_point clicked;
    QObject::connect(form.TntButtonStop, &QPushButton::clicked, [&] { clicked = Clock::now(); });
    std::vector<double> waits;
    form.TntEditInterval->setText(QStringLiteral("1"));
    for (int k = 0; k < 20; ++k) {
        form.TntButtonStart->click();
        RunEventLoopFor(std::chrono::milliseconds(100 + 10 * k));
        // A click queued as the platform queues one: press and release.
        const QPointF centre = QRectF(form.TntButtonStop->rect()).center();
        clicked = {};
        const auto posted = Clock::now();
        QCoreApplication::postEvent(
            form.TntButtonStop, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                form.TntButtonStop->mapToGlobal(centre),
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(form.TntButtonStop,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                    form.TntButtonStop->mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        const auto limit = Clock::now() + std::chrono::seconds(5);
        while (clicked == Clock::time_point{} && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        waits.push_back(clicked == Clock::time_point{} ? 5000.0 : Ms(clicked - posted));
        if (form.Timer.isActive()) form.TntButtonStop->click();
    }
    std::printf("  (history now %d rows)\n", form.History()->rowCount());
    Row("click on Stop handled after, median of 20", Median(waits), "ms", "-");
    Row("click on Stop handled after, slowest of 20", *std::max_element(waits.begin(), waits.end()),
        "ms", "<= 50");

    std::vector<double> sends, sendsWithPaint;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        form.TntButtonSend->click();
        const auto t1 = Clock::now();
        QCoreApplication::processEvents();
        sends.push_back(Ms(t1 - t0));
        sendsWithPaint.push_back(Ms(Clock::now() - t0));
    }
    char what[128];
    std::snprintf(what, sizeof what, "one send with its new row (%d rows), median",
                  form.History()->rowCount());
    Row(what, Median(sends), "ms", "< 0.5");
    Row("the same plus the repaint that follows, median", Median(sendsWithPaint), "ms", "-");
    sink.Take();
}

void FirstTcpSend(TFormSender& form) {
    std::printf("\nFirst TCP send to a loopback server, connect included\n");
    DrainingTcpServer server;
    Target(form, 1, server.Port());
    std::vector<double> firsts, laters;
    int failures = 0;
    for (int i = 0; i < 50; ++i) {
        form.SetTcpConnection(false);
        auto t0 = Clock::now();
        form.TntButtonSend->click();
        firsts.push_back(Ms(Clock::now() - t0));
        if (form.StatusText() != QStringLiteral("SysLog message sent.")) ++failures;
        t0 = Clock::now();
        form.TntButtonSend->click();
        laters.push_back(Ms(Clock::now() - t0));
    }
    if (failures) std::printf("  %d sends failed: %s\n", failures, qPrintable(form.StatusText()));
    Row("first send, connect included, median of 50", Median(firsts), "ms", "< 5");
    Row("first send, connect included, slowest of 50",
        *std::max_element(firsts.begin(), firsts.end()), "ms", "< 5");
    Row("a later send on the open connection, median", Median(laters), "ms", "-");
    form.SetTcpConnection(false);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    lumbrelle::CopyAlternateRowColor();
    TFormSender form;
    form.show();
    RunEventLoopFor(std::chrono::milliseconds(200));
    std::printf("Main window benchmarks (offscreen)\n");
    FirstTcpSend(form);
    Responsiveness(form);
    AutoSenderRates(form, seconds);
    return 0;
}
