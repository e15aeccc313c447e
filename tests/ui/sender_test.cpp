/*
 * Checks the sender window as it stands right after it is built and shown: its caption, control
 * texts, tool tips, enabled and visible states, sizes, tab order, menus, actions, icons, fonts and
 * the settings of the UDP and TCP clients it creates. Most tests use the SenderWindow fixture,
 * which makes, shows and activates a fresh window and then looks up controls by object name, so a
 * renamed control shows up as a failure that names it. Parameterized suites run one table of
 * controls, actions or fonts through a single test body. The Ctrl+Q and close-box tests run the
 * application's event loop, with a guard timer that exits with 99 so a failure ends the loop
 * instead of hanging it. The header animation tests set the application path before the window
 * exists and reset the paths afterwards.
 */
#include "ui/sender.h"

#include <memory>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "ui/animate.h"

namespace lumbrelle {
namespace {

// A fresh window per test, shown and active, as the entry sequence leaves it.
class SenderWindow : public ::testing::Test {
protected:
    // The window must be active before any test runs, because the focus, tab order and activation
    // checks depend on it; a fatal failure here makes gtest skip the test body.
    void SetUp() override {
        window = std::make_unique<TFormSender>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Destroying the window here keeps a single sender window alive at a time, so one test's state
    // never reaches the next.
    void TearDown() override { window.reset(); }

    // Searches all descendants of the window by object name. When the name is missing, a non-fatal
    // failure that names it is recorded and nullptr is returned.
    template <typename T>
    T* Find(const char* name) {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Reset in TearDown, so it is null only between tests.
    std::unique_ptr<TFormSender> window;
};

// The status bar holds exactly one direct QLabel child, which is its single panel, and its text
// starts empty. SetStatusText and StatusText then round-trip the same string.
TEST_F(SenderWindow, HasItsCaptionDesignSizeAndAnEmptyOnePanelStatusBar) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvex Lumbrelle v2.5.0"));
    EXPECT_EQ(window->size(), QSize(624, 629));
    auto* status = Find<QStatusBar>("TntStatusBar");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_TRUE(window->StatusText().isEmpty());
    window->SetStatusText(QStringLiteral("SysLog message sent."));
    EXPECT_EQ(window->StatusText(), QStringLiteral("SysLog message sent."));
}

// One row of the design table: the object name to look up, the text TextOf reads from the control,
// its tool tip, whether it is enabled, and whether it is visible within the window.
struct ControlCase {
    const char* name;
    const char* text;  // current text of the control
    const char* hint;
    bool enabled;
    // Compared against isVisibleTo(window), so a control inside a hidden panel counts as not
    // visible even though its own visibility flag may be set.
    bool visible;
};

// Joins the window fixture with the parameter, so each control case gets its own fresh window.
class SenderControl : public SenderWindow, public ::testing::WithParamInterface<ControlCase> {};

// Returns the text a person would read for each widget kind. A widget of none of these kinds gives
// its class name in angle brackets, such as <QTableView> or <QWidget>, so table rows can match
// containers by their type.
QString TextOf(QWidget* widget) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(widget->metaObject()->className()));
}

TEST_P(SenderControl, StartsWithItsDesignValue) {
    const ControlCase& c = GetParam();
    auto* widget = Find<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(TextOf(widget), QString::fromLatin1(c.text));
    EXPECT_EQ(widget->toolTip(), QString::fromLatin1(c.hint));
    EXPECT_EQ(widget->isEnabled(), c.enabled);
    EXPECT_EQ(widget->isVisibleTo(window.get()), c.visible);
}

// The name generator turns each object name into the test name, so every name in the table must be
// a unique, valid test identifier. The details controls expect visible false because their panel
// starts hidden.
INSTANTIATE_TEST_SUITE_P(
    Controls, SenderControl,
    ::testing::Values(
        ControlCase{"TntComboBoxTCPUDP", "UDP", "", true, true},
        ControlCase{"TntEditIP", "127.0.0.1", "", true, true},
        ControlCase{"TntEditPort", "514", "", true, true},
        ControlCase{"TntComboBoxFac", "Kernel", "", true, true},
        ControlCase{"TntComboBoxSev", "Emergency", "", true, true},
        ControlCase{"MemoMsg", "", "", true, true},
        ControlCase{"TntButtonSend", "Send", "Click to send one SysLog message...", true, true},
        ControlCase{"TntButtonClear", "Clear", "Clear the below message lists...", true, true},
        ControlCase{"TntButtonTCPConnect", "Connect", "Click to connect SysLog TCP server...",
                    false, false},
        ControlCase{"TntGroupBoxMessageDetail", "SysLog Message", "", true, true},
        ControlCase{"TntGroupBoxScheduler", "Auto-Sender - Off", "", true, true},
        ControlCase{"TntEditInterval", "1000", "Auto-sender interval (ms)", true, true},
        ControlCase{"TntButtonStart", "Start", "Start the auto-sender...", true, true},
        ControlCase{"TntButtonStop", "Stop", "Stop the auto-sender...", false, true},
        ControlCase{"TntGroupBoxMessageHistory", "Messages", "", true, true},
        ControlCase{"TntListViewSend", "<QTableView>", "Double Click to show the message...", true,
                    true},
        ControlCase{"TntGroupBoxSysLogMessageDetails", "Message Details",
                    "Double Click to hide the message...", true, false},
        ControlCase{"TntPanelInfo", "<QWidget>", "Double Click to hide the message...", true,
                    false},
        ControlCase{"TntMemoSysLogMsg", "", "Double Click to hide the message...", true, false},
        ControlCase{"TntLabelDateTime", "DateTime", "", true, false},
        ControlCase{"TntLabelIP", "IP", "", true, false},
        ControlCase{"TntLabelFacility", "Facility", "", true, false},
        ControlCase{"TntLabelSeverity", "Severity", "", true, false}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// None of the three lists may be editable, so only their fixed items can be chosen. Facilities
// follow wire-code order across 24 entries, and severities run across 8 entries, which puts Debug
// at index 7.
TEST_F(SenderWindow, ListsOfferOnlyTheirFixedItemsInWireOrder) {
    auto* protocol = Find<QComboBox>("TntComboBoxTCPUDP");
    auto* facility = Find<QComboBox>("TntComboBoxFac");
    auto* severity = Find<QComboBox>("TntComboBoxSev");
    for (QComboBox* list : {protocol, facility, severity}) EXPECT_FALSE(list->isEditable());
    EXPECT_EQ(protocol->count(), 2);
    EXPECT_EQ(protocol->itemText(1), QStringLiteral("TCP"));
    ASSERT_EQ(facility->count(), 24);
    // By wire code: UUCP (8) before Clock Daemon One (9).
    EXPECT_LT(facility->findText(QStringLiteral("UUCP")),
              facility->findText(QStringLiteral("Clock Daemon One")));
    ASSERT_EQ(severity->count(), 8);
    EXPECT_EQ(severity->itemText(7), QStringLiteral("Debug"));
}

// Pixel sizes from the design. They hold only while the adapted fonts fit, which is why the
// message panel height is checked as a minimum.
TEST_F(SenderWindow, KeepsTheDesignWidthsWhereTheFontsFit) {
    EXPECT_EQ(Find<QWidget>("TntComboBoxTCPUDP")->width(), 275);
    EXPECT_EQ(Find<QWidget>("TntEditIP")->width(), 275);
    EXPECT_EQ(Find<QWidget>("TntEditPort")->width(), 75);
    EXPECT_EQ(Find<QWidget>("MemoMsg")->size(), QSize(275, 69));
    EXPECT_EQ(Find<QWidget>("TntButtonSend")->size(), QSize(75, 25));
    EXPECT_EQ(Find<QWidget>("TntEditInterval")->width(), 75);
    EXPECT_EQ(Find<QWidget>("TntPanelHeader")->height(), 65);
    EXPECT_EQ(Find<QWidget>("Animate")->size(), QSize(96, 61));
    EXPECT_EQ(Find<QWidget>("TntPanelRightFunction")->width(), 192);
    EXPECT_GE(Find<QWidget>("TntPanelMessageFunction")->height(), 263);
    // The message controls line up in one column, right of the labels.
    EXPECT_EQ(Find<QWidget>("TntEditIP")->mapTo(window.get(), QPoint()).x(),
              Find<QWidget>("MemoMsg")->mapTo(window.get(), QPoint()).x());
    // Send is 75 pixels wide and Clear starts 80 pixels after it, which leaves a 5 pixel gap
    // between the buttons.
    EXPECT_EQ(Find<QWidget>("TntButtonClear")->x() - Find<QWidget>("TntButtonSend")->x(), 80);
}

TEST_F(SenderWindow, HistoryListHasItsColumnsAndHiddenDetailsPanel) {
    auto* list = Find<QTableView>("TntListViewSend");
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* model = list->model();
    ASSERT_EQ(model->columnCount(), 5);
    const char* headers[] = {"DateTime", "IP", "Facility", "Severity", "Message"};
    // There are four widths for five columns. The Message column takes the remaining space through
    // stretchLastSection, so the loop never reads a fifth width.
    const int widths[] = {135, 65, 100, 80};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(model->headerData(i, Qt::Horizontal).toString(), QString::fromLatin1(headers[i]));
        // DateTime grows where the font and locale need it (sender_window_test).
        if (i == 0) {
            EXPECT_GE(list->horizontalHeader()->sectionSize(i), widths[i]) << headers[i];
        } else if (i < 4) {
            EXPECT_EQ(list->horizontalHeader()->sectionSize(i), widths[i]) << headers[i];
        }
    }
    EXPECT_TRUE(list->horizontalHeader()->stretchLastSection());
    EXPECT_TRUE(list->horizontalHeader()->sectionsMovable());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(list->showGrid());
    // The splitter around the details panel starts hidden, just as the panel does.
    EXPECT_FALSE(window->TntSplitterSysLog->isVisible());
    EXPECT_EQ(window->TntSplitterSysLog->objectName(), QStringLiteral("TntSplitterSysLog"));
    EXPECT_EQ(window->TntPanelInfo->height(), 92);
}

// When the window first becomes active, the protocol list holds the focus.
TEST_F(SenderWindow, TabOrderRunsThroughTheMessagePanelFirst) {
    EXPECT_EQ(QApplication::focusWidget(), window->TntComboBoxTCPUDP);
    const QStringList expected = {
        "TntComboBoxTCPUDP", "TntEditIP",      "TntEditPort",     "TntComboBoxFac",
        "TntComboBoxSev",    "MemoMsg",        "TntButtonSend",   "TntButtonClear",
        "TntEditInterval",   "TntButtonStart", "TntListViewSend",
    };
    // Walk the keyboard order from the protocol list; Stop is disabled and the
    // Connect button hidden, so Tab passes over them.
    QStringList visited;
    // Each round records the focused control and then presses Tab on it, so visited holds the
    // focus chain in order. The loop count comes from expected, so a wrong stop shows up as a
    // mismatch rather than as a longer list.
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
}

// The menu bar keeps its own 12 pixel font, apart from the window's adapted font.
TEST_F(SenderWindow, MenuBarHoldsTheTwoMenusWithTheirItems) {
    QMenuBar* bar = window->menuBar();
    EXPECT_EQ(bar->objectName(), QStringLiteral("ActionMainMenuBar"));
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("&SysLog"));
    EXPECT_EQ(bar->actions()[1]->text(), QStringLiteral("&About"));
    EXPECT_EQ(bar->font().pixelSize(), 12);

    QStringList about;
    for (QAction* action : window->menuAbout->actions()) {
        // Separators have no object name, so each one is recorded as "-". This makes their
        // positions between the named items checkable.
        about << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    }
    EXPECT_EQ(about, (QStringList{"ActionHelp", "-", "ActionHomePage", "ActionFAQPage", "-",
                                  "ActionAbout"}));
    ASSERT_EQ(window->menuSysLog->actions().size(), 1);
    EXPECT_EQ(window->menuSysLog->actions()[0], window->ActionClose);
}

// image is an index into ImageActionList. The action's icon must render to the same 16 by 16
// picture as that entry.
struct ActionCase {
    const char* name;
    const char* caption;
    QKeySequence key;
    const char* hint;
    int image;
};

class SenderAction : public SenderWindow, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(SenderAction, CarriesCaptionShortcutHintAndIcon) {
    const ActionCase& c = GetParam();
    auto* action = Find<QAction>(c.name);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromLatin1(c.caption));
    EXPECT_EQ(action->shortcut(), c.key);
    EXPECT_EQ(action->statusTip(), QString::fromLatin1(c.hint));
    EXPECT_FALSE(action->icon().isNull());
    // Rendering both icons at 16 by 16 and comparing the resulting images checks the picture the
    // user sees, not just that some icon is set.
    EXPECT_EQ(
        action->icon().pixmap(16, 16).toImage(),
        window->ImageActionList()[static_cast<std::size_t>(c.image)].pixmap(16, 16).toImage());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SenderAction,
    ::testing::Values(ActionCase{"ActionClose", "&Close", QKeySequence(Qt::CTRL | Qt::Key_Q),
                                 "Close the application...", 1},
                      ActionCase{"ActionHelp", "&Lumbrelle Help", QKeySequence(Qt::Key_F12), "", 2},
                      ActionCase{"ActionHomePage", "&Quorvex Home Page", QKeySequence(Qt::Key_F11),
                                 "Open Quorvex home page...", 3},
                      ActionCase{"ActionFAQPage", "&FAQ Page", QKeySequence(Qt::Key_F10),
                                 "Open the Q&A web page...", 4},
                      ActionCase{"ActionAbout", "&About...", QKeySequence(Qt::Key_F9), "", 5}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

// Every entry must render as a 16 by 16 image with an alpha channel, and at least one of two
// opposite corners must be partly transparent. This catches a picture drawn on an opaque square.
TEST_F(SenderWindow, ImageListHoldsSixteenSmallPicturesWithAlpha) {
    for (std::size_t i = 0; i < window->ImageActionList().size(); ++i) {
        const QImage image = window->ImageActionList()[i].pixmap(16, 16).toImage();
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.size(), QSize(16, 16)) << i;
        EXPECT_TRUE(image.hasAlphaChannel()) << i;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)) < 255 || qAlpha(image.pixel(15, 15)) < 255, true) << i;
    }
}

