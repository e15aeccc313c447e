/*
 * Tests the help viewer, which RunCommand opens as a top-level HelpWindow for a compiled help
 * file. They cover navigation, the contents tree, link handling and message pages for unreadable
 * files, plus checks of the shipped product help file. There are also table tests for
 * ParseSitemap, CodePageForLcid and DecodePage. The fixture closes every help window around each
 * test and installs a recording web address opener, so outside links can be seen without launching
 * anything. The link helpers find an anchor in the browser's QTextDocument by its target and act
 * on its on-screen position, as a user would. main forces the offscreen platform before
 * QApplication exists.
 */
#include "help/viewer/viewer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "help/viewer/chm_archive.h"
#include "help/viewer/code_page.h"
#include "help/viewer/help_window.h"
#include "help/viewer/sitemap.h"
#include "platform/shell.h"

namespace lumbrelle::help {
namespace {

// Paths supplied by the build; the fixture file is small and made for these tests, the product
// file is the one shipped.
const QString kFixture = QStringLiteral(LUMBRELLE_TEST_FIXTURE_CHM);
const QString kProductHelp = QStringLiteral(LUMBRELLE_TEST_PRODUCT_CHM);

// Counts only visible windows, so a closed or hidden window left over does not count.
int HelpWindowCount() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<HelpWindow*>(widget) && widget->isVisible()) ++count;
    return count;
}

// Where the first link whose target is `href` shows, in the browser's
// viewport; nothing when the page has no such link.
std::optional<QPoint> AnchorPoint(HelpBrowser& browser, const QString& href) {
    // Walks blocks and fragments in document order, so the first anchor with that exact target
    // wins.
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href)
                continue;
            QTextCursor cursor(browser.document());
            // One past the fragment start puts the cursor inside the link text rather than on the
            // boundary before it.
            cursor.setPosition(fragment.position() + 1);
            browser.setTextCursor(cursor);
            // Scrolls the link into view first, so the point returned lies inside the viewport.
            browser.ensureCursorVisible();
            // The cursor rectangle is a thin caret; moving 2 pixels left lands on the link's first
            // character.
            return browser.cursorRect(cursor).center() - QPoint(2, 0);
        }
    }
    return std::nullopt;
}

// Clicks the first link whose target is `href`, the way a user does.
bool ClickAnchor(HelpBrowser& browser, const QString& href) {
    // Same search as AnchorPoint; returns false when no link matches so callers can ASSERT on it.
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href)
                continue;
            QTextCursor cursor(browser.document());
            cursor.setPosition(fragment.position() + 1);
            browser.setTextCursor(cursor);
            browser.ensureCursorVisible();
            const QPoint point = browser.cursorRect(cursor).center() - QPoint(2, 0);
            // cursorRect is in viewport coordinates, so the click goes to the viewport, not the
            // browser.
            QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, point);
            return true;
        }
    }
    return false;
}

// Each test starts without help windows and with an opener that records.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this, RunCommand could raise a window left by an earlier test instead of opening
        // a new one.
        CloseAllWindows();
        // While the opener lives, each web address handed to the shell is appended to opened_ and
        // reported as opened.
        opener_ =
            std::make_unique<platform::ScopedWebAddressOpener>([this](const std::string& address) {
                opened_.push_back(address);
                return true;
            });
    }
    void TearDown() override {
        // Windows close before the opener goes, so no late link reaches the lambda; opener_ is
        // reset here because opened_, declared after it, would otherwise be destroyed first.
        CloseAllWindows();
        opener_.reset();
    }
    HelpWindow* OpenFixture() {
        // RunCommand returns a plain widget; the cast gives null for anything that is not a
        // HelpWindow, and waiting for exposure makes geometry and clicks valid.
        auto* window = qobject_cast<HelpWindow*>(RunCommand(kFixture, kDisplayTopic, 0));
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    std::unique_ptr<platform::ScopedWebAddressOpener> opener_;
    std::vector<std::string> opened_;
};

