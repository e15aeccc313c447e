// The main window against receivers that restart or stop reading, and bad
// input typed into it: every message the window reported as sent reaches the
// receiver in order, failures show in the status bar, and the window keeps
// answering.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "fault_support.h"
#include "support/box_watcher.h"
#include "support/loopback_sinks.h"
#include "support/rsyslog_fixture.h"
#include "ui/history_model.h"
#include "ui/sender.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;

const QString kSent = QStringLiteral("SysLog message sent.");
const QString kErrorPrefix = QStringLiteral("Sending SysLog Error : ");

void Record(const std::string& key, long long value) {
    testing::Test::RecordProperty(key, std::to_string(value));
    std::printf("[figure] %s = %lld\n", key.c_str(), value);
}

class WindowFaultTest : public testing::Test {
protected:
    void SetUp() override {
        CopyAlternateRowColor();
        form = std::make_unique<TFormSender>();
        form->show();
    }

    // Controls are reached by their object names, as a person finds them
    // by their labels; commands run through clicks and key presses.
    template <typename T>
    T* Control(const char* name) const {
        T* control = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    void Click(const char* button) {
        QTest::mouseClick(Control<QAbstractButton>(button), Qt::LeftButton);
    }
    // Picked with the arrow keys, as a person does: the protocol handler runs.
    void PickProtocol(const QString& protocol) {
        auto* list = Control<QComboBox>("TntComboBoxTCPUDP");
        list->setFocus();
        const int wanted = list->findText(protocol);
        while (list->currentIndex() < wanted) QTest::keyClick(list, Qt::Key_Down);
        while (list->currentIndex() > wanted) QTest::keyClick(list, Qt::Key_Up);
    }
    void UseTcp(int port) {
        PickProtocol(QStringLiteral("TCP"));
        Control<QLineEdit>("TntEditIP")->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>("TntEditPort")->setText(QString::number(port));
    }
    void UseUdp(const QString& host, const QString& port) {
        PickProtocol(QStringLiteral("UDP"));
        Control<QLineEdit>("TntEditIP")->setText(host);
        Control<QLineEdit>("TntEditPort")->setText(port);
    }
    // The event loop answers: a queued call runs within a second.
    bool Responsive() {
        bool ran = false;
        QTimer::singleShot(0, form.get(), [&ran] { ran = true; });
        return QTest::qWaitFor([&ran] { return ran; }, 1000);
    }
    int Rows() const { return form->History()->rowCount(); }

    std::unique_ptr<TFormSender> form;
};

// ---- A receiver that restarts under the auto-sender

TEST_F(WindowFaultTest, RestartingReceiverGetsEveryMessageReportedSentAndDowntimeShowsErrors) {
    const int restarts = test::Scaled(5, 2);
    // Sends per phase: at 20 ms, 500 make the five restarts last about a minute.
    const int sendsWhileUp = test::Scaled(500, 60);
    const int errorsWhileDown = test::Scaled(25, 5);

    test::RsyslogFixture rsyslog;
    rsyslog.Start();
    UseTcp(rsyslog.TcpPort());
    form->TntEditInterval->setText(QStringLiteral("20"));

    // After every tick (this slot is connected after the window's own), note
    // what the status says and put the next sequence number into the memo.
    int next = 0;
    int errors = 0;
    std::vector<QString> unexpected;
    std::vector<int> sentPerPhase(1, 0), errorsPerPhase(1, 0);
    form->MemoMsg->setPlainText(QStringLiteral("message seq=0"));
    QObject::connect(&form->Timer, &PreciseTimer::timeout, form.get(), [&] {
        const QString status = form->StatusText();
        if (status == kSent) {
            ++next;
            ++sentPerPhase.back();
            form->MemoMsg->setPlainText(QStringLiteral("message seq=%1").arg(next));
        } else if (status.startsWith(kErrorPrefix)) {
            ++errors;
            ++errorsPerPhase.back();
        } else {
            unexpected.push_back(status);
        }
    });

    Click("TntButtonStart");
    for (int r = 0; r <= restarts; ++r) {
        const int target = next + sendsWhileUp;
        ASSERT_TRUE(QTest::qWaitFor([&] { return next >= target; }, 60000)) << "phase " << r;
        if (r == restarts) break;
        rsyslog.Stop();
        const int errorTarget = errors + errorsWhileDown;
        ASSERT_TRUE(QTest::qWaitFor([&] { return errors >= errorTarget; }, 30000)) << "phase " << r;
        rsyslog.Start();
        sentPerPhase.push_back(0);
        errorsPerPhase.push_back(0);
    }
    Click("TntButtonStop");
    EXPECT_TRUE(unexpected.empty()) << unexpected.front().toStdString();

    const int sent = next;
    const bool all = rsyslog.WaitForLines(static_cast<std::size_t>(sent), 20s);
    std::vector<int> received;
    static const QRegularExpression seq(QStringLiteral("seq=(\\d+)"));
    for (const std::string& line : rsyslog.Lines()) {
        const auto match = seq.match(QString::fromStdString(line));
        if (match.hasMatch()) received.push_back(match.captured(1).toInt());
    }

    Record("restarts", restarts);
    int first = 0;
    for (std::size_t p = 0; p < sentPerPhase.size(); ++p) {
        Record("phase " + std::to_string(p) + " sent", sentPerPhase[p]);
        Record("phase " + std::to_string(p) + " received", [&] {
            int n = 0;
            for (const int s : received) n += s >= first && s < first + sentPerPhase[p];
            return n;
        }());
        Record("phase " + std::to_string(p) + " send errors while down", errorsPerPhase[p]);
        first += sentPerPhase[p];
    }
    Record("sent_total", sent);
    Record("received_total", static_cast<long long>(received.size()));
    std::vector<bool> seen(static_cast<std::size_t>(sent), false);
    for (const int s : received)
        if (s >= 0 && s < sent) seen[static_cast<std::size_t>(s)] = true;
    std::string missing;
    for (int i = 0; i < sent; ++i)
        if (!seen[static_cast<std::size_t>(i)]) missing += " " + std::to_string(i);
    std::printf("[figure] missing:%s\n", missing.c_str());

    EXPECT_TRUE(all);
    EXPECT_EQ(missing, "");
    ASSERT_EQ(received.size(), static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i) ASSERT_EQ(received[i], i) << "position " << i;
    EXPECT_EQ(Rows(), sent);
}

// ---- A receiver that accepts and never reads

TEST_F(WindowFaultTest, ReceiverThatStopsReadingBlocksTheWindowOnlyUntilItReadsAndNothingIsLost) {
    test::StallingReceiver receiver(4096);
    UseTcp(receiver.Port());
    // 256 KB per send, so that the platform's send buffer (up to 4 MB here)
    // fills after a dozen or so; the memo holds them as short lines (they go out as one
    // write with CR LF between them), since one long line would measure the
    // memo's own layout instead.
    QString chunk;
    for (int i = 0; i < 4000; ++i) chunk += QLatin1Char('\n') + QString(63, QLatin1Char('m'));
    const int sends = 25;
    const std::size_t linesPerSend = 4001;

    // A watcher thread sees the window's thread sit in a send, lets the
    // receiver go on not reading for a while, then makes it read, and
    // measures how long the window's thread stayed in that send.
    const long uiThread = static_cast<long>(::gettid());
    std::atomic<bool> done{false};
    std::atomic<long long> blockedMs{-1};
    std::atomic<int> sentBeforeBlocking{-1};
    std::atomic<int> next{0};
    const auto holdBack = 2s;
    std::thread watcher([&] {
        auto inSendSince = std::chrono::steady_clock::now();
        bool inSend = false;
        while (!done) {
            std::this_thread::sleep_for(5ms);
            const bool now = test::ThreadIsInSend(uiThread);
            if (now && !inSend) inSendSince = std::chrono::steady_clock::now();
            inSend = now;
            if (inSend && std::chrono::steady_clock::now() - inSendSince > 300ms) {
                sentBeforeBlocking = next.load();
                std::this_thread::sleep_for(holdBack);  // the receiver keeps not reading
                receiver.Drain();
                while (test::ThreadIsInSend(uiThread) && !done) std::this_thread::sleep_for(1ms);
                blockedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - inSendSince)
                                .count();
                return;
            }
        }
    });

