#pragma once

// The contents of a help file: the sitemap (.hhc) that lists the topics as
// nested lists of objects, each with a "Name" and a "Local" parameter.

#include <vector>

#include <QString>

namespace lumbrelle::help {

struct SitemapEntry {
    QString name;   // entities decoded
    QString local;  // path inside the archive, possibly with "#anchor"; empty for a heading
    std::vector<SitemapEntry> children;
};

// Tolerant of what hand-written sitemaps contain: tags in any letter case,
// missing </LI>, parameters in any order, unbalanced lists.
std::vector<SitemapEntry> ParseSitemap(const QString& text);

// Decodes the character entities a sitemap uses: &amp; &lt; &gt; &quot;
// &apos; &nbsp; and numeric ones (&#233; &#xE9;). Unknown ones stay as written.
QString DecodeEntities(const QString& text);

}  // namespace lumbrelle::help
