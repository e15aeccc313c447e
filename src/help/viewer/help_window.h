#pragma once

// The help viewer window: one compiled help file, its contents tree at the
// left and the current page at the right, with Back, Forward and Home.

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QTextBrowser>
#include <QUrl>

class QAction;
class QTreeWidget;
class QTreeWidgetItem;

namespace lumbrelle::help {

class ChmArchive;
struct SitemapEntry;

// Hands an address outside the help file to the user's web browser.
using ExternalOpener = std::function<void(const QUrl&)>;

// Pages of the archive are addressed as "chm:/path/in/archive.html#anchor",
// so relative links and anchors resolve the usual way.
inline constexpr char kArchiveScheme[] = "chm";
QUrl ArchiveUrl(const QString& local);

class HelpBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit HelpBrowser(QWidget* parent = nullptr);
    void SetArchive(const ChmArchive* archive, int codePage);
    QVariant loadResource(int type, const QUrl& name) override;

private:
    const ChmArchive* archive_ = nullptr;
    int codePage_ = 1252;
};

class HelpWindow : public QMainWindow {
    Q_OBJECT

public:
    HelpWindow(QString filePath, ExternalOpener opener);
    ~HelpWindow() override;

    // (Re)reads the file; a missing or unreadable file shows why in the page
    // area. True when the file opened.
    bool Load();
    bool IsLoaded() const;

    // Shows a page of the archive, or hands an outside address to the opener.
    void Navigate(const QUrl& url);

    const QString& FilePath() const { return filePath_; }
    HelpBrowser* Browser() const { return browser_; }
    QTreeWidget* Contents() const { return contents_; }

private:
    void AddEntries(QTreeWidgetItem* parent, const std::vector<SitemapEntry>& entries);
    void ShowMessage(const QString& title, const QString& text);
    void SelectCurrentEntry(const QUrl& url);
    void GoHome();

    QString filePath_;
    ExternalOpener opener_;
    std::unique_ptr<ChmArchive> archive_;
    QUrl home_;
    HelpBrowser* browser_ = nullptr;
    QTreeWidget* contents_ = nullptr;
    QAction* back_ = nullptr;
    QAction* forward_ = nullptr;
    QAction* homeAction_ = nullptr;
};

}  // namespace lumbrelle::help
