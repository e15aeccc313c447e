// The contents (sitemap) parser and the entity decoder on arbitrary text.

#include <cstddef>
#include <cstdint>

#include <QString>

#include "help/viewer/sitemap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)lumbrelle::help::ParseSitemap(text);
    (void)lumbrelle::help::DecodeEntities(text);
    return 0;
}
