// The main window under load, against loopback receivers:
// - the auto-sender's rate at 1, 10 and 250 ms and its evenness at 1 ms,
//   offscreen and on a real display (Xvfb with openbox, the xcb platform),
//   where drawing reaches an X server; with what drawing the list costs on each;
// - with 500,000 history rows and the auto-sender at 1 ms: how long a click
//   on Stop waits, and what one send with its new row costs (offscreen);
// - the first TCP send to a loopback server, connect included (offscreen).
//
//   sender_bench [seconds per auto-sender run]   (default 30)
//
// The display run is a child process of this one (one platform per
// application) on an Xvfb and openbox that this program starts and stops.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "app/app_paths.h"
#include "common/unique_fd.h"
#include "net/tcp_client.h"
#include "ui/history_model.h"
#include "ui/precise_timer.h"
#include "ui/sender.h"

extern char** environ;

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
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        int on = 1;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        thread_ = std::thread([this] { Run(); });
    }
    ~TimedUdpSink() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return PortOf(fd_.get()); }
    std::vector<Stamp> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(arrivals_, {});
    }

private:
    void Run() {
        char buffer[2048];
        while (!stop_) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            for (;;) {
                iovec io{buffer, sizeof buffer};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
                msghdr message{};
                message.msg_iov = &io;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                if (::recvmsg(fd_.get(), &message, MSG_DONTWAIT) <= 0) break;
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

    lumbrelle::UniqueFd fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Stamp> arrivals_;
    std::thread thread_;
};

// Accepts and reads everything on its own thread.
class DrainingTcpServer {
public:
    DrainingTcpServer() : fd_(LoopbackSocket(SOCK_STREAM)) {
        ::listen(fd_.get(), 128);
        thread_ = std::thread([this] { Run(); });
    }
    ~DrainingTcpServer() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return PortOf(fd_.get()); }

private:
    void Run() {
        char buffer[4096];
        while (!stop_) {
            std::vector<pollfd> polls{{fd_.get(), POLLIN, 0}};
            for (const auto& c : connections_) polls.push_back({c.get(), POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
            if (polls[0].revents & POLLIN)
                connections_.emplace_back(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            for (std::size_t i = 1; i < polls.size(); ++i)
                if (polls[i].revents) ::recv(polls[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        }
    }

    lumbrelle::UniqueFd fd_;
    std::atomic<bool> stop_{false};
    std::vector<lumbrelle::UniqueFd> connections_;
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

double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Times each event the window's thread handles at top level while switched
// on: the ticks (the timer's descriptor turning readable) apart from
// everything else, which at 1 ms is mostly drawing the list and keeping it up
// to date. A tick due while one stretch of other work runs waits for it; a
// stretch longer than the interval costs the deadlines it spans, less the one
// pending tick that then runs. Stretches are measured in the thread's CPU
// time, which other work on the machine does not inflate (it leaves out what
// the thread waits for, such as the X server), and in elapsed time.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Split {
        long ticks = 0;
        double tickMs = 0;
        double otherMs = 0;
        long longStretches = 0;  // other work of 1 ms of CPU time or more at once
        double longMs = 0;
        double deadlinesLost = 0;         // to the long stretches, at 1 ms, by CPU time
        double deadlinesLostElapsed = 0;  // the same by elapsed time
    };
    bool timing = false;
    Split split;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!timing || depth_ > 0) return QApplication::notify(receiver, event);
        const bool tick = event->type() == QEvent::SockAct;
        ++depth_;
        const double cpu0 = ThreadCpuMs();
        const auto t0 = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        const double elapsed = Ms(Clock::now() - t0);
        const double spent = ThreadCpuMs() - cpu0;
        --depth_;
        if (tick) {
            ++split.ticks;
            split.tickMs += spent;
        } else {
            split.otherMs += spent;
            if (spent >= 1.0) {
                ++split.longStretches;
                split.longMs += spent;
                split.deadlinesLost += spent - 1.0;
            }
            if (elapsed >= 1.0) split.deadlinesLostElapsed += elapsed - 1.0;
        }
        return result;
    }

private:
    int depth_ = 0;
};

TimingApplication* Timing() {
    return static_cast<TimingApplication*>(QCoreApplication::instance());
}

struct RunResult {
    std::size_t received = 0;
    double expected = 0;
    double deviation() const {
        return expected > 0 ? 100.0 * (static_cast<double>(received) - expected) / expected : 0;
    }
};

// One stretch of sending at `interval` ms: by the window's auto-sender, or by
// the timer alone on a plain socket (the baseline: what this machine, at its
// present load, lets a thread that does nothing else achieve).
RunResult RunFor(TFormSender& form, TimedUdpSink& sink, int interval, Clock::duration length,
                 bool windowSends, std::vector<TimedUdpSink::Stamp>* arrivals = nullptr) {
    const lumbrelle::UniqueFd socket(LoopbackSocket(SOCK_DGRAM));
    const int fd = socket.get();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(sink.Port()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    lumbrelle::PreciseTimer bare;
    bare.setInterval(static_cast<std::uint32_t>(interval));
    QObject::connect(&bare, &lumbrelle::PreciseTimer::timeout, [fd] {
        static const char kLine[] = "<8>Dec 12 20:07:05 bench bench: auto-sender message";
        ::send(fd, kLine, sizeof kLine - 1, 0);
    });
    sink.Take();
    const auto start = Clock::now();
    if (windowSends) {
        form.TntEditInterval->setText(QString::number(interval));
        form.TntButtonStart->click();
    } else {
        bare.start();
    }
    RunEventLoopFor(std::chrono::duration_cast<std::chrono::milliseconds>(length));
    if (windowSends) form.TntButtonStop->click();
    bare.stop();
    const auto stop = Clock::now();
    RunEventLoopFor(std::chrono::milliseconds(50));  // datagrams still in flight
    std::vector<TimedUdpSink::Stamp> got = sink.Take();
    // The deadlines that fell within the run: whole intervals from the start.
    RunResult result{got.size(), std::floor(Ms(stop - start) / interval)};
    if (arrivals) arrivals->insert(arrivals->end(), got.begin(), got.end());
    return result;
}

void AutoSenderRates(TFormSender& form, int seconds) {
    std::printf("\nAuto-sender, %d s per interval, UDP to a loopback sink (load average %.2f)\n",
                seconds, LoadAverage());
    TimedUdpSink sink;
    Target(form, 0, sink.Port());
    form.History()->Clear();

    // At 1 ms, seconds of the window and of the baseline alternate, so both
    // meet the same load on the machine.
    RunResult window, baseline;
    std::vector<TimedUdpSink::Stamp> arrivals;
    double cpuMs = 0;
    Timing()->split = {};
    for (int round = 0; round < seconds; ++round) {
        const RunResult b = RunFor(form, sink, 1, std::chrono::seconds(1), false);
        baseline.received += b.received;
        baseline.expected += b.expected;
        std::vector<TimedUdpSink::Stamp> got;
        const double cpu0 = ThreadCpuMs();
        Timing()->timing = true;
        const RunResult w = RunFor(form, sink, 1, std::chrono::seconds(1), true, &got);
        Timing()->timing = false;
        cpuMs += ThreadCpuMs() - cpu0;
        window.received += w.received;
        window.expected += w.expected;
        // Evenness within each stretch; the gap between stretches is not the window's.
        std::sort(got.begin(), got.end());
        arrivals.insert(arrivals.end(), got.begin(), got.end());
        arrivals.push_back(-1);  // marks the end of a stretch
    }
    char what[128];
    std::snprintf(what, sizeof what,
                  "interval   1 ms, the timer alone: %zu received, %.0f expected",
                  baseline.received, baseline.expected);
    Row(what, baseline.deviation(), "%", "- (baseline: the machine)");
    std::snprintf(what, sizeof what, "interval   1 ms, the window: %zu received, %.0f expected",
                  window.received, window.expected);
    Row(what, window.deviation(), "%", "within +-1 %");
    Row("interval   1 ms, the window's deviation beyond the baseline's",
        window.deviation() - baseline.deviation(), "%", "within +-1 %");
    std::size_t most = 0;
    std::vector<double> gaps;
    for (std::size_t i = 0, j = 0; i < arrivals.size(); ++i) {
        if (arrivals[i] < 0) continue;
        j = std::max(j, i);
        while (j < arrivals.size() && arrivals[j] >= 0 && arrivals[j] - arrivals[i] < 10000000) ++j;
        most = std::max(most, j - i);
        if (i + 1 < arrivals.size() && arrivals[i + 1] >= 0)
            gaps.push_back(static_cast<double>(arrivals[i + 1] - arrivals[i]) / 1e6);
    }
    Row("interval   1 ms: most datagrams in any 10 ms window", static_cast<double>(most), "",
        "<= 11");
    std::sort(gaps.begin(), gaps.end());
    Row("interval   1 ms: gap between datagrams, 99th percentile",
        gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100], "ms", "-");
    Row("interval   1 ms: the window's thread busy (CPU time / run time)",
        100.0 * cpuMs / (1000.0 * seconds), "%", "-");
    const TimingApplication::Split& split = Timing()->split;
    Row("interval   1 ms: one tick (send and new row), mean CPU time",
        split.ticks ? split.tickMs / static_cast<double>(split.ticks) : 0, "ms", "-");
    Row("interval   1 ms: other work (drawing, list upkeep), CPU time a second",
        split.otherMs / seconds, "ms", "-");
    std::snprintf(what, sizeof what,
                  "interval   1 ms: of it in stretches of 1 ms or more (%.1f a second)",
                  static_cast<double>(split.longStretches) / seconds);
    Row(what, split.longMs / seconds, "ms", "-");
    Row("interval   1 ms: deadlines those stretches cost, share of all",
        window.expected > 0 ? 100.0 * split.deadlinesLost / window.expected : 0, "%", "<= 1 %");
    std::printf("  (load average now %.2f: other work on the cores costs ticks at 1 ms)\n",
                LoadAverage());

    for (const int interval : {10, 250}) {
        const RunResult r = RunFor(form, sink, interval, std::chrono::seconds(seconds), true);
        std::snprintf(what, sizeof what, "interval %3d ms: %zu received, %.0f expected; deviation",
                      interval, r.received, r.expected);
        Row(what, r.deviation(), "%", "within +-1 %");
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

// What drawing the list costs, the window shown at its size with a screenful
// of rows: one frame (the list laid out and drawn, as while rows pour in) is
// what a tick due meanwhile waits for.
void DrawingCost(TFormSender& form) {
    form.History()->Clear();
    for (int i = 0; i < 100; ++i)
        form.History()->InsertAtTop(std::string_view("12 Dec 2026 20:07:05"), "127.0.0.1", "Kernel",
                                    "Debug", "bench: " + std::to_string(i));
    RunEventLoopFor(std::chrono::milliseconds(200));
    QTableView* list = form.TntListViewSend;
    std::vector<double> frames, window;
    for (int i = 0; i < 100; ++i) {
        auto t0 = Clock::now();
        list->doItemsLayout();
        list->repaint();
        frames.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        form.repaint();
        window.push_back(Ms(Clock::now() - t0));
        QCoreApplication::processEvents();
    }
    Row("one frame of the list (layout and repaint), median of 100", Median(frames), "ms", "-");
    Row("one repaint of the whole window, median of 100", Median(window), "ms", "-");
    form.History()->Clear();
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a free display (it writes the number it took to a pipe) and
// openbox on it, runs this program's auto-sender part there, and stops both.
void RunOnDisplay(const char* self, int seconds) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    const lumbrelle::UniqueFd readyIn(ends[0]);
    lumbrelle::UniqueFd readyOut(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, readyIn.get());
    const pid_t xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(readyOut.get()), "-screen", "0",
                              "1280x1024x24", "-nolisten", "tcp"},
                             {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    readyOut.reset();  // Xvfb's copy alone keeps the pipe open
    std::string number;
    char c = 0;
    pollfd p{readyIn.get(), POLLIN, 0};
    while (::poll(&p, 1, 10000) == 1 && ::read(readyIn.get(), &c, 1) == 1 && c != '\n') number += c;
    if (xvfb < 0 || number.empty()) {
        std::printf("\n(no display run: Xvfb could not be started)\n");
        Stop(xvfb);
        return;
    }
    const std::string display = "DISPLAY=:" + number;
    const pid_t openbox = Spawn({"openbox"}, {display});
    std::this_thread::sleep_for(std::chrono::seconds(1));  // lets openbox manage the screen
    std::fflush(stdout);
    const pid_t child =
        Spawn({self, "--display-run", std::to_string(seconds)}, {display, "QT_QPA_PLATFORM=xcb"});
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (child <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("\n(the display run failed)\n");
    Stop(openbox);
    Stop(xvfb);
}

}  // namespace

int main(int argc, char** argv) {
    // sender_bench --display-run SECONDS: the child on Xvfb, platform from the environment.
    const bool displayRun = argc > 2 && std::strcmp(argv[1], "--display-run") == 0;
    if (!displayRun) qputenv("QT_QPA_PLATFORM", "offscreen");
    const char* secondsArgument = displayRun ? argv[2] : (argc > 1 ? argv[1] : nullptr);
    const int seconds = secondsArgument ? std::max(1, std::atoi(secondsArgument)) : 30;
    TimingApplication app(argc, argv);
    lumbrelle::CopyAlternateRowColor();
    TFormSender form;
    form.show();
    RunEventLoopFor(std::chrono::milliseconds(displayRun ? 1000 : 200));
    if (displayRun) {
        std::printf("\nMain window on a real display (%s, Xvfb with openbox)\n",
                    qPrintable(QGuiApplication::platformName()));
        DrawingCost(form);
        AutoSenderRates(form, seconds);
        return 0;
    }
    std::printf("Main window benchmarks (offscreen)\n");
    FirstTcpSend(form);
    Responsiveness(form);
    DrawingCost(form);
    AutoSenderRates(form, seconds);
    std::fflush(stdout);
    RunOnDisplay(argv[0], seconds);
    return 0;
}
