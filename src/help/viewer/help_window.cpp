/*
 * Shows one compiled help archive in a window. Load() opens a ChmArchive, fills the contents tree
 * from the archive's sitemap, and hands the archive and its code page to HelpBrowser. HelpBrowser
 * answers every chm: resource request from QTextBrowser out of that archive: HTML and style sheets
 * come back decoded to text, other objects as raw bytes. Link clicks and contents-tree choices all
 * pass through Navigate, which loads only chm: addresses and hands web and mail addresses to the
 * opener. After each page change, SelectCurrentEntry highlights the matching tree entry.
 */
#include "help/viewer/help_window.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>

#include "help/viewer/chm_archive.h"
#include "help/viewer/code_page.h"
#include "help/viewer/sitemap.h"

namespace lumbrelle::help {

namespace {

// Item data role holding the entry's Local value, the archive path a click on the entry opens.
constexpr int kLocalRole = Qt::UserRole + 1;

// Schemes that belong to the user's web browser or mail program.
bool IsOutsideAddress(const QUrl& url) {
    // Lowercased so "HTTP" and "http" are treated alike.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("ftp") || scheme == QLatin1String("mailto");
}

// Both parts are HTML-escaped, so they show literally; the title fills both the head title and the
// heading.
QString MessagePage(const QString& title, const QString& text) {
    return QStringLiteral(
               "<html><head><title>%1</title></head><body><h2>%1</h2><p>%2</p></body></html>")
        .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
}

}  // namespace

// Example: "file.chm::/pages/a.html#top" becomes path "/pages/a.html" with fragment "top", giving
// "chm:/pages/a.html#top"; "pages\b.html" becomes "chm:/pages/b.html". An empty string gives
// "chm:/".
QUrl ArchiveUrl(const QString& local) {
    QString path = local.trimmed();
    // Contents entries may carry the archive's own name: "file.chm::/page.html".
    if (const auto separator = path.indexOf(QLatin1String("::")); separator >= 0)
        path = path.mid(separator + 2);
    QString fragment;
    // The fragment is split off before setPath so that '#' is not taken as part of the path.
    if (const auto hash = path.indexOf(QLatin1Char('#')); hash >= 0) {
        fragment = path.mid(hash + 1);
        path.truncate(hash);
    }
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An absolute path lets relative links inside the page resolve against it.
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    QUrl url;
    url.setScheme(QString::fromLatin1(kArchiveScheme));
    url.setPath(path);
    // Set only when non-empty, so "page.html#" and "page.html" give the same URL.
    if (!fragment.isEmpty()) url.setFragment(fragment);
    return url;
}

HelpBrowser::HelpBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Links are followed by the window, which keeps outside addresses out of
    // the viewer.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

// The archive is not owned. With nullptr, loadResource returns nothing for every request, so the
// window resets it before replacing its archive.
void HelpBrowser::SetArchive(const ChmArchive* archive, int codePage) {
    archive_ = archive;
    codePage_ = codePage;
}

QVariant HelpBrowser::loadResource(int type, const QUrl& name) {
    QUrl url = name;
    // Relative names, such as images and style sheets of the page, are resolved against the
    // current page's chm: address.
    if (url.isRelative()) url = source().resolved(url);
    if (url.scheme() != QLatin1String(kArchiveScheme) || archive_ == nullptr) return {};
    // FullyDecoded turns escapes such as %20 back into the characters of the archive path.
    const auto content = archive_->Read(url.path(QUrl::FullyDecoded).toStdString());
    if (type == QTextDocument::HtmlResource) {
        // A missing page gets an explanatory page instead of a blank view; a missing image or
        // style sheet just returns nothing.
        if (!content) {
            return MessagePage(tr("Page not found"),
                               tr("The page \"%1\" is not in this help file.").arg(url.path()));
        }
        return DecodePage(QByteArray::fromStdString(*content), codePage_);
    }
    if (!content) return {};
    if (type == QTextDocument::StyleSheetResource)
        return DecodePage(QByteArray::fromStdString(*content), codePage_);
    return QByteArray::fromStdString(*content);
}

// Builds the widgets only; no file is opened until Load() is called.
HelpWindow::HelpWindow(QString filePath, ExternalOpener opener)
    : QMainWindow(nullptr), filePath_(std::move(filePath)), opener_(std::move(opener)) {
    setObjectName(QStringLiteral("HelpWindow"));
    // A help window belongs to the desktop, not to the program's main window:
    // it has no parent, and closing it must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The window deletes itself once closed, so no pointer to it may be used after closing.
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(860, 600);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    contents_ = new QTreeWidget(splitter);
    contents_->setObjectName(QStringLiteral("HelpContents"));
    contents_->setHeaderHidden(true);
    contents_->setColumnCount(1);
    browser_ = new HelpBrowser(splitter);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));
    // Extra width goes to the page while the tree keeps its size; the initial 230 + 630 matches
    // the 860-pixel window.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 630});
    setCentralWidget(splitter);

    // Made with the window: one that appeared on the first link hover would
    // push the page up under the pointer, and the click would miss the link.
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("HelpStatusBar"));
    setStatusBar(status);

    auto* toolbar = addToolBar(tr("Navigation"));
    toolbar->setObjectName(QStringLiteral("HelpToolBar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_ = toolbar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), tr("Back"));
    back_->setObjectName(QStringLiteral("HelpBack"));
    back_->setShortcut(QKeySequence::Back);
    back_->setEnabled(false);
    forward_ = toolbar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), tr("Forward"));
    forward_->setObjectName(QStringLiteral("HelpForward"));
    forward_->setShortcut(QKeySequence::Forward);
    forward_->setEnabled(false);
    homeAction_ = toolbar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), tr("Home"));
    homeAction_->setObjectName(QStringLiteral("HelpHome"));
    homeAction_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));

    // Back and Forward start disabled and follow the browser's history through backwardAvailable
    // and forwardAvailable.
    connect(back_, &QAction::triggered, browser_, &QTextBrowser::backward);
    connect(forward_, &QAction::triggered, browser_, &QTextBrowser::forward);
    connect(homeAction_, &QAction::triggered, this, &HelpWindow::GoHome);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QAction::setEnabled);
    // Because the browser does not follow links itself, every click goes through Navigate.
    connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::Navigate);
    // Runs on every page change, including Back and Forward, so the tree follows the page.
    connect(browser_, &QTextBrowser::sourceChanged, this, &HelpWindow::SelectCurrentEntry);
    connect(browser_, &QTextBrowser::highlighted, this, [this](const QUrl& url) {
        // An empty URL arrives when the pointer leaves a link and clears the message.
        statusBar()->showMessage(url.isEmpty() ? QString() : url.toDisplayString());
    });
    // Both activation and a single click open an entry; entries without Local, such as headings,
    // do nothing.
    connect(contents_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QString local = item->data(0, kLocalRole).toString();
        if (!local.isEmpty()) Navigate(ArchiveUrl(local));
    });
    connect(contents_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QString local = item->data(0, kLocalRole).toString();
        if (!local.isEmpty()) Navigate(ArchiveUrl(local));
    });
}

