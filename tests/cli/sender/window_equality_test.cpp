// The window and lumbrelle-send, given the same host, port, protocol,
// facility, severity and text, put the same bytes on the wire; only the
// timestamp may differ.

#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "run_program.h"
#include "support/loopback_sinks.h"
#include "ui/sender.h"

namespace lumbrelle::test {
namespace {

// One input given to both senders. The protocol, facility and severity strings are looked up as
// combo-box item text and also passed unchanged as -f and -s arguments, so each must be a name
// that the window lists and the program accepts.
struct EqualityCase {
    const char* name;
    const char* protocol;  // as the window lists it
    const char* facility;  // display name, as the window lists it
    const char* severity;
    std::string text;
};
// Lets gtest show the case's name in listings and failure messages instead of printing the
// struct's bytes.
void PrintTo(const EqualityCase& c, std::ostream* os) {
    *os << c.name;
}

// "<PRI>Mmm dd hh:mm:ss ..." with the 15 characters of the time blanked.
std::string WithoutTimestamp(std::string bytes) {
    // The first '>' closes the PRI, and the 15 characters after it are blanked only when all of
    // them exist. For "<13>Mar  5 14:07:09 x" the result is "<13>############### x"; a shorter
    // string comes back unchanged, so it still compares in full.
    const std::size_t close = bytes.find('>');
    if (close != std::string::npos && bytes.size() >= close + 16)
        bytes.replace(close + 1, 15, 15, '#');
    return bytes;
}

class WindowEqualityTest : public testing::TestWithParam<EqualityCase> {
protected:
    // Finds a child widget by object name. When none matches, it records a failure naming the
    // widget and returns nullptr.
    template <typename T>
    T* Control(const char* name) {
        T* control = form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // Fills the window as a person does and presses Send.
    void SendThroughWindow(const EqualityCase& c, int port) {
        auto* protocol = Control<QComboBox>("TntComboBoxTCPUDP");
        protocol->setCurrentIndex(protocol->findText(QString::fromLatin1(c.protocol)));
        // setCurrentIndex does not emit activated, because Qt sends that only for a user's choice.
        // It is emitted here so the window reacts as it would when a person picks a protocol.
        emit protocol->activated(protocol->currentIndex());
        Control<QLineEdit>("TntEditIP")->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>("TntEditPort")->setText(QString::number(port));
        auto* facility = Control<QComboBox>("TntComboBoxFac");
        facility->setCurrentIndex(facility->findText(QString::fromLatin1(c.facility)));
        auto* severity = Control<QComboBox>("TntComboBoxSev");
        severity->setCurrentIndex(severity->findText(QString::fromLatin1(c.severity)));
        // The memo ends lines in CR LF as it sends them; give it LF.
        QString text = QString::fromLatin1(c.text.data(), static_cast<int>(c.text.size()));
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        Control<QPlainTextEdit>("MemoMsg")->setPlainText(text);
        QTest::mouseClick(Control<QPushButton>("TntButtonSend"), Qt::LeftButton);
    }

    // Only TCP adds a transport flag, so UDP cases run with the program's default. The text goes
    // through -m as given, CR LF included, and the host comes last.
    ProgramResult SendThroughProgram(const EqualityCase& c, int port) {
        ProgramRun run;
        if (std::string(c.protocol) == "TCP") run.args.push_back("--tcp");
        run.args.insert(run.args.end(), {"-p", std::to_string(port), "-f", c.facility, "-s",
                                         c.severity, "-m", c.text, "-q", "127.0.0.1"});
        return RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    }

    TFormSender form;
};

TEST_P(WindowEqualityTest, ProgramSendsTheWindowsBytes) {
    const EqualityCase& c = GetParam();
    // Both senders target one sink in turn, window first, so the first datagram received is the
    // window's and the second is the program's.
    if (std::string(c.protocol) == "UDP") {
        UdpSink sink;
        SendThroughWindow(c, sink.Port());
        const auto fromWindow = sink.Receive();
        ASSERT_TRUE(fromWindow.has_value());
        const ProgramResult result = SendThroughProgram(c, sink.Port());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto fromProgram = sink.Receive();
        ASSERT_TRUE(fromProgram.has_value());
        EXPECT_EQ(WithoutTimestamp(fromProgram->bytes), WithoutTimestamp(fromWindow->bytes));
    } else {
        TcpLineServer server;
        SendThroughWindow(c, server.Port());
        // The window's connection must be seen before the program starts, so that Received(0) is
        // the window's and Received(1) the program's. Waiting for connection 1 to close lets the
        // program's bytes all arrive before they are compared.
        ASSERT_TRUE(server.WaitForConnections(1));
        const ProgramResult result = SendThroughProgram(c, server.Port());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_TRUE(server.WaitForConnections(2));
        ASSERT_TRUE(server.WaitForPeerClosed(1));
        const std::string fromWindow = server.Received(0);
        ASSERT_FALSE(fromWindow.empty());
        EXPECT_EQ(WithoutTimestamp(server.Received(1)), WithoutTimestamp(fromWindow));
    }
}

// The 1500-character UDP case and the 3000-character TCP case check that both senders cut long
// text, or leave it whole, at the same length. The two-line cases give CR LF to -m and LF to the
// memo.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WindowEqualityTest,
    testing::Values(
        EqualityCase{"UdpPlain", "UDP", "Kernel", "Emergency", "abc"},
        EqualityCase{"UdpColonRule", "UDP", "Local Use Zero", "Notice", "disk: full"},
        EqualityCase{"UdpLeadingColon", "UDP", "UUCP", "Error", ":x"},
        EqualityCase{"UdpCutAt1024", "UDP", "Clock Daemon One", "Debug", std::string(1500, 'a')},
        EqualityCase{"UdpTwoLines", "UDP", "Mail System", "Warning", "first\r\nsecond: x"},
        EqualityCase{"TcpPlain", "TCP", "User Level", "Notice", "abc"},
        EqualityCase{"TcpNoColonRule", "TCP", "Local Use Seven", "Debug", "a:b"},
        EqualityCase{"TcpLongNotCut", "TCP", "Log Audit", "Alert", std::string(3000, 'b')},
        EqualityCase{"TcpTwoLines", "TCP", "NTP", "Critical", "first\r\nsecond"}),
    [](const testing::TestParamInfo<EqualityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumbrelle::test

int main(int argc, char** argv) {
    // The offscreen platform must be set before QApplication is built, so widgets can be created
    // without a display. The application must exist before any fixture builds a TFormSender.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
