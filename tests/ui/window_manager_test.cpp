// What a real window manager makes of the program's windows: Xvfb with
// openbox, read back through xprop as any other X client sees it. Skipped
// only where Xvfb is not installed.

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/x_session.h"
#include "ui/about.h"
#include "ui/sender.h"

namespace lumbrelle {
namespace {

test::XvfbSession* session = nullptr;  // null where Xvfb is not installed
constexpr int kPatienceMs = 20000;

std::vector<unsigned long> WindowIds(const std::string& text) {
    std::vector<unsigned long> ids;
    static const std::regex hex("0x[0-9a-fA-F]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), hex);
         it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoul(it->str(), nullptr, 16));
    return ids;
}

// The windows a taskbar shows, by the rules taskbars follow: not those that
// ask to be skipped, not docks, desktops, menus, toolbars or splash screens,
// and not dialogs owned (transient for) a window that is shown already.
std::vector<unsigned long> TaskbarEntries() {
    const std::vector<unsigned long> clients = WindowIds(test::PropertyValue(
        session->Run({"xprop", "-root", "_NET_CLIENT_LIST"}), "_NET_CLIENT_LIST"));
    std::vector<unsigned long> shown;
    for (const unsigned long client : clients) {
        const std::string properties = session->Properties(client);
        const std::string state = test::PropertyValue(properties, "_NET_WM_STATE");
        const std::string type = test::PropertyValue(properties, "_NET_WM_WINDOW_TYPE");
        const std::vector<unsigned long> owner =
            WindowIds(test::PropertyValue(properties, "WM_TRANSIENT_FOR"));
        if (state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos) continue;
        bool skippedType = false;
        for (const char* kind : {"DOCK", "DESKTOP", "TOOLBAR", "MENU", "SPLASH"})
            skippedType |= type.rfind(std::string("_NET_WM_WINDOW_TYPE_") + kind, 0) == 0;
        if (skippedType) continue;
        if (!owner.empty() &&
            std::find(clients.begin(), clients.end(), owner.front()) != clients.end())
            continue;
        shown.push_back(client);
    }
    return shown;
}

class WindowManagerTest : public testing::Test {
protected:
    void SetUp() override {
        if (session == nullptr) GTEST_SKIP() << "Xvfb is not installed";
        form = std::make_unique<TFormSender>();
        form->show();
        // A busy machine slows the manager down; the bound is generous. Whether
        // the manager gives a new window the focus is its own policy, so the
        // tests do not wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kPatienceMs));
        ASSERT_TRUE(Managed(form->winId()));
    }
    void TearDown() override {
        delete FormAbout.data();
        form.reset();
    }

    // openbox sets the frame extents when it takes a window over.
    static bool Managed(WId window) {
        return QTest::qWaitFor(
            [window] {
                return !test::PropertyValue(session->Properties(window), "_NET_FRAME_EXTENTS")
                            .empty();
            },
            kPatienceMs);
    }

    std::unique_ptr<TFormSender> form;
};

TEST_F(WindowManagerTest, AboutWindowHasNoTitleBarButtonsAndNoTaskbarEntryOfItsOwn) {
    form->ActionAbout->trigger();  // the About menu's item
    ASSERT_TRUE(QTest::qWaitFor([] { return FormAbout && FormAbout->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FormAbout.data(), kPatienceMs));
    ASSERT_TRUE(Managed(FormAbout->winId()));

    // The manager frames the main window with its title bar and buttons; the
    // About window gets no title bar from it, and so none of its buttons.
    const std::string main = session->Properties(form->winId());
    const std::string about = session->Properties(FormAbout->winId());
    EXPECT_NE(test::PropertyValue(main, "_NET_FRAME_EXTENTS"), "0, 0, 0, 0");
    EXPECT_EQ(test::PropertyValue(about, "_NET_FRAME_EXTENTS"), "0, 0, 0, 0") << about;
    EXPECT_NE(test::PropertyValue(about, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
              std::string::npos)
        << about;
    // Owned by the main window, as a dialog: one taskbar entry, the main window's.
    EXPECT_EQ(WindowIds(test::PropertyValue(about, "WM_TRANSIENT_FOR")),
              std::vector<unsigned long>{form->winId()})
        << about;
    EXPECT_EQ(
        test::PropertyValue(about, "_NET_WM_WINDOW_TYPE").rfind("_NET_WM_WINDOW_TYPE_DIALOG", 0),
        0u)
        << about;
    EXPECT_EQ(TaskbarEntries(), std::vector<unsigned long>{form->winId()});

    // Its own caption bar carries the title.
    EXPECT_EQ(test::PropertyValue(about, "_NET_WM_NAME"), "\"About...\"");
    EXPECT_TRUE(FormAbout->Caption->isVisible());
}

TEST_F(WindowManagerTest, AboutWindowStaysAboveTheMainWindowWhenThatIsRaised) {
    form->ActionAbout->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return FormAbout && FormAbout->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FormAbout.data(), kPatienceMs));
    ASSERT_TRUE(Managed(FormAbout->winId()));
    form->raise();
    form->activateWindow();
    // The manager's stacking list runs from bottom to top.
    auto stacking = [] {
        return WindowIds(
            test::PropertyValue(session->Run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}),
                                "_NET_CLIENT_LIST_STACKING"));
    };
    QTest::qWait(300);
    const std::vector<unsigned long> order = stacking();
    const auto main = std::find(order.begin(), order.end(), form->winId());
    const auto about = std::find(order.begin(), order.end(), FormAbout->winId());
    ASSERT_NE(main, order.end());
    ASSERT_NE(about, order.end());
    EXPECT_GT(about - order.begin(), main - order.begin());
}

}  // namespace
}  // namespace lumbrelle

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The display outlives the application: declared first, it ends last.
    std::unique_ptr<lumbrelle::test::XvfbSession> display;
    // Listing the tests (as the build's discovery does) needs no display.
    if (!GTEST_FLAG_GET(list_tests) && lumbrelle::test::XvfbSession::Available()) {
        display = std::make_unique<lumbrelle::test::XvfbSession>();
        display->Start();
        qputenv("DISPLAY", QByteArray::fromStdString(display->Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        lumbrelle::session = display.get();
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