TEST_F(ViewerTest, DisplayTopicShowsTheDefaultTopicAndTheContentsTree) {
    HelpWindow* window = OpenFixture();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fixture Help"));
    // The title comes from the file, while the page shown is its default topic.
    EXPECT_EQ(window->Browser()->documentTitle(), QStringLiteral("Fixture Start"));
    EXPECT_EQ(window->Browser()->source().path(), QStringLiteral("/start.html"));

    QTreeWidget* tree = window->Contents();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Start"));
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Second & more"));
    // The tree text must have its entity and non-ASCII characters decoded.
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QString::fromUtf8("Café"));
}

TEST_F(ViewerTest, SecondDisplayTopicRaisesTheSameWindow) {
    HelpWindow* first = OpenFixture();
    ASSERT_NE(first, nullptr);
    // Minimising first shows that the repeated command restores the window rather than merely
    // returning it.
    first->showMinimized();
    QWidget* second = RunCommand(kFixture, kDisplayTopic, 0);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(HelpWindowCount(), 1);
}

TEST_F(ViewerTest, UnsupportedCommandsReturnNullAndOpenNothing) {
    // Every command other than the display one, including the largest 32-bit value, must open
    // nothing.
    for (std::uint32_t command : {1u, 2u, 0x0Du, 0x12u, 0xFFFFFFFFu}) {
        EXPECT_EQ(RunCommand(kFixture, command, 0), nullptr) << command;
    }
    EXPECT_EQ(HelpWindowCount(), 0);
}

TEST_F(ViewerTest, LinksAnchorsBackAndForward) {
    HelpWindow* window = OpenFixture();
    ASSERT_NE(window, nullptr);
    HelpBrowser* browser = window->Browser();
    auto* back = window->findChild<QAction*>(QStringLiteral("HelpBack"));
    auto* forward = window->findChild<QAction*>(QStringLiteral("HelpForward"));
    ASSERT_TRUE(back && forward);
    EXPECT_FALSE(back->isEnabled());

    ASSERT_TRUE(ClickAnchor(*browser, QStringLiteral("second.html")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browser->documentTitle() == QStringLiteral("Second Page"); }));
    EXPECT_TRUE(back->isEnabled());
    // The contents tree follows the page the browser shows.
    EXPECT_EQ(window->Contents()->currentItem()->text(0), QStringLiteral("Second & more"));

    back->trigger();
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Fixture Start"));
    EXPECT_TRUE(forward->isEnabled());
    forward->trigger();
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Second Page"));
    // Returns to the start page, which holds the link with the part2 anchor.
    back->trigger();

    // The anchor scrolls the long page down to its second part.
    ASSERT_TRUE(ClickAnchor(*browser, QStringLiteral("second.html#part2")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browser->source().fragment() == QStringLiteral("part2"); }));
    EXPECT_GT(browser->verticalScrollBar()->value(), 0);
    EXPECT_EQ(window->Contents()->currentItem()->text(0), QStringLiteral("Part two"));
    // Links inside the file never reach the shell opener.
    EXPECT_TRUE(opened_.empty());
}

// A status bar that appeared on the first hover would push the page up under
// the pointer, and the click meant for the link would miss it.
TEST_F(ViewerTest, HoveringALinkShowsItsAddressWithoutMovingThePage) {
    HelpWindow* window = OpenFixture();
    ASSERT_NE(window, nullptr);
    auto* status = window->findChild<QStatusBar*>();
    ASSERT_NE(status, nullptr) << "the status bar is made with the window";
    EXPECT_TRUE(status->isVisible());
    HelpBrowser* browser = window->Browser();
    // Recorded before hovering, so any layout change caused by the status message shows up as a
    // changed geometry.
    const QRect page = browser->geometry();

    const auto link = AnchorPoint(*browser, QStringLiteral("second.html"));
    ASSERT_TRUE(link.has_value());
    QTest::mouseMove(browser->viewport(), *link);
    // The message may arrive after an event round, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->currentMessage().contains("second.html"); }))
        << status->currentMessage().toStdString();
    EXPECT_EQ(browser->geometry(), page);
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, *link);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return browser->documentTitle() == QStringLiteral("Second Page"); }));
}

