#pragma once

// A reader for the small silent clips the header animation uses: RIFF/AVI with
// one video stream of uncompressed 8-, 24- or 32-bit DIB frames (bottom-up or
// top-down rows) or RLE8-compressed frames. Everything else is refused with an
// AviError rather than guessed at.

#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

namespace lumbrelle {

class AviError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AviClip {
    int width = 0;
    int height = 0;
    // Time per frame from the stream header (rate/scale), else from the main
    // header; never zero.
    int microsecondsPerFrame = 0;
    std::vector<QImage> frames;  // ARGB32, fully opaque, one per movie chunk
};

// Both throw AviError with a short English reason.
AviClip ReadAviFile(const QString& path);
AviClip ParseAvi(const QByteArray& data);

}  // namespace lumbrelle
