/*
 * Tests how errors are shown to the user. WithFullStop appends a stop only after certain final
 * characters. ShowApplicationError opens a modal critical box with a single button, which a timer
 * closes. An exception thrown from a queued slot also reaches a box while the event loop keeps
 * running. EntryErrorText builds a CRLF-separated report of class, module and address.
 */
#include "ui/app_error.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "common/exceptions.h"

namespace lumbrelle {
namespace {

// text is the input and shown is the expected result of WithFullStop.
struct StopCase {
    const char* name;
    const char* text;
    const char* shown;
};

class FullStopRule : public ::testing::TestWithParam<StopCase> {};

// Going by character order, '/' sorts after '.', so it gets a stop, while '!', ',' and ')' sort
// before '.', so they do not. An empty text stays empty.
TEST_P(FullStopRule, AddsAStopAfterCharactersThatSortAfterTheDot) {
    EXPECT_EQ(WithFullStop(QString::fromLatin1(GetParam().text)),
              QString::fromLatin1(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FullStopRule,
    ::testing::Values(StopCase{"Letter", "Connection refused", "Connection refused."},
                      StopCase{"Digit", "Socket Error # 10061", "Socket Error # 10061."},
                      StopCase{"Dot", "Done.", "Done."}, StopCase{"Exclamation", "Stop!", "Stop!"},
                      StopCase{"Comma", "a,", "a,"}, StopCase{"ClosingParenthesis", "(x)", "(x)"},
                      StopCase{"Slash", "a/", "a/."}, StopCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(ApplicationError, ShowsTheTextUnderTheApplicationTitleWithErrorIconAndOk) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // The box is modal, so ShowApplicationError does not return until it closes. The timer is
    // therefore armed first, and 50 ms later it reads the box and clicks its default button.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->defaultButton()->click();
    });
    // The exception's text is shown with a full stop added.
    ShowApplicationError(EIdException("Not enough timers available"));
    EXPECT_EQ(title, QStringLiteral("Quorvex Lumbrelle"));
    EXPECT_EQ(text, QStringLiteral("Not enough timers available."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

// The exception is thrown from a slot run by the event loop. qWaitFor keeps processing events for
// up to 3000 ms until the 50 ms timer has read and closed the box, which shows that execution went
// on.
TEST(ApplicationError, UncaughtHandlerErrorIsShownAndTheProgramGoesOn) {
    QObject sender;
    QString shown;
    QTimer::singleShot(50, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    QTimer::singleShot(0, &sender, [] { throw EIdException("Host not found"); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 3000));
    EXPECT_EQ(shown, QStringLiteral("Host not found."));
}

// The address is printed as eight zero-padded hex digits, so 0x401000 becomes 00401000 and null
// becomes 00000000. Each line ends in CR LF, and the exception's text gets a full stop.
TEST(EntryError, NamesTheClassModuleAndAddressAndEndsTheTextWithAStop) {
    const QString text = EntryErrorText(EIdStackInitializationFailed(), QStringLiteral("lumbrelle"),
                                        reinterpret_cast<const void*>(0x401000));
    EXPECT_EQ(
        text,
        QStringLiteral("Exception EIdStackInitializationFailed in module lumbrelle at 00401000.\r\n"
                       "Winsock Initialization Error.\r\n"));
    EXPECT_EQ(EntryErrorText(EIdException("No route"), QStringLiteral("x"), nullptr),
              QStringLiteral("Exception EIdException in module x at 00000000.\r\nNo route.\r\n"));
}

}  // namespace
}  // namespace lumbrelle