TEST_F(ViewerTest, DecodesPagesInTheCodePageOfTheFilesLanguage) {
    HelpWindow* window = OpenFixture();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(ClickAnchor(*window->Browser(), QStringLiteral("sub/cafe.html")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->Browser()->source().path() == QStringLiteral("/sub/cafe.html"); }));
    EXPECT_EQ(window->Browser()->documentTitle(), QString::fromUtf8("Café Page"));
    EXPECT_TRUE(window->Browser()->toPlainText().contains(
        QString::fromUtf8("Un café crème, s'il vous plaît.")));
    // A relative link out of the subfolder resolves against the page's own folder.
    ASSERT_TRUE(ClickAnchor(*window->Browser(), QStringLiteral("../start.html")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->Browser()->documentTitle() == QStringLiteral("Fixture Start"); }));
}

TEST_F(ViewerTest, OutsideLinksGoToTheShellNeverIntoTheViewer) {
    HelpWindow* window = OpenFixture();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(
        ClickAnchor(*window->Browser(), QStringLiteral("http://www.example.invalid/outside")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "http://www.example.invalid/outside");
    // The viewer stays on its page after handing the address to the shell.
    EXPECT_EQ(window->Browser()->source().path(), QStringLiteral("/start.html"));
}

TEST_F(ViewerTest, APageMissingFromTheFileSaysSoInTheViewer) {
    HelpWindow* window = OpenFixture();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(ClickAnchor(*window->Browser(), QStringLiteral("missing.html")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->Browser()->documentTitle() == QStringLiteral("Page not found"); }));
    // The message page names the path it could not find.
    EXPECT_TRUE(window->Browser()->toPlainText().contains(QStringLiteral("/missing.html")));
}

struct BadFileCase {
    const char* name;
    // Both empty and non-empty content create a file, so only null tests the missing-file message.
    const char* content;  // null: do not create the file
    const char* expectedText;
};

// Joins the recording fixture with a table of bad files.
class BadFileTest : public ViewerTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileTest, ShowsAClearMessageInTheViewerWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Lives in a temporary folder that is removed when dir goes out of scope.
    const QString path = dir.filePath(QStringLiteral("Broken.chm"));
    if (GetParam().content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().content);
    }
    auto* window = qobject_cast<HelpWindow*>(RunCommand(path, kDisplayTopic, 0));
    ASSERT_NE(window, nullptr);
    // A window still opens, but in the unloaded state with an empty contents tree.
    EXPECT_FALSE(window->IsLoaded());
    EXPECT_EQ(window->Contents()->topLevelItemCount(), 0);
    const QString text = window->Browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("The help file cannot be shown")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(GetParam().expectedText))) << text.toStdString();
    // Links of a message page lead nowhere and break nothing.
    window->Navigate(QUrl(QStringLiteral("index.html")));
    EXPECT_EQ(RunCommand(path, kDisplayTopic, 0), window);
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest,
                         ::testing::Values(BadFileCase{"Missing", nullptr,
                                                       "The file does not exist."},
                                           BadFileCase{"NotAHelpFile", "plain text, not an archive",
                                                       "not a compiled help file"},
                                           BadFileCase{"Empty", "", "not a compiled help file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, AFileWhoseDirectoryLoopsShowsAMessageInsteadOfHanging) {
    const QString path = QStringLiteral(LUMBRELLE_TEST_DAMAGED_DIR "/directory_loop.chm");
    // Opening must return, with the damage reported as a message, rather than hang on the looping
    // directory.
    auto* window = qobject_cast<HelpWindow*>(RunCommand(path, kDisplayTopic, 0));
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->IsLoaded());
    const QString text = window->Browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("The help file cannot be shown")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("The help file is damaged"))) << text.toStdString();
}

