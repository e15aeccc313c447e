// One session at the window as a person works it: keys typed into the fields,
// the lists picked with the keyboard, Send clicked; a real syslog receiver
// (rsyslog) parses what arrives over UDP and over TCP.

#include <unistd.h>

#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "support/rsyslog_fixture.h"
#include "ui/history_model.h"
#include "ui/sender.h"

namespace lumbrelle {
namespace {

// The machine's host name, asked of the system rather than of the window.
std::string HostName() {
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

void TypeInto(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void PickWithKeys(QComboBox* list, const QString& item) {
    list->setFocus();
    const int wanted = list->findText(item);
    ASSERT_GE(wanted, 0) << item.toStdString();
    while (list->currentIndex() < wanted) QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() > wanted) QTest::keyClick(list, Qt::Key_Up);
}

TEST(SenderAsAPersonUsesIt, TypedMessagesReachRsyslogOverUdpAndTcp) {
    test::RsyslogFixture rsyslog;
    rsyslog.Start();

    CopyAlternateRowColor();
    TFormSender form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // UDP: target, facility and severity chosen with the keyboard, a message
    // with a colon typed into the memo.
    TypeInto(form.TntEditIP, QStringLiteral("127.0.0.1"));
    TypeInto(form.TntEditPort, QString::number(rsyslog.UdpPort()));
    PickWithKeys(form.TntComboBoxFac, QStringLiteral("Local Use Four"));
    PickWithKeys(form.TntComboBoxSev, QStringLiteral("Warning"));
    TypeInto(form.MemoMsg, QStringLiteral("disk: full on /var"));
    QTest::mouseClick(form.TntButtonSend, Qt::LeftButton);
    EXPECT_EQ(form.StatusText(), "SysLog message sent.");

    auto messages = rsyslog.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << rsyslog.ErrorOutput();
    EXPECT_EQ(messages[0].input, "imudp");
    EXPECT_EQ(messages[0].facility, 20);
    EXPECT_EQ(messages[0].severity, 4);
    // The colon put in front keeps the whole text as the message, not a tag.
    EXPECT_NE(messages[0].line.find("disk: full on /var"), std::string::npos) << messages[0].line;
    EXPECT_EQ(messages[0].tag.find("disk"), std::string::npos) << messages[0].tag;

    // TCP: picking it sets the port, which the person then replaces.
    PickWithKeys(form.TntComboBoxTCPUDP, QStringLiteral("TCP"));
    EXPECT_EQ(form.TntEditPort->text(), "1468");
    TypeInto(form.TntEditPort, QString::number(rsyslog.TcpPort()));
    PickWithKeys(form.TntComboBoxSev, QStringLiteral("Error"));
    TypeInto(form.MemoMsg, QStringLiteral("app[42]: request failed"));
    QTest::mouseClick(form.TntButtonSend, Qt::LeftButton);
    EXPECT_EQ(form.StatusText(), "SysLog message sent.");
    TypeInto(form.MemoMsg, QStringLiteral("app[42]: retry ok"));
    QTest::keyClick(form.TntButtonSend, Qt::Key_Space);  // the button pressed from the keyboard
    EXPECT_EQ(form.StatusText(), "SysLog message sent.");

    messages = rsyslog.WaitForMessages(3);
    ASSERT_EQ(messages.size(), 3u) << rsyslog.ErrorOutput();
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(messages[i].input, "imtcp");
        EXPECT_EQ(messages[i].facility, 20);
        EXPECT_EQ(messages[i].severity, 3);
        EXPECT_EQ(messages[i].tag, "app[42]:");
        EXPECT_EQ(messages[i].hostname, HostName());
    }
    EXPECT_EQ(messages[1].msg.find("request failed") != std::string::npos, true)
        << messages[1].line;
    EXPECT_EQ(messages[2].msg.find("retry ok") != std::string::npos, true) << messages[2].line;

    // What the person sees: three rows, newest first, as typed.
    HistoryModel* history = form.History();
    ASSERT_EQ(history->rowCount(), 3);
    EXPECT_EQ(history->DisplayText(0, HistoryModel::ColumnMessage), "app[42]: retry ok");
    EXPECT_EQ(history->DisplayText(2, HistoryModel::ColumnMessage), "disk: full on /var");
    EXPECT_EQ(history->DisplayText(2, HistoryModel::ColumnFacility), "Local Use Four");
    EXPECT_EQ(history->DisplayText(0, HistoryModel::ColumnSeverity), "Error");
}

}  // namespace
}  // namespace lumbrelle