    form->MemoMsg->setPlainText(QStringLiteral("seq 0 ") + chunk);
    QObject::connect(&form->Timer, &PreciseTimer::timeout, form.get(), [&] {
        if (form->StatusText() == kSent) {
            ++next;
            if (next < sends)
                form->MemoMsg->setPlainText(QStringLiteral("seq %1 ").arg(next.load()) + chunk);
            else
                Click("TntButtonStop");
        }
    });
    form->TntEditInterval->setText(QStringLiteral("1"));
    Click("TntButtonStart");
    const bool finished = QTest::qWaitFor([&] { return next >= sends; }, 60000);
    done = true;
    watcher.join();
    ASSERT_TRUE(finished) << next << " sent, status " << form->StatusText().toStdString();
    EXPECT_TRUE(Responsive());
    ASSERT_NE(blockedMs.load(), -1) << "the window never blocked in a send";

    for (int i = 0; i < 500 && receiver.ReceivedLines() < sends * linesPerSend; ++i)
        QTest::qWait(10);
    const std::string data = receiver.Received();
    std::size_t lines = 0, pos = 0;
    while ((pos = data.find("\r\n", pos)) != std::string::npos) {
        ++lines;
        pos += 2;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(sends) * linesPerSend);
    pos = 0;
    for (int i = 0; i < sends; ++i) {
        const std::string marker = " seq " + std::to_string(i) + " \r\n";
        pos = data.find(marker, pos);
        ASSERT_NE(pos, std::string::npos) << "send " << i << " missing or out of order";
    }
    Record("sends_reported_sent", next);
    Record("sends_received", static_cast<long long>(lines / linesPerSend));
    Record("bytes_received", static_cast<long long>(data.size()));
    Record("sends_before_the_window_blocked", sentBeforeBlocking);
    Record("receiver_held_back_ms", std::chrono::milliseconds(holdBack).count());
    Record("window_blocked_in_one_send_ms", blockedMs);
    // The window's thread waits in the send exactly as long as the receiver
    // does not read.
    EXPECT_GE(blockedMs.load(), std::chrono::milliseconds(holdBack).count());
}