// Ctrl+Q ends the event loop from whichever control has the focus.
class CtrlQ : public SenderWindow, public ::testing::WithParamInterface<const char*> {};

// exec returns 0 only when Ctrl+Q ended the loop; the guard's 99 marks a loop still running after
// five seconds. The key press is queued with a zero-delay single shot, so it is delivered once
// exec is already running.
TEST_P(CtrlQ, EndsTheEventLoopFromAnyControl) {
    auto* control = Find<QWidget>(GetParam());
    ASSERT_NE(control, nullptr);
    control->setFocus();
    // Focus is applied through the window system, so the test waits until the control really has
    // it before sending the key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }));
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    // Making control the context object means the queued call is dropped if the control is
    // destroyed before the loop reaches it.
    QTimer::singleShot(0, control,
                       [control] { QTest::keyClick(control, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// Covers a list, two line edits, the memo and the table, none of whose own key handling may
// swallow the shortcut.
INSTANTIATE_TEST_SUITE_P(Controls, CtrlQ,
                         ::testing::Values("TntComboBoxTCPUDP", "TntEditPort", "MemoMsg",
                                           "TntEditInterval", "TntListViewSend"));

// Closing the window from inside the running loop must make exec return 0. The guard's 99 means
// the loop was still running after five seconds.
TEST_F(SenderWindow, CloseBoxEndsTheEventLoop) {
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(SenderWindow, CreatesItsClientsWithTheDesignValues) {
    ASSERT_NE(window->IdSysLog, nullptr);
    EXPECT_TRUE(window->IdSysLog->Active());
    EXPECT_TRUE(window->IdSysLog->BroadcastEnabled());
    EXPECT_EQ(window->IdSysLog->Host(), "127.0.0.1");
    EXPECT_EQ(window->IdSysLog->Port(), 514);
    EXPECT_EQ(window->IdSysLog->ReceiveTimeout(), 2000);
    ASSERT_NE(window->IdTCPSysLogClient, nullptr);
    EXPECT_EQ(window->IdTCPSysLogClient->Port(), 0);
    EXPECT_EQ(window->IdTCPSysLogClient->ReadTimeout(), 0);
    EXPECT_EQ(window->IdTCPSysLogClient->MaxLineAction(), maException);
    EXPECT_FALSE(window->Timer.isActive());
}

// ---- Font adaptation

struct FontCase {
    const char* name;
    const char* family;
    int points;
    const char* expectedFamily;
    int expectedPoints;
};

class AdaptFormFont : public ::testing::TestWithParam<FontCase> {};

// AdaptFormFont gives any other family the target family at one point larger, and it leaves the
// target family alone in any letter case. The second call proves the font does not grow again.
TEST_P(AdaptFormFont, MovesToSegoeUiOnePointLargerOnce) {
    const FontCase& c = GetParam();
    QWidget form;
    form.setFont(QFont(QString::fromLatin1(c.family), c.points));
    TFormSender::AdaptFormFont(form);
    EXPECT_EQ(form.font().family(), QString::fromLatin1(c.expectedFamily));
    EXPECT_EQ(form.font().pointSize(), c.expectedPoints);
    TFormSender::AdaptFormFont(form);  // a second call changes nothing
    EXPECT_EQ(form.font().family(), QString::fromLatin1(c.expectedFamily));
    EXPECT_EQ(form.font().pointSize(), c.expectedPoints);
}

// 8 points becomes 9 and 11 becomes 12. The lower-case and upper-case spellings of the target
// family stay exactly as given, which shows the family is compared without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Rule, AdaptFormFont,
    ::testing::Values(FontCase{"MsSansSerif8", "MS Sans Serif", 8, "Segoe UI", 9},
                      FontCase{"Tahoma11", "Tahoma", 11, "Segoe UI", 12},
                      FontCase{"LowerCaseSegoeKept", "segoe ui", 8, "segoe ui", 8},
                      FontCase{"UpperCaseSegoeKept", "SEGOE UI", 10, "SEGOE UI", 10}),
    [](const ::testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

// The pixel size is the one that shows 8 points at the widget's logical vertical DPI, rounded down
// by the integer division. The adapted font must come out as 9 points, one above that shown size.
TEST(AdaptFormFontPixels, FontGivenInPixelsGrowsByOnePointFromItsShownSize) {
    QWidget form;
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(form.logicalDpiY() * 8 / 72);
    form.setFont(font);
    TFormSender::AdaptFormFont(form);
    EXPECT_EQ(form.font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(form.font().pointSize(), 9);
}

// The window and its child edits take the adapted font, while the history list keeps its 11 pixel
// font of the other family and the menu bar keeps its 12 pixel one.
TEST_F(SenderWindow, AdaptsItsFontButTheHistoryListKeepsItsOwn) {
    EXPECT_EQ(window->font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(window->font().pointSize(), 9);
    EXPECT_EQ(window->TntEditIP->font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(window->TntListViewSend->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(window->TntListViewSend->font().pixelSize(), 11);
    EXPECT_EQ(window->menuBar()->font().pixelSize(), 12);
}

// ---- Header animation on activation

class HeaderAnimation : public ::testing::Test {
protected:
    // The application path is set before any window is made, because the clip that the header
    // plays lies under that folder.
    void SetUp() override { SetAppPath(LUMBRELLE_TEST_STAGE); }
    void TearDown() override {
        window.reset();
        // Resetting the paths after the window is gone keeps later tests from seeing this test's
        // folder.
        ResetApplicationPathsForTesting();
    }
    // Kept apart from SetUp so a test can change the application path before the window exists.
    void ShowWindow() {
        window = std::make_unique<TFormSender>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    std::unique_ptr<TFormSender> window;
};

// The test waits for the first play to begin and then for it to stop. The clip has 30 frames, and
// playback must end on frame 30.
TEST_F(HeaderAnimation, PlaysFramesOneToThirtyOnceWhenFirstShown) {
    ShowWindow();
    Animate* animate = window->AnimateWidget;
    ASSERT_TRUE(QTest::qWaitFor([&] { return animate->PlayCount() == 1; }, 2000));
    EXPECT_EQ(animate->FileName(), QStringLiteral(LUMBRELLE_TEST_STAGE "/bin/quorvex.avi"));
    EXPECT_EQ(animate->FrameCount(), 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !animate->IsPlaying(); }, 5000));
    EXPECT_EQ(animate->CurrentFrame(), 30);
}

TEST_F(HeaderAnimation, ReplaysWhenFocusComesBackFromAModalBoxNotFromAnotherProgram) {
    ShowWindow();
    Animate* animate = window->AnimateWidget;
    ASSERT_TRUE(QTest::qWaitFor([&] { return animate->PlayCount() == 1; }, 2000));

    // A validation box of the window: opened, then closed by its OK button.
    QTimer::singleShot(100, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    QMessageBox::information(window.get(), QStringLiteral("Information"),
                             QStringLiteral("IP cannot be empty."));
    window->activateWindow();  // what the window system does when the box goes
    EXPECT_TRUE(QTest::qWaitFor([&] { return animate->PlayCount() == 2; }, 2000));

    // Another program takes the focus and gives it back: no replay.
    emit qApp->focusWindowChanged(nullptr);
    // Focus is handed back through the signal alone rather than through activateWindow. The 50 ms
    // of events that follow let any replay start before the count is read.
    emit qApp->focusWindowChanged(window->windowHandle());
    QTest::qWait(50);
    EXPECT_EQ(animate->PlayCount(), 2);
}

// Opening and closing the facility list's popup must not count as focus coming back, so the play
// count stays at 1 and the window stays active.
TEST_F(HeaderAnimation, OpeningADropDownListOfTheWindowDoesNotReplay) {
    ShowWindow();
    Animate* animate = window->AnimateWidget;
    ASSERT_TRUE(QTest::qWaitFor([&] { return animate->PlayCount() == 1; }, 2000));
    window->TntComboBoxFac->showPopup();
    QTest::qWait(50);
    window->TntComboBoxFac->hidePopup();
    QTest::qWait(50);
    EXPECT_TRUE(window->isActiveWindow());
    EXPECT_EQ(animate->PlayCount(), 1);
}

// With no clip under that folder, the animation stays closed at frame 0 and no modal box is
// raised.
TEST_F(HeaderAnimation, MissingClipLeavesTheAreaEmptyWithoutAMessage) {
    SetAppPath("/nonexistent-lumbrelle-folder");
    ShowWindow();
    QTest::qWait(50);
    EXPECT_FALSE(window->AnimateWidget->IsOpen());
    EXPECT_EQ(window->AnimateWidget->CurrentFrame(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// HeaderAnimationPath appends the clip's bin path to the folder. An empty folder gives an empty
// path rather than one starting at the root.
TEST(HeaderAnimationPath, IsTheClipUnderTheApplicationFolderAndNothingWithoutOne) {
    EXPECT_EQ(TFormSender::HeaderAnimationPath("/opt/lumbrelle"),
              QStringLiteral("/opt/lumbrelle/bin/quorvex.avi"));
    EXPECT_EQ(TFormSender::HeaderAnimationPath(""), QString());
}

// An empty application path must not turn into a root-relative clip path, so nothing is opened.
TEST_F(HeaderAnimation, EmptyApplicationPathIsNotReadFromTheRootFolder) {
    SetAppPath("");
    ShowWindow();
    QTest::qWait(50);
    EXPECT_FALSE(window->AnimateWidget->IsOpen());
}

}  // namespace
}  // namespace lumbrelle
