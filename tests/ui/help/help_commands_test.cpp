/*
 * Tests the keys of the main window that open help and the About window: F12 opens the help viewer
 * module, F11 and F10 hand web addresses to the shell, F9 shows the About window. The fixture
 * points the config folders at a temporary folder, sets the application path to the staged build,
 * shows a TFormSender, and swaps the web opener for one that records addresses. Tests that need
 * the viewer register its module in the system config and call LoadHelpViewer; TearDown deletes
 * the help and About windows before it unloads the module and resets the paths.
 */
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "help/hh.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "support/box_watcher.h"
#include "ui/about.h"
#include "ui/sender.h"

namespace lumbrelle {
namespace {

// Visible top-level windows of the help viewer (they live in the module, so
// they are found by name, not by class).
std::vector<QWidget*> HelpWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("HelpWindow") && widget->isVisible())
            windows.push_back(widget);
    return windows;
}

std::vector<TFormAbout*> AboutWindows() {
    std::vector<TFormAbout*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* about = qobject_cast<TFormAbout*>(widget)) windows.push_back(about);
    return windows;
}

// A main window with the help file of the staged build, and the viewer module
// registered the way an installation registers it.
class HelpCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", config_.filePath(QStringLiteral("system")).toLocal8Bit());
        // Reset first, so paths cached by an earlier test do not hide the XDG variables just set.
        ResetApplicationPathsForTesting();
        SetAppPath(LUMBRELLE_TEST_STAGE);
        ASSERT_TRUE(LocateHelpFile());
        form_ = std::make_unique<TFormSender>();
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        opener_ =
            std::make_unique<platform::ScopedWebAddressOpener>([this](const std::string& address) {
                opened_.push_back(address);
                return true;
            });
    }
    void TearDown() override {
        // Deleted before UnloadHelpViewer below, because these windows live in the module.
        for (QWidget* window : HelpWindows()) delete window;
        delete FormAbout.data();
        opener_.reset();
        form_.reset();
        UnloadHelpViewer();
        ResetApplicationPathsForTesting();
    }
    void RegisterViewer(const QString& path) {
        QDir().mkpath(config_.filePath(QStringLiteral("system")));
        // Writes one entry naming the given module file in the system config folder that SetUp
        // set; the key is used exactly as written.
        QFile file(config_.filePath(QStringLiteral("system/classes.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[CLSID]\n%7Badb880a6-d8ff-11cf-9377-00aa003b7a11%7D\\InprocServer32\\Default=" +
                   path.toLocal8Bit() + "\n");
    }
    void PressKey(Qt::Key key) {
        // The key has to reach the main window, so it is activated and waited for; otherwise a
        // help or About window opened earlier could get the key.
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        QTest::keyClick(form_->TntEditIP, key);
    }

    QTemporaryDir config_;
    std::unique_ptr<TFormSender> form_;
    std::unique_ptr<platform::ScopedWebAddressOpener> opener_;
    std::vector<std::string> opened_;
};

TEST_F(HelpCommandsTest, F12OpensOneViewerWindowAtTheDefaultTopic) {
    RegisterViewer(QStringLiteral(LUMBRELLE_TEST_VIEWER_MODULE));
    LoadHelpViewer();
    ASSERT_NE(HtmlHelp, nullptr);

    PressKey(Qt::Key_F12);
    // The viewer may open its window after the key event, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([] { return HelpWindows().size() == 1; }));
    QWidget* help = HelpWindows().front();
    EXPECT_EQ(help->parentWidget(), nullptr);
    EXPECT_EQ(help->windowTitle(), QStringLiteral("Lumbrelle Help"));
    auto* browser = help->findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Welcome to Lumbrelle"));

    // A second F12 brings back the same window rather than opening another.
    PressKey(Qt::Key_F12);
    QApplication::processEvents();
    ASSERT_EQ(HelpWindows().size(), 1u);
    EXPECT_EQ(HelpWindows().front(), help);

    // Not owned by the main window: minimising that leaves the help visible.
    form_->showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(help->isVisible());
    EXPECT_FALSE(help->isMinimized());
}

TEST_F(HelpCommandsTest, ModuleEntryPointsShareOneWindowPerFileAndIgnoreOtherCommands) {
    RegisterViewer(QStringLiteral(LUMBRELLE_TEST_VIEWER_MODULE));
    LoadHelpViewer();
    ASSERT_NE(HtmlHelpA, nullptr);
    ASSERT_NE(HtmlHelpW, nullptr);
    const std::string file = HelpFilePath();

    // Commands other than HH_DISPLAY_TOPIC return null and open no window.
    for (std::uint32_t command : {1u, 2u, 0x12u})
        EXPECT_EQ(HtmlHelpA(nullptr, file.c_str(), command, 0), nullptr);
    EXPECT_TRUE(HelpWindows().empty());

    const std::u16string wide = QString::fromLocal8Bit(file).toStdU16String();
    void* fromWide = HtmlHelpW(nullptr, wide.c_str(), HH_DISPLAY_TOPIC, 0);
    ASSERT_NE(fromWide, nullptr);
    // The wide and narrow entry points, given the same file, return the same window.
    EXPECT_EQ(HtmlHelpA(nullptr, file.c_str(), HH_DISPLAY_TOPIC, 0), fromWide);
    EXPECT_EQ(HelpWindows().size(), 1u);
}

TEST_F(HelpCommandsTest, HelpAndAboutWindowsGoWhenTheProgramEnds) {
    RegisterViewer(QStringLiteral(LUMBRELLE_TEST_VIEWER_MODULE));
    LoadHelpViewer();
    PressKey(Qt::Key_F12);
    PressKey(Qt::Key_F9);
    ASSERT_TRUE(QTest::qWaitFor([] { return HelpWindows().size() == 1 && FormAbout; }));
    // The end of the event loop, as after Close, before the module unloads.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    EXPECT_TRUE(HelpWindows().empty());
    EXPECT_TRUE(FormAbout.isNull());
}

TEST_F(HelpCommandsTest, F12WithoutTheViewerSaysHelpIsUnavailable) {
    // No registration and no module in the system folder.
    QTemporaryDir prefix;
    // The system folder is an empty temporary folder and no registration is written, so
    // LoadHelpViewer finds no module.
    platform::ScopedWindowsDirectoryOverride system(prefix.path().toStdString());
    LoadHelpViewer();
    ASSERT_EQ(HtmlHelp, nullptr);

    test::BoxWatcher boxes;
    PressKey(Qt::Key_F12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }));
    const QString text = boxes.seen[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("Help is unavailable."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("was not found"))) << text.toStdString();
    // The box names the full module path under the overridden system folder.
    EXPECT_TRUE(text.contains(prefix.filePath(QStringLiteral("lib/lumbrelle/hhctrl.ocx"))));
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Quorvex Lumbrelle"));
    EXPECT_TRUE(HelpWindows().empty());
}