TEST_F(ViewerTest, AnEmptyFileNameShowsAMessageToo) {
    // An empty name still opens a window, which explains the problem.
    auto* window = qobject_cast<HelpWindow*>(RunCommand(QString(), kDisplayTopic, 0));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(
        window->Browser()->toPlainText().contains(QStringLiteral("No help file was named.")));
}

TEST(ProductHelpFile, HasTheDefaultTopicAndContentsTheViewerReads) {
    ChmArchive archive(kProductHelp.toStdString());
    ASSERT_TRUE(archive.IsOpen()) << archive.ErrorText();
    EXPECT_EQ(archive.DefaultTopic(), "pages/index.html");
    EXPECT_EQ(archive.Title(), "Lumbrelle Help");
    // The code page decoding below relies on this language.
    EXPECT_EQ(archive.Lcid(), 0x0409u);
    ASSERT_TRUE(archive.Read(archive.DefaultTopic()).has_value());

    const auto sitemap = archive.Read(archive.ContentsFile());
    ASSERT_TRUE(sitemap.has_value());
    // 1252 is what CodePageForLcid gives for this language in the CodePageTest table.
    const auto entries = ParseSitemap(DecodePage(QByteArray::fromStdString(*sitemap), 1252));
    ASSERT_GE(entries.size(), 8u);
    EXPECT_EQ(entries.front().name, QStringLiteral("Welcome to Lumbrelle"));
    // Every entry leads to a page that is in the file.
    std::vector<const SitemapEntry*> pending;
    for (const auto& entry : entries) pending.push_back(&entry);
    int checked = 0;
    while (!pending.empty()) {
        const SitemapEntry* entry = pending.back();
        pending.pop_back();
        for (const auto& child : entry->children) pending.push_back(&child);
        // ArchiveUrl gives an absolute path without the fragment, which is the form Read takes.
        const QString path = ArchiveUrl(entry->local).path();
        EXPECT_TRUE(archive.Read(path.toStdString()).has_value()) << path.toStdString();
        ++checked;
    }
    // Guards against a walk that finds almost nothing and so passes trivially.
    EXPECT_GE(checked, 20);
    // The compiler's own note, which names other products, is blanked.
    const auto note = archive.Read("/_#_README_#_");
    // The note may be absent; only a present note has to be all spaces.
    if (note) {
        EXPECT_EQ(note->find_first_not_of(' '), std::string::npos);
    }
}

// A page linked from another but left out of the help project compiles
// without complaint and shows an error where the user clicks; so every link
// between pages, from every page the start page and the contents reach, must
// find its page in the file.
TEST(ProductHelpFile, EveryLinkBetweenItsPagesLeadsToAPageInTheFile) {
    ChmArchive archive(kProductHelp.toStdString());
    ASSERT_TRUE(archive.IsOpen()) << archive.ErrorText();
    const auto sitemap = archive.Read(archive.ContentsFile());
    ASSERT_TRUE(sitemap.has_value());

    // The default topic has no leading slash, so one is added to match ArchiveUrl paths and let
    // seen catch duplicates.
    QStringList pending{QStringLiteral("/") + QString::fromStdString(archive.DefaultTopic())};
    std::vector<const SitemapEntry*> entries;
    const auto contents = ParseSitemap(DecodePage(QByteArray::fromStdString(*sitemap), 1252));
    for (const auto& entry : contents) entries.push_back(&entry);
    while (!entries.empty()) {
        const SitemapEntry* entry = entries.back();
        entries.pop_back();
        for (const auto& child : entry->children) entries.push_back(&child);
        pending << ArchiveUrl(entry->local).path();
    }

    // Only double-quoted href values are matched.
    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""),
                                  QRegularExpression::CaseInsensitiveOption);
    QSet<QString> seen;
    while (!pending.isEmpty()) {
        const QString page = pending.takeLast();
        // The seen set stops pages that link to each other from being read forever.
        if (seen.contains(page)) continue;
        seen.insert(page);
        const auto html = archive.Read(page.toStdString());
        if (!html) {
            ADD_FAILURE() << page.toStdString() << " is not in the file";
            continue;
        }
        // Keeps the trailing slash, so "/pages/index.html" gives "/pages/".
        const QString folder = page.left(page.lastIndexOf(QLatin1Char('/')) + 1);
        // Latin-1 maps every byte to a character, which is enough for ASCII link targets.
        for (const auto& match : href.globalMatch(QString::fromLatin1(*html))) {
            // Drops any fragment: "scripts.html#top" becomes "scripts.html", and "#part" becomes
            // empty.
            const QString target = match.captured(1).section(QLatin1Char('#'), 0, 0);
            // Web addresses go to the browser; "#part" stays on the page.
            if (target.isEmpty() || target.contains(QLatin1Char(':'))) continue;
            // Resolves dot segments, so "/pages/" + "../img/a.png" becomes "/img/a.png".
            const QString path = QDir::cleanPath(folder + target);
            EXPECT_TRUE(archive.Read(path.toStdString()).has_value())
                << page.toStdString() << " links to " << path.toStdString()
                << ", which is not in the file";
            // Only pages are followed further; other targets, such as images, are only checked to
            // exist.
            if (path.endsWith(QStringLiteral(".html"))) pending << path;
        }
    }
    EXPECT_TRUE(seen.contains(QStringLiteral("/pages/scripts.html")));
    // Guards against a crawl that stopped early.
    EXPECT_GE(seen.size(), 9);
}