// ---- Bad input

TEST_F(WindowFaultTest, MegabyteTextGoesAsOne1024ByteDatagramOverUdpAndWholeOverTcp) {
    // One 1 MB line without a break: word wrapping it took the memo about
    // 90 s; the window must answer within a second of every step.
    const QString text = QString(1 << 20, QLatin1Char('z'));
    QElapsedTimer step;
    step.start();
    form->MemoMsg->setPlainText(text);
    EXPECT_TRUE(Responsive());
    Record("memo_takes_1MB_line_ms", step.elapsed());
    EXPECT_LT(step.elapsed(), 5000);

    test::UdpSink sink;
    UseUdp(QStringLiteral("127.0.0.1"), QString::number(sink.Port()));
    step.restart();
    Click("TntButtonSend");
    EXPECT_EQ(form->StatusText(), kSent);
    EXPECT_TRUE(Responsive());
    Record("udp_send_of_1MB_text_ms", step.elapsed());
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes.size(), 1024u);
    EXPECT_EQ(datagram->bytes.back(), 'z');
    EXPECT_FALSE(sink.Receive(200ms).has_value()) << "more than one datagram";

    test::TcpLineServer server;
    UseTcp(server.Port());
    step.restart();
    Click("TntButtonSend");
    EXPECT_EQ(form->StatusText(), kSent);
    EXPECT_TRUE(Responsive());
    Record("tcp_send_of_1MB_text_ms", step.elapsed());
    ASSERT_TRUE(server.WaitForLines(1, 10s));
    const std::string line = server.Lines().front().second;
    EXPECT_EQ(line.size() - line.rfind(' ') - 1, static_cast<std::size_t>((1 << 20) + 1))
        << "text and CR";
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(form->MemoMsg->document()->toRawText(), text) << "the memo keeps the text as typed";

    // The list shows a bounded start of it; the details panel the whole text.
    const QString cell = form->History()->index(0, HistoryModel::ColumnMessage).data().toString();
    EXPECT_LE(cell.size(), 4097);
    EXPECT_TRUE(text.startsWith(cell.chopped(1)));
    EXPECT_EQ(form->History()->DisplayText(0, HistoryModel::ColumnMessage), text);
    step.restart();
    for (int i = 0; i < 10; ++i) form->TntListViewSend->viewport()->repaint();
    Record("list_ten_repaints_with_1MB_rows_ms", step.elapsed());
    step.restart();
    auto* list = Control<QTableView>("TntListViewSend");
    const QPoint row = list->visualRect(list->model()->index(0, 1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    EXPECT_TRUE(Responsive());
    Record("details_show_1MB_text_ms", step.elapsed());
    EXPECT_LT(step.elapsed(), 5000);
    EXPECT_EQ(form->TntMemoSysLogMsg->toPlainText(), text);
}

// Only a paragraph too long to wrap by words changes how the memos wrap, and
// only while it is there.
TEST_F(WindowFaultTest, MemosWrapWordsExceptWhileAParagraphIsTooLong) {
    for (QPlainTextEdit* memo : {form->MemoMsg, form->TntMemoSysLogMsg}) {
        SCOPED_TRACE(memo->objectName().toStdString());
        const auto byWords = QTextOption::WrapAtWordBoundaryOrAnywhere;
        EXPECT_EQ(memo->isReadOnly(), memo == form->TntMemoSysLogMsg);
        EXPECT_EQ(memo->document()->defaultFont(), memo->font());
        memo->setPlainText(QStringLiteral("some words that wrap at a blank"));
        EXPECT_EQ(memo->wordWrapMode(), byWords);
        EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        memo->setPlainText(QStringLiteral("line\n").repeated(1000) +
                           QString(20000, QLatin1Char('y')));
        memo->viewport()->repaint();
        EXPECT_EQ(memo->wordWrapMode(), QTextOption::WrapAnywhere);
        // Shortening the long paragraph from the end, as Backspace does.
        QTextCursor cursor(memo->document());
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 15000);
        cursor.removeSelectedText();
        EXPECT_EQ(memo->wordWrapMode(), byWords);
        EXPECT_EQ(memo->toPlainText().size(), 5000 + 5000);
    }
}

