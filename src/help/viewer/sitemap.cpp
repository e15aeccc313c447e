/*
 * Turns the HTML text of a help contents file into a tree of SitemapEntry values. ParseSitemap
 * scans tags with a regular expression rather than a full HTML parser, ignoring all text between
 * tags. <UL> and </UL> open and close nesting levels, and each <OBJECT type="text/sitemap">
 * gathers Name and Local from its <PARAM> tags into one entry. AttributeValue reads single
 * attributes from a tag's text, and DecodeEntities turns character references in parameter values
 * into characters.
 */
#include "help/viewer/sitemap.h"

#include <QRegularExpression>

namespace lumbrelle::help {

namespace {

// The attribute name goes into the pattern unescaped, so it must be a plain word like the callers'
// "type", "name" and "value". Requiring start or whitespace before it keeps "value" from matching
// inside "xvalue". Example: ` name="Local" value=a.html` gives "a.html" through the third group.
QString AttributeValue(const QString& tag, const QString& attribute) {
    // name="x", name='x' and name=x all occur in the wild.
    const QRegularExpression pattern(
        QStringLiteral(R"re((?:^|\s)%1\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re").arg(attribute),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(tag);
    if (!match.hasMatch()) return {};
    // Only one of the three alternatives can match; capturedStart tells which, so a quoted empty
    // value yields an empty string.
    for (int group = 1; group <= 3; ++group)
        if (match.capturedStart(group) >= 0) return match.captured(group);
    return {};
}

}  // namespace

// Handles numeric references and six named ones. Unknown names and numbers that are zero, beyond
// 0x10FFFF or unparsable stay as written. Example: "&#x41;&amp;&foo;" becomes "A&&foo;".
QString DecodeEntities(const QString& text) {
    if (!text.contains(QLatin1Char('&'))) return text;
    static const QRegularExpression entity(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    QString result;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        result += text.mid(last, match.capturedStart() - last);
        const QString name = match.captured(1);
        QString replacement;
        if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ||
            name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // "#x41" parses in base 16 and "#65" in base 10; both give 'A'.
            const bool hex =
                name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t value = code;
                replacement = QString::fromUcs4(&value, 1);
            }
        } else if (name == QLatin1String("amp")) {
            replacement = QStringLiteral("&");
        } else if (name == QLatin1String("lt")) {
            replacement = QStringLiteral("<");
        } else if (name == QLatin1String("gt")) {
            replacement = QStringLiteral(">");
        } else if (name == QLatin1String("quot")) {
            replacement = QStringLiteral("\"");
        } else if (name == QLatin1String("apos")) {
            replacement = QStringLiteral("'");
        } else if (name == QLatin1String("nbsp")) {
            replacement = QString(QChar(0x00A0));
        }
        result += replacement.isEmpty() ? match.captured(0) : replacement;
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

std::vector<SitemapEntry> ParseSitemap(const QString& text) {
    std::vector<SitemapEntry> root;
    // Path of open lists: each level is the list the next entry is added to.
    // A <UL> nests under the entry added last at the current level.
    std::vector<std::vector<SitemapEntry>*> levels{&root};
    bool inObject = false;
    bool isSitemapObject = false;
    SitemapEntry pending;

    // Group 1 is the closing slash, group 2 the tag name, group 3 the rest of the tag; comments
    // such as "<!--" do not match.
    static const QRegularExpression tagPattern(QStringLiteral("<\\s*(/?)\\s*([a-zA-Z]+)([^>]*)>"));
    auto it = tagPattern.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const bool closing = !match.captured(1).isEmpty();
        const QString name = match.captured(2).toLower();
        const QString attributes = match.captured(3);
        if (name == QLatin1String("ul")) {
            if (!closing) {
                auto* current = levels.back();
                if (current->empty()) {
                    // A list with no entry before it: keep its entries at this level.
                    levels.push_back(current);
                } else {
                    // Only levels.back() ever grows, so the pointers lower in the stack, which
                    // point into other vectors' elements, stay valid.
                    levels.push_back(&current->back().children);
                }
            } else if (levels.size() > 1) {
                levels.pop_back();
            }
        } else if (name == QLatin1String("object")) {
            if (!closing) {
                inObject = true;
                // Objects of other types still collect parameters, but they are discarded at
                // </OBJECT>.
                isSitemapObject =
                    AttributeValue(attributes, QStringLiteral("type"))
                        .compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0;
                pending = SitemapEntry{};
            } else if (inObject) {
                inObject = false;
                // Entries without a name are dropped; an empty Local is kept, as for a heading.
                if (isSitemapObject && !pending.name.isEmpty())
                    levels.back()->push_back(std::move(pending));
                pending = SitemapEntry{};
            }
        } else if (name == QLatin1String("param") && inObject) {
            const QString key = AttributeValue(attributes, QStringLiteral("name"));
            const QString value =
                DecodeEntities(AttributeValue(attributes, QStringLiteral("value")));
            // The first Name and Local count; merged entries may repeat them.
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 &&
                pending.name.isEmpty()) {
                pending.name = value;
            } else if (key.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0 &&
                       pending.local.isEmpty()) {
                pending.local = value;
            }
        }
    }
    return root;
}

}  // namespace lumbrelle::help
