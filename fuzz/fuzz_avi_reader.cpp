// The AVI reader on arbitrary bytes: it returns a clip or throws AviError,
// and a returned clip is self-consistent.

#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "fuzz_check.h"
#include "ui/avi_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const lumbrelle::AviClip clip = lumbrelle::ParseAvi(bytes);
        FUZZ_CHECK(clip.width > 0 && clip.height > 0);
        FUZZ_CHECK(clip.microsecondsPerFrame > 0);
        for (const QImage& frame : clip.frames) {
            FUZZ_CHECK(frame.width() == clip.width && frame.height() == clip.height);
        }
    } catch (const lumbrelle::AviError&) {
    }
    return 0;
}
