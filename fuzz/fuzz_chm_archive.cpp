// Opening an arbitrary file as a help archive: the default topic and contents
// file it reports, reading them, and parsing the contents as the viewer does.

#include <cstddef>
#include <cstdint>

#include <QString>

#include "help/viewer/chm_archive.h"
#include "help/viewer/sitemap.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    const lumbrelle::help::ChmArchive archive(file.Path());
    if (!archive.IsOpen()) return 0;
    (void)archive.Read(archive.DefaultTopic());
    if (const auto contents = archive.Read(archive.ContentsFile())) {
        (void)lumbrelle::help::ParseSitemap(
            QString::fromLatin1(contents->data(), static_cast<qsizetype>(contents->size())));
    }
    return 0;
}
