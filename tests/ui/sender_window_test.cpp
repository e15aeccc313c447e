// The main window's commands driven through its controls, against real
// loopback peers: send, validation, TCP connection control, history list,
// details panel, Clear and the auto-sender.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "common/local_clock.h"
#include "net/tcp_client.h"
#include "support/box_watcher.h"
#include "support/loopback_sinks.h"
#include "ui/history_model.h"
#include "ui/sender.h"

namespace lumbrelle {
namespace {

using test::BoxWatcher;
using test::RefusingPort;
using test::TcpLineServer;
using test::UdpSink;
using namespace std::chrono_literals;

// The machine's host name, asked of the system rather than of the window.
std::string HostName() {
    // gethostname is given one byte less than the zeroed buffer, so the last byte stays a
    // terminator even when the name is cut short. A failure gives the empty string.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The bytes of the next datagram, or "" when none came.
std::string Next(UdpSink& sink, std::chrono::milliseconds timeout = 2s) {
    // Receive gives an empty optional when the timeout passes, and that becomes the empty string,
    // which callers read as no datagram.
    const auto datagram = sink.Receive(timeout);
    return datagram ? datagram->bytes : std::string();
}

// The lines (CR LF removed) the server received on connection `index`.
std::vector<std::string> LinesOf(const TcpLineServer& server, int index) {
    // Keeps only the lines of connection index, in the order the server holds them, and strips one
    // trailing CR from each.
    std::vector<std::string> lines;
    for (const auto& [connection, line] : server.Lines())
        if (connection == index)
            lines.push_back(line.substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)));
    return lines;
}

// Gives each test a fresh window, shown and asked to activate, without waiting for activation.
// CopyAlternateRowColor runs before the window is constructed.
class SenderWindowTest : public testing::Test {
protected:
    void SetUp() override {
        CopyAlternateRowColor();
        form = std::make_unique<TFormSender>();
        form->show();
        form->activateWindow();
    }

    // Replaces a field's text the way a user does: select all, type.
    static void Type(QLineEdit* edit, const QString& text) {
        // selectAll followed by one Delete removes the old text, so after typing the field holds
        // exactly text.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    void Target(const QString& ip, int port) {
        Type(form->TntEditIP, ip);
        Type(form->TntEditPort, QString::number(port));
    }
    // Sets the memo directly instead of typing, so a \n in the string becomes a line break in one
    // step.
    void Memo(const QString& text) { form->MemoMsg->setPlainText(text); }
    // A pick of the user's in the protocol list (runs the protocol handler).
    void PickProtocol(const QString& protocol) {
        QComboBox* combo = form->TntComboBoxTCPUDP;
        combo->setFocus();
        // Each arrow key moves the index one step and emits the same signals as a person's pick,
        // unlike Select below.
        const int wanted = combo->findText(protocol);
        while (combo->currentIndex() < wanted) QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() > wanted) QTest::keyClick(combo, Qt::Key_Up);
    }
    // setCurrentIndex changes the item without emitting activated. The window therefore sees it as
    // a code change, not a pick.
    void Select(QComboBox* combo, const QString& text) {
        combo->setCurrentIndex(combo->findText(text));
    }
    void ClickSend() { QTest::mouseClick(form->TntButtonSend, Qt::LeftButton); }
    int Rows() const { return form->History()->rowCount(); }
    std::string Cell(int row, int column) const {
        return std::string(form->History()->Text(row, column));
    }
    // Reads the status bar's label by its object name. This is the text actually on screen, which
    // can differ from StatusText.
    QString PanelShown() const {
        return form->findChild<QLabel*>(QStringLiteral("statusPanel"))->text();
    }

    std::unique_ptr<TFormSender> form;
};

// ---- Validation

// Every port text the window can be given: the box refuses what is not a
// 32-bit integer; the rest goes to the transport, which uses its low 16 bits.
struct PortCase {
    const char* name;
    const char* text;
    const char* outcome;  // "box", or how the status text begins after the send
};
// Makes gtest print only the case name for a failing parameter instead of the raw bytes of the
// struct.
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class PortTextTest : public SenderWindowTest, public testing::WithParamInterface<PortCase> {};

// The status is set beforehand, so a refused send can be shown to leave it untouched.
TEST_P(PortTextTest, IsRefusedByTheBoxOrGoesToTheTransport) {
    form->TntEditPort->setText(QString::fromLatin1(GetParam().text));
    form->SetStatusText(QStringLiteral("before"));
    BoxWatcher boxes;
    ClickSend();
    // A refused port raises exactly one information box, puts focus back on the port field and
    // adds no row. An accepted port raises no box, and the status begins with the expected text.
    if (std::string(GetParam().outcome) == "box") {
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, "Information");
        EXPECT_EQ(boxes.seen[0].text, "Port is invalid integer or empty.");
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
        EXPECT_EQ(form->focusWidget(), form->TntEditPort);
        EXPECT_EQ(form->StatusText(), "before");
        EXPECT_EQ(Rows(), 0);
    } else {
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_TRUE(form->StatusText().startsWith(QString::fromLatin1(GetParam().outcome)))
            << form->StatusText().toStdString();
    }
}

// $202 is hex for 514. 70000 keeps its low 16 bits, 70000 - 65536 = 4464, and -1 as 32 bits has
// low bits 0xFFFF = 65535. 65536 leaves port 0, which the transport reports as an error.
// 4294967296, $FFFFFFFF and eleven nines all exceed 2147483647, so each is refused like letters or
// an empty field.
INSTANTIATE_TEST_SUITE_P(
    PortTexts, PortTextTest,
    testing::Values(PortCase{"LeadingBlank", " 514", "SysLog message sent."},
                    PortCase{"Plus", "+514", "SysLog message sent."},
                    PortCase{"DollarHex", "$202", "SysLog message sent."},
                    PortCase{"AboveUint16", "70000", "SysLog message sent."},
                    PortCase{"MinusOneIsPort65535", "-1", "SysLog message sent."},
                    PortCase{"Port65536IsPortZero", "65536",
                             "Sending SysLog Error : Socket Error # 10022"},
                    PortCase{"TrailingBlank", "514 ", "box"}, PortCase{"Empty", "", "box"},
                    PortCase{"Letters", "abc", "box"},
                    PortCase{"Beyond32Bits", "4294967296", "box"},
                    PortCase{"HexBeyond32Bits", "$FFFFFFFF", "box"},
                    PortCase{"ElevenDigits", "99999999999", "box"}),
    [](const testing::TestParamInfo<PortCase>& info) { return info.param.name; });

// The IP is checked before the port, so the port text is never reached and only the IP box
// appears.
TEST_F(SenderWindowTest, EmptyIpIsRefusedFirstAndNothingIsSent) {
    form->TntEditIP->clear();
    form->TntEditPort->setText(QStringLiteral("abc"));  // not looked at
    form->SetStatusText(QStringLiteral("before"));
    BoxWatcher boxes;
    ClickSend();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "IP cannot be empty.");
    EXPECT_EQ(boxes.seen[0].title, "Information");
    EXPECT_EQ(form->focusWidget(), form->TntEditIP);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(form->StatusText(), "before");
}

// Validation refuses only an empty field, so two blanks pass. The send fails at the transport, its
// error goes to the status and no row is added.
TEST_F(SenderWindowTest, BlankIpPassesValidationAndGoesToTheTransport) {
    UdpSink sink;
    Target(QStringLiteral("  "), sink.Port());
    BoxWatcher boxes;
    ClickSend();
    EXPECT_TRUE(boxes.seen.empty());
    // The resolver, not the validation, refuses it.
    EXPECT_TRUE(form->StatusText().startsWith("Sending SysLog Error : "))
        << form->StatusText().toStdString();
    EXPECT_EQ(Rows(), 0);
}

// ---- Sending over UDP

struct LookupCase {
    const char* name;
    const char* facility;
    const char* severity;
    // The expected PRI: facility code times 8, plus severity code.
    int pri;
};
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class FacilityLookupTest : public SenderWindowTest,
                           public testing::WithParamInterface<LookupCase> {};

// Both lists are chosen by item text. If the window mapped names to codes by list position, the
// PRI would come out wrong. The history cells must show the same names.
TEST_P(FacilityLookupTest, NamesAreLookedUpByTextNotPosition) {
    UdpSink sink;
    Target(QStringLiteral("127.0.0.1"), sink.Port());
    Select(form->TntComboBoxFac, QString::fromLatin1(GetParam().facility));
    Select(form->TntComboBoxSev, QString::fromLatin1(GetParam().severity));
    Memo(QStringLiteral("x"));
    ClickSend();
    const std::string datagram = Next(sink);
    ASSERT_FALSE(datagram.empty()) << form->StatusText().toStdString();
    // Compares the datagram's leading <PRI>, up to and including the first '>'.
    EXPECT_EQ(datagram.substr(0, datagram.find('>') + 1),
              "<" + std::to_string(GetParam().pri) + ">");
    EXPECT_EQ(Cell(0, HistoryModel::ColumnFacility), GetParam().facility);
    EXPECT_EQ(Cell(0, HistoryModel::ColumnSeverity), GetParam().severity);
}

// PRI = facility * 8 + severity: UUCP gives 8 * 8 + 0 = 64, Clock Daemon One gives 9 * 8 + 7 = 79,
// Kernel Emergency gives 0, and Local Use Seven gives 23 * 8 + 7 = 191.
INSTANTIATE_TEST_SUITE_P(
    Names, FacilityLookupTest,
    testing::Values(LookupCase{"UucpIsCode8", "UUCP", "Emergency", 64},
                    LookupCase{"ClockDaemonOneIsCode9", "Clock Daemon One", "Debug", 79},
                    LookupCase{"KernelEmergencyIsZero", "Kernel", "Emergency", 0},
                    LookupCase{"LocalSevenDebug", "Local Use Seven", "Debug", 191}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// Text containing a colon goes out with a colon and a space in front, so the datagram ends "
// :a:b". The history row and its IP cell still show what the fields held.
TEST_F(SenderWindowTest, UdpTextWithColonGetsOneInFrontButTheRowShowsItAsTyped) {
    UdpSink sink;
    Target(QStringLiteral("127.0.0.1"), sink.Port());
    Memo(QStringLiteral("a:b"));
    ClickSend();
    const std::string datagram = Next(sink);
    EXPECT_TRUE(datagram.ends_with(" :a:b")) << datagram;
    EXPECT_EQ(form->StatusText(), "SysLog message sent.");
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, HistoryModel::ColumnMessage), "a:b");
    EXPECT_EQ(Cell(0, HistoryModel::ColumnIP), "127.0.0.1");

    Memo(QStringLiteral(":x"));  // a leading colon goes out unchanged
    ClickSend();
    EXPECT_TRUE(Next(sink).ends_with(" :x"));
}

TEST_F(SenderWindowTest, MemoLinesGoOutJoinedByCrLfInOneDatagram) {
    UdpSink sink;
    Target(QStringLiteral("127.0.0.1"), sink.Port());
    Memo(QString::fromUtf8("line one\ncaf\xc3\xa9\xc2\xa0two"));
    ClickSend();
    const std::string datagram = Next(sink);
    // Characters above 127 leave as their 8-bit bytes, the no-break space included.
    EXPECT_TRUE(datagram.ends_with(" line one\r\ncaf\xc3\xa9\xc2\xa0two")) << datagram;
    // The 50 ms wait proves the two memo lines did not leave as a second datagram.
    EXPECT_FALSE(sink.Receive(50ms).has_value());
}

// The clock is pinned to exactly midnight, where the caption shows only the locale's short date.
// One second later the caption is that date, then a space, then the time.
TEST_F(SenderWindowTest, RowCaptionIsTheDateAloneAtMidnight) {
    UdpSink sink;
    Target(QStringLiteral("127.0.0.1"), sink.Port());
    FixedClock clock(LocalDateTime{2026, 3, 5, 0, 0, 0});
    ScopedClockOverride pinned(clock);
    ClickSend();
    clock.Set(LocalDateTime{2026, 3, 5, 0, 0, 1});
    ClickSend();
    ASSERT_EQ(Rows(), 2);
    const QLocale locale = QLocale::system();
    // Row 1 is the older midnight send, because new rows go on top.
    EXPECT_EQ(form->History()->DisplayText(1, 0),
              locale.toString(QDate(2026, 3, 5), QLocale::ShortFormat));
    EXPECT_TRUE(
        form->History()->DisplayText(0, 0).startsWith(form->History()->DisplayText(1, 0) + ' '));
}

// ---- Sending over TCP

TEST_F(SenderWindowTest, TcpSendsTheLineUnchangedOverOneConnection) {
    // Picking TCP sets the port field to its default, so Target must come after the pick to put
    // the server's port back.
    TcpLineServer server;
    PickProtocol(QStringLiteral("TCP"));
    Target(QStringLiteral("127.0.0.1"), server.Port());
    Select(form->TntComboBoxFac, QStringLiteral("User Level"));
    Select(form->TntComboBoxSev, QStringLiteral("Notice"));
    Memo(QStringLiteral("a:b"));
    ClickSend();
    EXPECT_EQ(form->StatusText(), "SysLog message sent.");
    Memo(QStringLiteral("second"));
    ClickSend();

    ASSERT_TRUE(server.WaitForLines(2));
    const std::vector<std::string> lines = LinesOf(server, 0);
    ASSERT_EQ(lines.size(), 2u);
    const std::string& first = lines[0];
    // 13 = User Level (1) * 8 + Notice (5).
    EXPECT_TRUE(first.starts_with("<13>")) << first;
    EXPECT_TRUE(first.ends_with(" " + HostName() + " a:b")) << first;
    // Dropping "a:b" (three characters) from the first line and appending "second" must give the
    // second line exactly. The header is therefore the same, and no colon was put in front over
    // TCP.
    EXPECT_EQ(lines[1], first.substr(0, first.size() - 3) + "second")
        << "same header, same connection";
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(Cell(0, HistoryModel::ColumnMessage), "second");
    EXPECT_EQ(Cell(1, HistoryModel::ColumnMessage), "a:b");
}

// A refused connect puts the error, CR LF included, into the status, adds no row and leaves the
// client unconnected.
TEST_F(SenderWindowTest, RefusedTcpConnectShowsTheErrorAndAddsNoRow) {
    RefusingPort refusing;
    PickProtocol(QStringLiteral("TCP"));
    Target(QStringLiteral("127.0.0.1"), refusing.Port());
    ClickSend();
    EXPECT_EQ(form->StatusText(),
              "Sending SysLog Error : Socket Error # 10061\r\nConnection refused.");
    // One line on screen, the exact text kept.
    EXPECT_EQ(PanelShown(), "Sending SysLog Error : Socket Error # 10061 Connection refused.");
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(form->IdTCPSysLogClient->IsConnected());
}

TEST_F(SenderWindowTest, SwitchingToUdpAndBackReusesTheOpenConnection) {
    TcpLineServer server;
    UdpSink sink;
    PickProtocol(QStringLiteral("TCP"));
    Target(QStringLiteral("127.0.0.1"), server.Port());
    Memo(QStringLiteral("tcp one"));
    ClickSend();
    // After the first send, the TCP connection stays open while the protocol is switched.
    ASSERT_TRUE(server.WaitForConnections(1));

    PickProtocol(QStringLiteral("UDP"));
    // Picking UDP resets the port to 514, so the sink's port is typed back in.
    EXPECT_EQ(form->TntEditPort->text(), "514");
    Type(form->TntEditPort, QString::number(sink.Port()));
    Memo(QStringLiteral("udp"));
    ClickSend();
    EXPECT_TRUE(Next(sink).ends_with(" udp"));

    PickProtocol(QStringLiteral("TCP"));
    EXPECT_EQ(form->TntEditPort->text(), "1468");  // no server there: the open connection is used
    Type(form->TntEditIP, QStringLiteral("localhost"));
    Memo(QStringLiteral("tcp two"));
    ClickSend();
    EXPECT_EQ(form->StatusText(), "SysLog message sent.");
    ASSERT_TRUE(server.WaitForLines(2));
    const std::vector<std::string> lines = LinesOf(server, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" tcp one")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" tcp two")) << lines[1];
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(0, HistoryModel::ColumnIP),
              "localhost");  // the row shows the field as it is now
}

TEST_F(SenderWindowTest, ServerThatClosedIsReconnectedWithoutLosingAMessage) {
    TcpLineServer server;
    PickProtocol(QStringLiteral("TCP"));
    Target(QStringLiteral("127.0.0.1"), server.Port());
    Memo(QStringLiteral("one"));
    ClickSend();
    ASSERT_TRUE(server.WaitForLines(1));
    // Closes the server's side of the connection the first line came on.
    server.CloseConnections();

    // Every send either arrives or says it failed: none is reported sent and lost.
    int reported = 0;
    for (const char* text : {"two", "three", "four"}) {
        Memo(QString::fromLatin1(text));
        ClickSend();
        if (form->StatusText() == "SysLog message sent.") ++reported;
    }
    // Waits for the first line plus one per reported send. The return value is not checked,
    // because the counts are compared right after.
    server.WaitForLines(1 + static_cast<std::size_t>(reported));
    // Subtracting the one line from before the close leaves what the later sends delivered.
    const int received = static_cast<int>(server.Lines().size()) - 1;
    // Connection 0 carries only "one", so every later line came over a new connection.
    EXPECT_EQ(LinesOf(server, 0).size(), 1u);
    EXPECT_EQ(received, reported);
    // The client notices the closed connection before writing, so none failed.
    EXPECT_EQ(reported, 3);
    EXPECT_EQ(Rows(), 1 + reported);
    EXPECT_EQ(Cell(0, HistoryModel::ColumnMessage), "four");
    EXPECT_EQ(form->StatusText(), "SysLog message sent.");
}

// The protocol handler overwrites whatever port was typed, with 1468 for TCP and 514 for UDP. It
// enables the Connect button only for TCP, and the button stays hidden either way.
TEST_F(SenderWindowTest, ProtocolPickSetsPortAndConnectButtonButClearDoesNot) {
    QPushButton* connectButton = form->TntButtonTCPConnect;
    Type(form->TntEditPort, QStringLiteral("999"));
    PickProtocol(QStringLiteral("TCP"));
    EXPECT_EQ(form->TntEditPort->text(), "1468");
    EXPECT_TRUE(connectButton->isEnabled());
    EXPECT_TRUE(connectButton->isHidden());
    Type(form->TntEditPort, QStringLiteral("999"));
    PickProtocol(QStringLiteral("UDP"));
    EXPECT_EQ(form->TntEditPort->text(), "514");
    EXPECT_FALSE(connectButton->isEnabled());

    PickProtocol(QStringLiteral("TCP"));
    // Clear sets the list back to UDP in code rather than by a pick, so the button keeps the
    // enabled state TCP gave it.
    QTest::mouseClick(form->TntButtonClear, Qt::LeftButton);
    EXPECT_EQ(form->TntComboBoxTCPUDP->currentText(), "UDP");
    EXPECT_TRUE(connectButton->isEnabled())
        << "Clear's selection does not run the protocol handler";
}

// click() runs the handler of the hidden button. Each press toggles the connection, the button
// text and the status message.
TEST_F(SenderWindowTest, ConnectButtonOpensAndClosesWithItsTexts) {
    TcpLineServer server;
    PickProtocol(QStringLiteral("TCP"));
    Target(QStringLiteral("127.0.0.1"), server.Port());
    form->TntButtonTCPConnect->click();
    EXPECT_EQ(form->StatusText(), "TCP SysLog Server connected");
    EXPECT_EQ(form->TntButtonTCPConnect->text(), "Disconnect");
    EXPECT_TRUE(form->IdTCPSysLogClient->IsConnected());
    form->TntButtonTCPConnect->click();
    EXPECT_EQ(form->StatusText(), "TCP SysLog Server disconnected");
    EXPECT_EQ(form->TntButtonTCPConnect->text(), "Connect");
    EXPECT_FALSE(form->IdTCPSysLogClient->IsConnected());
}

// A failed connect from the button raises one critical box whose text is the bare error, without
// the status prefix, and the button stays on Connect.
TEST_F(SenderWindowTest, ConnectButtonFailureGoesToTheErrorDisplay) {
    RefusingPort refusing;
    PickProtocol(QStringLiteral("TCP"));
    Target(QStringLiteral("127.0.0.1"), refusing.Port());
    BoxWatcher boxes;
    form->TntButtonTCPConnect->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Quorvex Lumbrelle");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen[0].text, "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(form->TntButtonTCPConnect->text(), "Connect");
    EXPECT_FALSE(form->IdTCPSysLogClient->IsConnected());
}

// ---- History list through the window

class HistoryWindowTest : public SenderWindowTest {
protected:
    // Every test here sends to a local UDP sink, so sends report success.
    void SetUp() override {
        SenderWindowTest::SetUp();
        Target(QStringLiteral("127.0.0.1"), sink.Port());
    }
    // If the send did not report success, a fatal failure is recorded. ASSERT only leaves this
    // helper, so the calling test goes on.
    void SendRow(const char* ip, const char* facility, const char* severity, const char* text) {
        Type(form->TntEditIP, QString::fromLatin1(ip));
        Select(form->TntComboBoxFac, QString::fromLatin1(facility));
        Select(form->TntComboBoxSev, QString::fromLatin1(severity));
        Memo(QString::fromLatin1(text));
        ClickSend();
        ASSERT_EQ(form->StatusText(), "SysLog message sent.");
    }
    // Clicks the middle of the column's header section in viewport coordinates, so a moved or
    // resized section is still hit.
    void ClickHeader(int column) {
        QHeaderView* header = form->TntListViewSend->horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    std::string ColumnTexts(int column) const {
        std::string all;
        // Joins the column's cells from top to bottom with commas, for example third,second,first.
        for (int row = 0; row < Rows(); ++row) all += (row ? "," : "") + Cell(row, column);
        return all;
    }
    // A single click selects the row, then a double click at the centre of its IP cell shows it in
    // the details panel.
    void DoubleClickRow(int row) {
        QTableView* view = form->TntListViewSend;
        const QRect rect = view->visualRect(view->model()->index(row, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }

    UdpSink sink;
};

TEST_F(HistoryWindowTest, RowsAreBandedAndCarryTheirSeverityIcon) {
    SendRow("127.0.0.1", "Kernel", "Emergency", "first");
    SendRow("127.0.0.1", "Kernel", "Warning", "second");
    SendRow("127.0.0.1", "Kernel", "Debug", "third");
    QAbstractItemModel* model = form->TntListViewSend->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(ColumnTexts(HistoryModel::ColumnMessage), "third,second,first");
    // Rows alternate between the palette's Base color and the banded color, starting with Base on
    // row 0.
    const QColor window = QApplication::palette().color(QPalette::Base);
    auto background = [&](int row) {
        return model->index(row, 2).data(Qt::BackgroundRole).value<QBrush>().color();
    };
    EXPECT_EQ(background(0), window);
    EXPECT_EQ(background(1), QColor(183, 183, 255));
    EXPECT_EQ(background(2), window);
    EXPECT_EQ(model->index(0, 0).data(HistoryModel::ImageIndexRole).toInt(), 15);  // light bulb
    EXPECT_EQ(model->index(2, 0).data(HistoryModel::ImageIndexRole).toInt(), 8);   // bomb
    // The decoration must be the very icon held in the image list, compared by cacheKey, not
    // merely a copy of its picture.
    EXPECT_EQ(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              form->ImageActionList()[15].cacheKey());
}

TEST_F(HistoryWindowTest, ABurstOfRowsIsDrawnOnceItIsOver) {
    QTableView* view = form->TntListViewSend;
    // Fifty sends in a row from the test's thread, with no event loop turn between them.
    for (int i = 0; i < 50; ++i) ClickSend();
    ASSERT_EQ(Rows(), 50);
    // Drawing may wait for the end of a frame, never longer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->viewport()->updatesEnabled(); }, 1000));
    EXPECT_TRUE(view->verticalScrollBar()->updatesEnabled());
    // Row 1 is banded, so a mid-width pixel two below its top must carry the band color once the
    // list is drawn.
    const QImage shot = view->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, view->rowViewportPosition(1) + 2),
              QColor(183, 183, 255));
}

TEST_F(HistoryWindowTest, HeaderClicksSortEachColumnInItsOwnDirection) {
    SendRow("10.0.0.2", "Mail System", "Alert", "m1");
    SendRow("10.0.0.1", "Kernel", "Alert", "m2");
    SendRow("10.0.0.3", "User Level", "Alert", "m3");
    // Targets that do not listen are fine for UDP; only the rows matter here.
    ClickHeader(HistoryModel::ColumnFacility);
    // The first click on a column sorts it ascending, and a second click on the same column sorts
    // it descending.
    EXPECT_EQ(ColumnTexts(HistoryModel::ColumnFacility), "Kernel,Mail System,User Level");
    ClickHeader(HistoryModel::ColumnFacility);
    EXPECT_EQ(ColumnTexts(HistoryModel::ColumnFacility), "User Level,Mail System,Kernel");
    ClickHeader(HistoryModel::ColumnIP);
    EXPECT_EQ(ColumnTexts(HistoryModel::ColumnIP), "10.0.0.1,10.0.0.2,10.0.0.3");
    // The window's comparison takes (first, second, sub-item) in that order:
    // IP's flag now says descending, Facility's is back to ascending.
    EXPECT_GT(form->CompareHistoryRows(0, 1, 0), 0);
    EXPECT_LT(form->CompareHistoryRows(1, 0, 0), 0);
    EXPECT_LT(form->CompareHistoryRows(0, 1, 1), 0);  // "Kernel" before "Mail System"
    // A later send still goes to the top.
    SendRow("10.0.0.0", "Kernel", "Alert", "m4");
    EXPECT_EQ(Cell(0, HistoryModel::ColumnMessage), "m4");
}

// The time is what a tester reads: the DateTime column and the details panel
// show the whole caption in the list's font and the locale in use.
TEST_F(HistoryWindowTest, DateTimeCaptionIsShownWholeInTheListAndTheDetails) {
    FixedClock clock(LocalDateTime{2026, 12, 12, 20, 7, 5});
    ScopedClockOverride pinned(clock);
    // The three times differ in the digits of day, month, hour and minute, so their captions vary
    // in width.
    const LocalDateTime times[] = {
        {2026, 12, 12, 20, 7, 5}, {2026, 9, 28, 23, 58, 58}, {2026, 5, 3, 8, 0, 1}};
    for (const LocalDateTime& when : times) {
        clock.Set(when);
        SendRow("127.0.0.1", "Kernel", "Emergency", "m");
    }
    QTableView* view = form->TntListViewSend;
    const int column = view->horizontalHeader()->sectionSize(HistoryModel::ColumnDateTime);
    EXPECT_GE(column, 135);
    for (int row = 0; row < Rows(); ++row) {
        const QModelIndex index = view->model()->index(row, HistoryModel::ColumnDateTime);
        // The style option is filled like the view's own, with its font, metrics and icon size, so
        // the delegate measures the caption as it will be drawn.
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.font = view->font();
        option.fontMetrics = QFontMetrics(view->font());
        option.decorationSize = view->iconSize();
        const int needed = view->itemDelegate()->sizeHint(option, index).width() + 1;  // grid line
        EXPECT_GE(column, needed) << index.data().toString().toStdString();

        DoubleClickRow(row);
        QLabel* label = form->TntLabelDateTime;
        ASSERT_EQ(label->text(), index.data().toString());
        // The details label must show the same caption as the row and must be wide enough to fit
        // all of it.
        EXPECT_GE(label->contentsRect().width(),
                  label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
    }
    // The facility and severity labels have room for every name.
    for (QComboBox* list : {form->TntComboBoxFac, form->TntComboBoxSev}) {
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_GE(form->TntLabelFacility->contentsRect().width(),
                      form->TntLabelFacility->fontMetrics().horizontalAdvance(list->itemText(i)))
                << list->itemText(i).toStdString();
        }
    }
}

TEST_F(HistoryWindowTest, DetailsPanelShowsReplacesAndHides) {
    QWidget* panel = form->TntGroupBoxSysLogMessageDetails;
    SendRow("127.0.0.1", "Kernel", "Emergency", "older");
    SendRow("127.0.0.1", "Mail System", "Debug", "newer");
    ASSERT_TRUE(panel->isHidden());

    // Empty space below the last row changes nothing.
    QTableView* view = form->TntListViewSend;
    // Three pixels above the bottom of the viewport lies below both rows, where a double click
    // hits no index.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                       QPoint(20, view->viewport()->height() - 3));
    EXPECT_TRUE(panel->isHidden());

    // Row 1 is the older send, because new rows go on top.
    DoubleClickRow(1);
    EXPECT_FALSE(panel->isHidden());
    EXPECT_FALSE(form->TntSplitterSysLog->isHidden());
    EXPECT_EQ(form->TntLabelFacility->text(), "Kernel");
    EXPECT_EQ(form->TntLabelSeverity->text(), "Emergency");
    EXPECT_EQ(form->TntLabelIP->text(), "127.0.0.1");
    EXPECT_EQ(form->TntLabelDateTime->text(), form->History()->DisplayText(1, 0));
    EXPECT_EQ(form->TntMemoSysLogMsg->toPlainText(), "older");

    DoubleClickRow(0);
    EXPECT_EQ(form->TntMemoSysLogMsg->toPlainText(), "newer");
    EXPECT_EQ(form->TntLabelFacility->text(), "Mail System");

    // Double-clicking the memo hides the panel and its splitter but leaves the last text in place.
    QTest::mouseDClick(form->TntMemoSysLogMsg->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(form->TntSplitterSysLog->isHidden());
    EXPECT_EQ(form->TntMemoSysLogMsg->toPlainText(), "newer");

    DoubleClickRow(0);
    ASSERT_FALSE(panel->isHidden());
    // The info panel hides the details on a double click as well.
    QTest::mouseDClick(form->TntPanelInfo, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(panel->isHidden());
}

// Clear resets the IP, port, protocol and memo and empties the list. Facility, severity and
// interval keep what was chosen.
TEST_F(HistoryWindowTest, ClearResetsTheTargetAndEmptiesTheList) {
    SendRow("127.0.0.1", "Mail System", "Debug", "x");
    Type(form->TntEditInterval, QStringLiteral("250"));
    form->TntButtonClear->click();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(form->TntEditIP->text(), "");
    EXPECT_EQ(form->TntEditPort->text(), "514");
    EXPECT_EQ(form->TntComboBoxTCPUDP->currentText(), "UDP");
    EXPECT_EQ(form->MemoMsg->toPlainText(), "");
    EXPECT_EQ(form->StatusText(), "Messages clean.");
    EXPECT_EQ(form->TntComboBoxFac->currentText(), "Mail System");
    EXPECT_EQ(form->TntComboBoxSev->currentText(), "Debug");
    EXPECT_EQ(form->TntEditInterval->text(), "250");
}

// ---- Auto-sender

class AutoSenderTest : public SenderWindowTest {
protected:
    void SetUp() override {
        SenderWindowTest::SetUp();
        Target(QStringLiteral("127.0.0.1"), sink.Port());
    }
    void Start(const QString& interval) {
        Type(form->TntEditInterval, interval);
        form->TntButtonStart->click();
    }
    // On means all four agree: the timer runs, Start is disabled, Stop is enabled and the caption
    // reads On. IsOff checks the mirror of each.
    bool IsOn() const {
        return form->Timer.isActive() && !form->TntButtonStart->isEnabled() &&
               form->TntButtonStop->isEnabled() &&
               form->TntGroupBoxScheduler->title() == "Auto-Sender - On";
    }
    bool IsOff() const {
        return !form->Timer.isActive() && form->TntButtonStart->isEnabled() &&
               !form->TntButtonStop->isEnabled() &&
               form->TntGroupBoxScheduler->title() == "Auto-Sender - Off";
    }

    UdpSink sink;
};

TEST_F(AutoSenderTest, StartAndStopSwitchStateCaptionAndStatus) {
    ASSERT_TRUE(IsOff());
    Start(QStringLiteral("20"));
    EXPECT_TRUE(IsOn());
    EXPECT_EQ(form->StatusText(), "Auto-Sender - On.");
    EXPECT_EQ(form->Timer.interval(), 20u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Rows() >= 3; }, 5000));
    form->TntButtonStop->click();
    EXPECT_TRUE(IsOff());
    EXPECT_EQ(form->StatusText(), "Auto-Sender - Off.");
    // Throws away datagrams queued before the stop. Only rows added after it would count.
    sink.Drain();
    const int rows = Rows();
    // qWaitFor must time out here, because no row may arrive in the 100 ms after Stop.
    EXPECT_FALSE(QTest::qWaitFor([&] { return Rows() > rows; }, 100));
}

// While rows pour in at 1 ms, what the list costs the window's thread is
// what the ticks lose: each frame brings the list its new rows as one insert
// and draws it once. (The first row after a quiet spell is shown at once, on
// its own.)
TEST_F(AutoSenderTest, AtOneMillisecondTheListIsUpdatedAndDrawnOncePerFrame) {
    // An event filter that records the elapsed milliseconds at every paint of the list's viewport
    // and passes each event on unchanged.
    struct PaintTimes : QObject {
        QElapsedTimer clock;
        std::vector<qint64> at;  // ms
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) at.push_back(clock.elapsed());
            return QObject::eventFilter(watched, event);
        }
    } paints;
    QWidget* rows = form->TntListViewSend->viewport();
    rows->installEventFilter(&paints);
    // Counts the model's rowsInserted signals, one per batch of rows the list receives.
    QSignalSpy inserts(form->TntListViewSend->model(), &QAbstractItemModel::rowsInserted);
    // QTest::qWait sleeps between its rounds of events, which would pace the
    // ticks; a plain event loop does not.
    auto run = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    Start(QStringLiteral("1"));
    paints.clock.start();
    run(100);
    // The first 100 ms are dropped, so the lone first row and the initial draws are not counted as
    // frames.
    paints.at.clear();
    // Frames last up to a second.
    run(2500);
    form->TntButtonStop->click();
    rows->removeEventFilter(&paints);
    // Every row sent is in the list as soon as the auto-sender stops.
    EXPECT_EQ(form->History()->HeldRows(), 0);
    ASSERT_GE(Rows(), 500);
    // Rows must come in batches averaging more than 20 rows each. For example, 600 rows must
    // arrive in fewer than 30 inserts.
    EXPECT_LT(inserts.count(), Rows() / 20) << Rows() << " rows";
    ASSERT_GE(paints.at.size(), 2u) << "the list was not drawn while rows came in";
    std::string gaps;
    int close = 0;
    for (std::size_t i = 1; i < paints.at.size(); ++i) {
        const qint64 gap = paints.at[i] - paints.at[i - 1];
        gaps += std::to_string(gap) + " ";
        // The shortest frame is 16 ms.
        if (gap < 10) ++close;
    }
    // No two paints may come within 10 ms of each other; gaps holds every interval for the failure
    // message.
    EXPECT_EQ(close, 0) << "ms between paints: " << gaps;
}

TEST_F(AutoSenderTest, EachTickSendsWhatTheWindowHoldsThen) {
    Memo(QStringLiteral("before"));
    Start(QStringLiteral("10"));
    // Ticks come from the event loop: wait in it, then read what arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() >= 1; }, 5000));
    // The first datagram carries the memo as it was when Start was pressed.
    ASSERT_TRUE(Next(sink).ends_with(" before"));
    Memo(QStringLiteral("after"));
    Select(form->TntComboBoxSev, QStringLiteral("Debug"));
    // The memo and severity are changed while the auto-sender runs, and a later tick must send the
    // new values.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Cell(0, HistoryModel::ColumnMessage) == "after"; }, 5000))
        << Rows() << " " << Cell(0, HistoryModel::ColumnMessage) << " "
        << form->StatusText().toStdString();
    EXPECT_EQ(Cell(0, HistoryModel::ColumnSeverity), "Debug");
    // The Send button still works while On.
    form->TntButtonStop->click();
    sink.Drain();
    // A 60 second interval keeps ticks out of the way while Send is clicked by hand.
    Start(QStringLiteral("60000"));
    Memo(QStringLiteral("by hand"));
    ClickSend();
    EXPECT_TRUE(Next(sink).ends_with(" by hand"));
    EXPECT_TRUE(IsOn());
}

struct IntervalCase {
    const char* name;
    const char* text;
    const char* shownAfterStart;
    // The interval the timer reports, as an unsigned 32-bit value.
    std::uint32_t interval;
};
void PrintTo(const IntervalCase& c, std::ostream* os) {
    *os << c.name;
}

class IntervalTextTest : public AutoSenderTest, public testing::WithParamInterface<IntervalCase> {};

// A text that does not convert silently becomes 1000; a negative one is
// read by the timer as an unsigned number of milliseconds.
TEST_P(IntervalTextTest, StartTakesTheIntervalOrFallsBackTo1000Silently) {
    BoxWatcher boxes;
    Start(QString::fromLatin1(GetParam().text));
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(form->TntEditInterval->text(), QString::fromLatin1(GetParam().shownAfterStart));
    EXPECT_EQ(form->Timer.interval(), GetParam().interval);
    EXPECT_TRUE(IsOn());
    EXPECT_EQ(form->StatusText(), "Auto-Sender - On.");
}

// -1 read as unsigned 32 bits is 4294967295, and -5 is 4294967291. 4294967295 written out does not
// fit a signed 32-bit integer, so it falls back to 1000 and the field is rewritten to 1000, as are
// letters and empty text.
INSTANTIATE_TEST_SUITE_P(
    IntervalTexts, IntervalTextTest,
    testing::Values(IntervalCase{"Letters", "abc", "1000", 1000u},
                    IntervalCase{"Empty", "", "1000", 1000u}, IntervalCase{"Zero", "0", "0", 0u},
                    IntervalCase{"MinusOneIsTheLongest", "-1", "-1", 4294967295u},
                    IntervalCase{"MinusFiveIsAlmostFiftyDays", "-5", "-5", 4294967291u},
                    IntervalCase{"BeyondSigned32Bits", "4294967295", "1000", 1000u}),
    [](const testing::TestParamInfo<IntervalCase>& info) { return info.param.name; });

// A zero interval starts the timer, yet no row appears within 300 ms. Receive(0ms) only looks at
// what is already queued.
TEST_F(AutoSenderTest, IntervalZeroIsOnButSendsNothing) {
    Start(QStringLiteral("0"));
    EXPECT_TRUE(IsOn());
    // The event loop runs meanwhile, so a tick could come.
    EXPECT_FALSE(QTest::qWaitFor([&] { return Rows() > 0; }, 300));
    EXPECT_FALSE(sink.Receive(0ms).has_value());
    EXPECT_TRUE(IsOn());
}

// Start runs the same empty-IP check as Send. After the box, everything stays Off and focus is on
// the IP field.
TEST_F(AutoSenderTest, StartWithEmptyIpShowsTheBoxAndStaysOff) {
    form->TntEditIP->clear();
    BoxWatcher boxes;
    form->TntButtonStart->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "IP cannot be empty.");
    EXPECT_TRUE(IsOff());
    EXPECT_EQ(form->focusWidget(), form->TntEditIP);
}

// Clear empties the IP while ticks keep coming. The next tick raises the box and the auto-sender
// ends up Off, with one box in all.
TEST_F(AutoSenderTest, ClearWhileOnStopsAfterOneBox) {
    Start(QStringLiteral("2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() >= 2; }, 5000));
    // The box stays open a while, long enough for a hundred ticks.
    BoxWatcher boxes(200);
    form->TntButtonClear->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty() && IsOff(); }, 5000));
    EXPECT_EQ(boxes.seen.size(), 1u);
    // maxOpen is the most boxes open at the same moment, so a value of 1 means no second box
    // opened over the first.
    EXPECT_EQ(boxes.maxOpen, 1);
    EXPECT_EQ(boxes.seen[0].text, "IP cannot be empty.");
    EXPECT_EQ(form->StatusText(), "Auto-Sender - Off.");
    EXPECT_FALSE(QTest::qWaitFor([&] { return boxes.seen.size() > 1; }, 50));
}

// With TCP aimed at a refusing port, every tick fails and reports the error, yet the timer stays
// on and no row is added.
TEST_F(AutoSenderTest, NetworkErrorsKeepItRunning) {
    RefusingPort refusing;
    PickProtocol(QStringLiteral("TCP"));
    Target(QStringLiteral("127.0.0.1"), refusing.Port());
    Start(QStringLiteral("10"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->StatusText().startsWith("Sending SysLog Error : "); }, 5000));
    EXPECT_EQ(form->StatusText(),
              "Sending SysLog Error : Socket Error # 10061\r\nConnection refused.");
    EXPECT_TRUE(IsOn());
    EXPECT_EQ(Rows(), 0);
}

// ScopedTimerRefusal makes starting a timer fail only inside the braces. Start must then raise a
// critical box, stay Off and leave the status as it was.
TEST_F(AutoSenderTest, RefusedTimerIsReportedAndLeavesTheStateAsItWas) {
    form->SetStatusText(QStringLiteral("before"));
    Type(form->TntEditInterval, QStringLiteral("10"));
    BoxWatcher boxes;
    {
        ScopedTimerRefusal refused;
        form->TntButtonStart->click();
    }
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Quorvex Lumbrelle");
    EXPECT_EQ(boxes.seen[0].text, "Not enough timers available.");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(IsOff());
    EXPECT_EQ(form->StatusText(), "before");
}

}  // namespace
}  // namespace lumbrelle