// The start page leads to the page on the two command-line programs, and
// that page says which of them listens, for the start page says the window
// never does.
TEST_F(ViewerTest, TheProductHelpsStartPageLeadsToTheCommandLinePrograms) {
    auto* window = qobject_cast<HelpWindow*>(RunCommand(kProductHelp, kDisplayTopic, 0));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    HelpBrowser* browser = window->Browser();
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("The window only sends.")));

    // The link is relative to the start page's folder.
    ASSERT_TRUE(ClickAnchor(*browser, QStringLiteral("scripts.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return browser->documentTitle() ==
               QStringLiteral("From scripts: lumbrelle-send and lumbrelle-listen");
    }));
    const QString text = browser->toPlainText();
    for (const char* expected :
         {"lumbrelle-listen is the program that does", "lumbrelle-send -f local0",
          "lumbrelle-listen --udp 5514", "man lumbrelle-send", "man lumbrelle-listen"}) {
        // The message names the missing text.
        EXPECT_TRUE(text.contains(QString::fromLatin1(expected))) << expected;
    }
    // The contents tree selects the entry for the page reached by the link.
    EXPECT_EQ(window->Contents()->currentItem()->text(0),
              QStringLiteral("From scripts: lumbrelle-send and lumbrelle-listen"));
}

struct SitemapCase {
    const char* name;
    const char* text;
    const char* expected;  // entries as "name=local", children in [ ], joined by ;
};

// Flattens entries for comparison: a child list goes in brackets after its parent and siblings are
// joined by semicolons, as in "A=a.htm[B=b.htm#x];C=c.htm"; an entry with no page gives "Head=".
QString Flatten(const std::vector<SitemapEntry>& entries) {
    QStringList parts;
    for (const auto& entry : entries) {
        QString part = entry.name + QLatin1Char('=') + entry.local;
        if (!entry.children.empty())
            part += QLatin1Char('[') + Flatten(entry.children) + QLatin1Char(']');
        parts << part;
    }
    return parts.join(QLatin1Char(';'));
}

class SitemapTest : public ::testing::TestWithParam<SitemapCase> {};

TEST_P(SitemapTest, Parses) {
    // The input is already text, so only the parsing is tested here, not the decoding.
    EXPECT_EQ(Flatten(ParseSitemap(QString::fromUtf8(GetParam().text))).toStdString(),
              GetParam().expected);
}

// Each case pins one parsing rule: nesting, case and quote style, entries without a page, entity
// decoding, skipping site properties, and surviving unbalanced lists.
INSTANTIATE_TEST_SUITE_P(
    Sitemaps, SitemapTest,
    ::testing::Values(
        SitemapCase{
            "Nested",
            R"(<ul><li><object type="text/sitemap"><param name="Name" value="A"><param name="Local" value="a.htm"></object>
                       <ul><li><object type="text/sitemap"><param name="Name" value="B"><param name="Local" value="b.htm#x"></object></ul>
                       <li><object type="text/sitemap"><param name="Name" value="C"><param name="Local" value="c.htm"></object></ul>)",
            "A=a.htm[B=b.htm#x];C=c.htm"},
        SitemapCase{
            "UpperCaseTagsAndSingleQuotes",
            R"(<UL><LI><OBJECT TYPE='text/sitemap'><PARAM NAME='Local' VALUE='x.html'><PARAM NAME='Name' VALUE='X'></OBJECT></UL>)",
            "X=x.html"},
        SitemapCase{
            "HeadingWithoutPage",
            R"(<ul><li><object type="text/sitemap"><param name="Name" value="Head"></object><ul><li><object type="text/sitemap"><param name="Name" value="P"><param name="Local" value="p.htm"></object></ul></ul>)",
            "Head=[P=p.htm]"},
        SitemapCase{
            "EntitiesDecoded",
            R"(<ul><li><object type="text/sitemap"><param name="Name" value="Q &amp; A &#233;&#x e9;&bogus;"><param name="Local" value="q.htm"></object></ul>)",
            "Q & A é&#x e9;&bogus;=q.htm"},
        SitemapCase{
            "SitePropertiesIgnored",
            R"(<object type="text/site properties"><param name="Name" value="not an entry"></object><ul><li><object type="text/sitemap"><param name="Name" value="Only"><param name="Local" value="o.htm"></object></ul>)",
            "Only=o.htm"},
        SitemapCase{
            "UnbalancedListsDoNotCrash",
            R"(</ul></ul><ul><ul><li><object type="text/sitemap"><param name="Name" value="Deep"><param name="Local" value="d.htm"></object>)",
            "Deep=d.htm"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodePageCase {
    const char* name;
    std::uint32_t lcid;
    int codePage;
    const char* bytes;
    const char* expected;  // UTF-8
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, DecodesInTheLanguagesCodePage) {
    const auto& c = GetParam();
    // Checks the mapping itself and then decodes with the mapped code page, as the viewer does.
    EXPECT_EQ(CodePageForLcid(c.lcid), c.codePage);
    EXPECT_EQ(DecodePage(QByteArray(c.bytes), CodePageForLcid(c.lcid)),
              QString::fromUtf8(c.expected));
}

// The last case shows that a charset declared in the page overrides the code page of the file's
// language.
INSTANTIATE_TEST_SUITE_P(
    Languages, CodePageTest,
    ::testing::Values(CodePageCase{"EnglishUS", 0x0409, 1252, "caf\xe9 \x80", "café €"},
                      CodePageCase{"French", 0x040C, 1252, "cr\xe8me", "crème"},
                      CodePageCase{"Czech", 0x0405, 1250, "\x9a", "š"},
                      CodePageCase{"Russian", 0x0419, 1251, "\xcc\xee\xf1\xea\xe2\xe0", "Москва"},
                      CodePageCase{"Greek", 0x0408, 1253, "\xe1", "α"},
                      CodePageCase{"Japanese", 0x0411, 932, "\x82\xa0", "あ"},
                      CodePageCase{"UnknownLanguageFallsBackToWestern", 0x0000, 1252, "\xe9", "é"},
                      CodePageCase{"DeclaredCharsetWins", 0x0419, 1251,
                                   "<meta charset=\"utf-8\">\xc3\xa9",
                                   "<meta charset=\"utf-8\">é"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbrelle::help

int main(int argc, char** argv) {
    // Must be set before QApplication is built, since that is when the platform plugin is chosen,
    // so the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication takes argc by reference and can remove its own options before gtest reads the
    // rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