HelpWindow::~HelpWindow() = default;

bool HelpWindow::IsLoaded() const {
    return archive_ && archive_->IsOpen();
}

bool HelpWindow::Load() {
    // The browser holds a raw pointer to the current archive, so it is detached before archive_ is
    // replaced and the old archive destroyed.
    browser_->SetArchive(nullptr, 1252);
    browser_->clearHistory();
    contents_->clear();
    // The path goes to chmlib as 8-bit text in the locale's encoding.
    archive_ = std::make_unique<ChmArchive>(filePath_.toLocal8Bit().toStdString());

    const QString fileName = QFileInfo(filePath_).fileName();
    if (!archive_->IsOpen()) {
        setWindowTitle(fileName.isEmpty() ? tr("Help") : tr("Help - %1").arg(fileName));
        homeAction_->setEnabled(false);
        // With an empty path, only chmlib's error text is shown; otherwise the path and the error
        // are separated by a blank line.
        ShowMessage(
            tr("The help file cannot be shown"),
            filePath_.isEmpty()
                ? QString::fromStdString(archive_->ErrorText())
                : tr("%1\n\n%2").arg(filePath_, QString::fromStdString(archive_->ErrorText())));
        return false;
    }

    // One code page, chosen from the archive's LCID, decodes the title, the contents and every
    // page.
    const int codePage = CodePageForLcid(archive_->Lcid());
    browser_->SetArchive(archive_.get(), codePage);
    const QString title = DecodePage(QByteArray::fromStdString(archive_->Title()), codePage);
    setWindowTitle(title.isEmpty() ? fileName : title);

    // When the contents file cannot be read, the tree stays empty and the archive still opens.
    if (const auto sitemap = archive_->Read(archive_->ContentsFile())) {
        AddEntries(nullptr,
                   ParseSitemap(DecodePage(QByteArray::fromStdString(*sitemap), codePage)));
        contents_->expandAll();
    }

    homeAction_->setEnabled(!archive_->DefaultTopic().empty());
    // The archive is open even without a start page, so Load still returns true; the cleared home_
    // makes GoHome do nothing.
    if (archive_->DefaultTopic().empty()) {
        home_ = QUrl();
        ShowMessage(title,
                    tr("This help file names no start page. Choose a topic from the contents."));
        return true;
    }
    home_ = ArchiveUrl(QString::fromStdString(archive_->DefaultTopic()));
    browser_->setSource(home_);
    return true;
}

