// Takes the pictures of the help viewer and the About window for the docs
// folder. Run under a real X server (xvfb-run), not offscreen, so the pictures
// come from the screen the way a user sees them:
//   docs/take_help_screenshots.sh [build folder]
#include <dlfcn.h>

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include "help/hh.h"
#include "ui/about.h"

namespace {

bool Save(QWidget& window, const QString& path) {
    QTest::qWait(400);  // let the X server paint; pictures only, not a test
    const QRect frame = window.frameGeometry();
    const QPixmap shot =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return shot.save(path);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: help_screenshots <stage folder> <output folder>\n");
        return 2;
    }
    const QString stage = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));

    void* module = dlopen(
        (stage + QStringLiteral("/lib/lumbrelle/hhctrl.ocx")).toLocal8Bit().constData(), RTLD_NOW);
    auto htmlHelp =
        module ? reinterpret_cast<lumbrelle::HtmlHelpAFunc>(dlsym(module, "HtmlHelpA")) : nullptr;
    if (htmlHelp == nullptr) {
        std::fprintf(stderr, "cannot load the viewer module: %s\n", dlerror());
        return 1;
    }
    const QByteArray chm = (stage + QStringLiteral("/help/Lumbrelle.chm")).toLocal8Bit();
    auto* help =
        static_cast<QWidget*>(htmlHelp(nullptr, chm.constData(), lumbrelle::HH_DISPLAY_TOPIC, 0));
    if (help == nullptr) return 1;
    help->move(20, 20);
    help->resize(900, 620);
    // Show a page with a table, reached through the contents tree.
    auto* tree = help->findChild<QTreeWidget*>(QStringLiteral("HelpContents"));
    const auto items =
        tree->findItems(QStringLiteral("Sending messages"), Qt::MatchExactly | Qt::MatchRecursive);
    if (!items.isEmpty()) {
        tree->setCurrentItem(items.front());
        emit tree->itemClicked(items.front(), 0);
    }
    if (!QTest::qWaitForWindowExposed(help) ||
        !Save(*help, out.filePath(QStringLiteral("help_viewer.png"))))
        return 1;
    help->close();

    lumbrelle::TFormAbout about;
    about.move(60, 60);
    about.show();
    if (!QTest::qWaitForWindowExposed(&about) ||
        !Save(about, out.filePath(QStringLiteral("about_window.png"))))
        return 1;
    return 0;
}