struct WebPageCase {
    const char* name;
    Qt::Key key;
    const char* address;
};

class WebPageTest : public HelpCommandsTest, public ::testing::WithParamInterface<WebPageCase> {};

TEST_P(WebPageTest, HandsTheAddressWithoutSchemeToTheShellAndChangesNoStatus) {
    // A known status text, so the check below shows the key left the status bar alone.
    form_->SetStatusText(QStringLiteral("unchanged"));
    PressKey(GetParam().key);
    // The replaced opener records the address instead of launching a browser.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !opened_.empty(); }));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], GetParam().address);
    EXPECT_EQ(form_->StatusText(), QStringLiteral("unchanged"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WebPageTest,
    ::testing::Values(WebPageCase{"HomePageF11", Qt::Key_F11, "www.quorvex.com"},
                      WebPageCase{"FAQPageF10", Qt::Key_F10, "www.quorvex.com/faq/index.php"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpCommandsTest, F9ShowsOneAboutWindowThatOKHidesAndF9ShowsAgain) {
    PressKey(Qt::Key_F9);
    ASSERT_TRUE(QTest::qWaitFor([] { return FormAbout && FormAbout->isVisible(); }));
    // Kept to show that later F9 presses and OK reuse this one object.
    TFormAbout* about = FormAbout;
    PressKey(Qt::Key_F9);
    EXPECT_EQ(AboutWindows().size(), 1u);
    EXPECT_EQ(FormAbout.data(), about);
    EXPECT_TRUE(about->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(about->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(about->windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(about->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(about->parentWidget(), nullptr);
    EXPECT_EQ(about->windowHandle()->transientParent(), form_->windowHandle());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About..."));
    EXPECT_EQ(about->ClientArea->size(), QSize(484, 401));
    // The caption bar is the window's own and holds no buttons; the window
    // manager draws none (checked under a real one in window_manager_test).
    EXPECT_TRUE(about->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(about->Caption->isVisible());
    EXPECT_EQ(about->Caption->geometry().bottom() + 1, about->ClientArea->geometry().top());
    EXPECT_TRUE(about->Caption->findChildren<QAbstractButton*>().isEmpty());
    EXPECT_LE((about->frameGeometry().center() - about->screen()->availableGeometry().center())
                  .manhattanLength(),
              2);

    // Enter and Escape do not close it: OK is neither default nor cancel.
    about->activateWindow();
    // Neither key hides it, since OK is neither the default nor the cancel button.
    QTest::keyClick(about, Qt::Key_Escape);
    QTest::keyClick(about, Qt::Key_Return);
    EXPECT_TRUE(about->isVisible());

    auto* ok = about->findChild<QPushButton*>(QStringLiteral("TntButtonOK"));
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isDefault());
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    QTest::mouseClick(ok, Qt::LeftButton);
    // OK only hides the window; FormAbout still holds the same object.
    EXPECT_FALSE(about->isVisible());
    ASSERT_EQ(FormAbout.data(), about);

    PressKey(Qt::Key_F9);
    ASSERT_TRUE(QTest::qWaitFor([about] { return about->isVisible(); }));
    EXPECT_EQ(FormAbout.data(), about);
    EXPECT_EQ(AboutWindows().size(), 1u);
    // The main window stays usable meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(HelpCommandsTest, DraggingTheAboutCaptionMovesTheWindow) {
    PressKey(Qt::Key_F9);
    ASSERT_TRUE(QTest::qWaitFor([] { return FormAbout && FormAbout->isVisible(); }));
    const QPoint start = FormAbout->pos();
    AboutCaption* caption = FormAbout->Caption;
    const QPoint grip(caption->width() / 2, caption->height() / 2);
    // Press, move and release all inside the caption move the window by the same 30 by 20 as the
    // pointer.
    QTest::mousePress(caption, Qt::LeftButton, {}, grip);
    QTest::mouseMove(caption, grip + QPoint(30, 20));
    QTest::mouseRelease(caption, Qt::LeftButton, {}, grip + QPoint(30, 20));
    EXPECT_EQ(FormAbout->pos(), start + QPoint(30, 20));
}

TEST_F(HelpCommandsTest, AboutWindowShowsTheBannerAndTheLegalText) {
    PressKey(Qt::Key_F9);
    ASSERT_TRUE(QTest::qWaitFor([] { return FormAbout && FormAbout->isVisible(); }));
    auto* image = FormAbout->findChild<QLabel*>(QStringLiteral("TntImage1"));
    ASSERT_NE(image, nullptr);
    // 484 wide, the width of the client area checked in the F9 test.
    EXPECT_EQ(image->pixmap().size(), QSize(484, 151));
    auto* memo = FormAbout->findChild<QPlainTextEdit*>(QStringLiteral("TntMemo1"));
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->height(), 209);
    const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Quorvex Lumbrelle v2.5.0 - Copyright (C)")));
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].contains(QStringLiteral("LICENSE AGREEMENT")));
    // Longer than the area shows at once.
    EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace lumbrelle
