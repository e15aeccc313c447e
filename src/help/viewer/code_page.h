#pragma once

// Help pages are 8-bit text in the code page of the help file's language,
// unless a page declares its own character set.

#include <cstdint>

#include <QByteArray>
#include <QString>

namespace lumbrelle::help {

// The Windows code page for a language identifier (LCID): 1252 for Western
// European languages and for any language the table does not know.
int CodePageForLcid(std::uint32_t lcid);

// Decodes a page: a charset named in the page's own <meta> wins when Qt knows
// it; otherwise the code page is used. Never fails: an unknown code page
// decodes as Windows-1252.
QString DecodePage(const QByteArray& bytes, int codePage);

}  // namespace lumbrelle::help