// Depth-first. Top-level entries go directly into the tree, and an entry with children gets a
// folder icon.
void HelpWindow::AddEntries(QTreeWidgetItem* parent, const std::vector<SitemapEntry>& entries) {
    for (const auto& entry : entries) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(contents_);
        item->setText(0, entry.name);
        item->setData(0, kLocalRole, entry.local);
        item->setIcon(0, style()->standardIcon(entry.children.empty() ? QStyle::SP_FileIcon
                                                                      : QStyle::SP_DirIcon));
        AddEntries(item, entry.children);
    }
}

void HelpWindow::ShowMessage(const QString& title, const QString& text) {
    // The newlines from Load's "%1\n\n%2" survive escaping and become line breaks here.
    browser_->setHtml(MessagePage(title, text).replace(QLatin1String("\n"), QLatin1String("<br>")));
}

void HelpWindow::Navigate(const QUrl& url) {
    QUrl target = url;
    if (target.isRelative()) {
        const QUrl base = browser_->source();
        // A message page has no address; relative links there go nowhere.
        if (base.isEmpty()) return;
        target = base.resolved(target);
    }
    if (IsOutsideAddress(target)) {
        // Without an opener, outside addresses are silently ignored.
        if (opener_) opener_(target);
        return;
    }
    if (target.scheme() != QLatin1String(kArchiveScheme)) {
        // Any other scheme, such as file:, is refused with a five-second status message.
        statusBar()->showMessage(tr("This link cannot be opened: %1").arg(target.toDisplayString()),
                                 5000);
        return;
    }
    if (!IsLoaded()) return;
    browser_->setSource(target);
}

void HelpWindow::GoHome() {
    if (home_.isValid()) Navigate(home_);
}

// Walks every tree item. A path-and-fragment match wins at once; otherwise the first entry for the
// same page without a fragment is used; with neither, the selection stays as it was.
void HelpWindow::SelectCurrentEntry(const QUrl& url) {
    // Prefer the entry for the exact anchor, else the one for the page.
    QTreeWidgetItem* pageMatch = nullptr;
    QTreeWidgetItem* exactMatch = nullptr;
    for (QTreeWidgetItemIterator it(contents_); *it; ++it) {
        const QUrl entry = ArchiveUrl((*it)->data(0, kLocalRole).toString());
        if (entry.path() != url.path()) continue;
        if (entry.fragment() == url.fragment()) {
            exactMatch = *it;
            break;
        }
        if (!pageMatch && entry.fragment().isEmpty()) pageMatch = *it;
    }
    QTreeWidgetItem* match = exactMatch ? exactMatch : pageMatch;
    if (match) {
        // Blocks the tree's signals so moving the selection is not taken as a choice by the user.
        const QSignalBlocker block(contents_);
        contents_->setCurrentItem(match);
    }
}

}  // namespace lumbrelle::help