TEST_F(WindowFaultTest, NulAndEightBitCharactersInTheMemoGoOutAsTheirBytes) {
    const QString text = QStringLiteral("a") + QChar(0) + QStringLiteral("b ") + QChar(0xE9) +
                         QChar(0xFF) + QStringLiteral(" end");
    form->MemoMsg->setPlainText(text);
    const QByteArray bytes = text.toLocal8Bit();
    test::UdpSink sink;
    UseUdp(QStringLiteral("127.0.0.1"), QString::number(sink.Port()));
    Click("TntButtonSend");
    EXPECT_EQ(form->StatusText(), kSent);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram.has_value());
    // Nothing stops at the NUL, nothing is replaced or escaped.
    const std::string expected(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    ASSERT_GE(datagram->bytes.size(), expected.size());
    EXPECT_EQ(datagram->bytes.substr(datagram->bytes.size() - expected.size()), expected);
    EXPECT_EQ(Rows(), 1);
}

struct HostCase {
    const char* name;
    QString host;
};
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

class BadHostTest : public WindowFaultTest, public testing::WithParamInterface<HostCase> {};

// Names the resolver refuses on its own, without asking a name server.
TEST_P(BadHostTest, ShowsTheResolverErrorAddsNoRowAndStaysResponsive) {
    for (const char* protocol : {"UDP", "TCP"}) {
        if (QString::fromLatin1(protocol) == QLatin1String("UDP"))
            UseUdp(GetParam().host, QStringLiteral("514"));
        else {
            UseTcp(1468);
            form->TntEditIP->setText(GetParam().host);
        }
        test::BoxWatcher boxes;
        Click("TntButtonSend");
        EXPECT_TRUE(boxes.seen.empty()) << protocol;
        EXPECT_EQ(form->StatusText(),
                  kErrorPrefix + QStringLiteral("Socket Error # 11001\r\nHost not found."))
            << protocol;
        EXPECT_EQ(Rows(), 0);
        EXPECT_TRUE(Responsive());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, BadHostTest,
                         testing::Values(HostCase{"TenThousandCharacters",
                                                  QString(10000, QLatin1Char('h'))},
                                         HostCase{"BlankInside", QStringLiteral("syslog host")},
                                         HostCase{"OnlyBlanks", QStringLiteral("   ")},
                                         HostCase{"OnlyDots", QStringLiteral("...")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbrelle
