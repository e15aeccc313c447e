// The window's sends when the network misbehaves, driven through the
// controls: TCP receivers that end their side of the connection in different
// ways (every row the history gains is a line the receiver got, and no send
// that wrote nothing says it was sent), and a machine whose own name
// resolves nowhere.

#include <memory>
#include <string>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "net/name_services.h"
#include "support/box_watcher.h"
#include "support/loopback_sinks.h"
#include "support/name_services_fake.h"
#include "ui/sender.h"

namespace lumbrelle {
namespace {

using test::TcpLineServer;
using namespace std::chrono_literals;

// Finds a child widget by its object name and throws with that name if it is absent. A renamed
// control then fails the test with a clear message instead of crashing on a null pointer.
template <typename T>
T* Control(const QWidget& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return control;
}

// Each test gets a fresh window. The window is shown and activated so that simulated key and mouse
// clicks reach a focused widget.
class SenderNetworkTest : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TFormSender>();
        form->show();
        form->activateWindow();
    }

    // Selecting all text, pressing Delete and then typing leaves the field holding exactly the
    // given text, entered key by key as a user would.
    static void Type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // Presses Down until the combo shows "TCP" or the list ends. The assertion fails if "TCP" is
    // not in the list.
    void PickTcp() {
        auto* combo = Control<QComboBox>(*form, "TntComboBoxTCPUDP");
        combo->setFocus();
        while (combo->currentText() != "TCP" && combo->currentIndex() + 1 < combo->count())
            QTest::keyClick(combo, Qt::Key_Down);
        ASSERT_EQ(combo->currentText(), "TCP");
    }
    // Presses Up toward index 0 until the combo shows "UDP".
    void PickUdp() {
        auto* combo = Control<QComboBox>(*form, "TntComboBoxTCPUDP");
        combo->setFocus();
        while (combo->currentText() != "UDP" && combo->currentIndex() > 0)
            QTest::keyClick(combo, Qt::Key_Up);
        ASSERT_EQ(combo->currentText(), "UDP");
    }
    void Target(int port) {
        Type(Control<QLineEdit>(*form, "TntEditIP"), QStringLiteral("127.0.0.1"));
        Type(Control<QLineEdit>(*form, "TntEditPort"), QString::number(port));
    }
    // One send as a person makes it; returns whether the window said "sent".
    bool Send(const QString& text) {
        Control<QPlainTextEdit>(*form, "MemoMsg")->setPlainText(text);
        QTest::mouseClick(Control<QPushButton>(*form, "TntButtonSend"), Qt::LeftButton);
        // A send counts as reported only when the status bar shows exactly this text.
        return form->StatusText() == "SysLog message sent.";
    }
    // Counts the rows of the history view, which gains a row for each send that succeeds.
    int Rows() const { return Control<QTableView>(*form, "TntListViewSend")->model()->rowCount(); }

    std::unique_ptr<TFormSender> form;
};

// What the receiver does after it got the first line.
enum class Then { kNothing, kClose, kSayThenClose };

struct ReceiverCase {
    const char* name;
    TcpLineServer::OnAccept onAccept;
    Then then;
    // A count of 2 means the window had to open one new connection after the receiver ended the
    // first one.
    int connections;  // the receiver sees the lines on this many connections
};
void PrintTo(const ReceiverCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiverEndsTest : public SenderNetworkTest,
                         public testing::WithParamInterface<ReceiverCase> {};

// m0 must succeed before the receiver ends its side of the connection. The next 19 sends must each
// be reported, must each add a row and must each reach the receiver as a line.
TEST_P(ReceiverEndsTest, EveryRowIsALineTheReceiverGot) {
    const ReceiverCase& c = GetParam();
    TcpLineServer server(c.onAccept);
    PickTcp();
    Target(server.Port());

    ASSERT_TRUE(Send(QStringLiteral("m0"))) << form->StatusText().toStdString();
    ASSERT_TRUE(server.WaitForLines(1));
    if (c.then == Then::kClose) server.CloseConnections();
    if (c.then == Then::kSayThenClose) server.SayThenClose("bye\r\n");
    // Let the receiver's FIN reach the window's socket before the next send.
    QTest::qWait(50);

    const int sends = 20;
    // Starts at 1 because m0 was already confirmed as sent.
    int reported = 1;
    for (int i = 1; i < sends; ++i) reported += Send(QStringLiteral("m%1").arg(i)) ? 1 : 0;

    EXPECT_EQ(reported, sends) << form->StatusText().toStdString();
    EXPECT_EQ(Rows(), reported);
    // The result is ignored here so that a shortfall is reported by the size assertion, with its
    // message.
    server.WaitForLines(static_cast<std::size_t>(reported));
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(reported)) << "rows and lines received differ";
    for (int i = 0; i < sends; ++i)
        EXPECT_TRUE(lines[i].second.ends_with(" m" + std::to_string(i) + "\r")) << lines[i].second;
    // first is the connection number of each line. The last line's number plus one must therefore
    // equal the expected connection count.
    EXPECT_EQ(lines.back().first + 1, c.connections);
    EXPECT_EQ(server.ConnectionCount(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ReceiverEndsTest,
    testing::Values(
        ReceiverCase{"NeverCloses", TcpLineServer::OnAccept::kKeepOpen, Then::kNothing, 1},
        ReceiverCase{"HalfClosesOnAccept", TcpLineServer::OnAccept::kHalfClose, Then::kNothing, 1},
        ReceiverCase{"ClosesFully", TcpLineServer::OnAccept::kKeepOpen, Then::kClose, 2},
        ReceiverCase{"SaysSomethingThenCloses", TcpLineServer::OnAccept::kKeepOpen,
                     Then::kSayThenClose, 2}),
    [](const testing::TestParamInfo<ReceiverCase>& info) { return info.param.name; });

TEST_F(SenderNetworkTest, UdpSendGoesAheadWhenTheOwnNameResolvesNowhere) {
    test::FakeNameServices services;
    services.hostName = "box-7f3a";
    services.failWith = EAI_NONAME;
    services.interfaces = {{"lo", true, true, {127, 0, 0, 1}},
                           {"eth0", true, false, {192, 0, 2, 44}}};
    ScopedNameServicesOverride seam(services);
    test::UdpSink sink;
    PickUdp();
    Target(sink.Port());

    EXPECT_TRUE(Send(QStringLiteral("hello"))) << form->StatusText().toStdString();
    EXPECT_EQ(Rows(), 1);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_NE(datagram->bytes.find(" 192.0.2.44 hello"), std::string::npos) << datagram->bytes;
}

// "15x4" is not a number. Connect shows a single Information box, puts focus back on the port
// field, leaves the button reading "Connect" and opens no connection.
TEST_F(SenderNetworkTest, ConnectWithAPortThatIsNotANumberIsRefusedLikeASend) {
    TcpLineServer server;
    PickTcp();
    Type(Control<QLineEdit>(*form, "TntEditIP"), QStringLiteral("127.0.0.1"));
    auto* port = Control<QLineEdit>(*form, "TntEditPort");
    Type(port, QStringLiteral("15x4"));
    test::BoxWatcher boxes;
    QTest::mouseClick(Control<QPushButton>(*form, "TntButtonTCPConnect"), Qt::LeftButton);

    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Information");
    EXPECT_EQ(boxes.seen[0].text, "Port is invalid integer or empty.");
    EXPECT_EQ(form->focusWidget(), port);
    EXPECT_EQ(Control<QPushButton>(*form, "TntButtonTCPConnect")->text(), "Connect");
    EXPECT_EQ(server.ConnectionCount(), 0);
}

}  // namespace
}  // namespace lumbrelle
