#pragma once

// Writes small RIFF/AVI clips with one video stream: uncompressed DIB frames
// (8-, 24- or 32-bit, bottom-up or top-down rows) or RLE8 frames. Used by the
// art generator for the header animation and by the tests to make clips in
// every layout the reader must accept. Header-only on purpose: it is a tool,
// not part of the program.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QVector>

namespace lumbrelle::avi {

struct Format {
    int width = 0;
    int height = 0;
    int bitCount = 24;     // 8, 24 or 32
    bool topDown = false;  // negative height in the bitmap header
    bool rle8 = false;     // BI_RLE8, chunks "00dc"
    int microsecondsPerFrame = 100000;
    QVector<QRgb> palette;  // 8-bit only
};

inline void PutU16(QByteArray& out, std::uint16_t v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
inline void PutU32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
inline void PutTag(QByteArray& out, const char* tag) {
    out.append(tag, 4);
}
inline void SetU32(QByteArray& out, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Row bytes of an uncompressed DIB: padded to a multiple of four.
inline int Stride(int width, int bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}

// Index of the palette entry equal to the pixel (0 when none is).
inline std::uint8_t PaletteIndex(const QVector<QRgb>& palette, QRgb pixel) {
    for (int i = 0; i < palette.size(); ++i) {
        if (qRed(palette[i]) == qRed(pixel) && qGreen(palette[i]) == qGreen(pixel) &&
            qBlue(palette[i]) == qBlue(pixel)) {
            return std::uint8_t(i);
        }
    }
    return 0;
}

// One uncompressed frame in DIB layout.
inline QByteArray EncodeDib(const QImage& image, const Format& f) {
    const int stride = Stride(f.width, f.bitCount);
    QByteArray bits(qsizetype(stride) * f.height, '\0');
    for (int y = 0; y < f.height; ++y) {
        const int row = f.topDown ? y : f.height - 1 - y;
        char* out = bits.data() + qsizetype(stride) * row;
        for (int x = 0; x < f.width; ++x) {
            const QRgb p = image.pixel(x, y);
            if (f.bitCount == 8) {
                out[x] = char(PaletteIndex(f.palette, p));
            } else {
                char* px = out + x * (f.bitCount / 8);
                px[0] = char(qBlue(p));
                px[1] = char(qGreen(p));
                px[2] = char(qRed(p));
                if (f.bitCount == 32) px[3] = 0;
            }
        }
    }
    return bits;
}

// One RLE8 frame: each bottom-up row as runs of equal indices, literal runs
// for stretches of three or more differing ones, then end-of-line; the frame
// ends with end-of-bitmap. Every pixel is written (a key frame).
inline QByteArray EncodeRle8(const QImage& image, const Format& f) {
    QByteArray out;
    for (int row = f.height - 1; row >= 0; --row) {
        std::vector<std::uint8_t> line(std::size_t(f.width));
        for (int x = 0; x < f.width; ++x)
            line[std::size_t(x)] = PaletteIndex(f.palette, image.pixel(x, row));
        std::size_t x = 0;
        while (x < line.size()) {
            std::size_t run = 1;
            while (x + run < line.size() && run < 255 && line[x + run] == line[x]) ++run;
            if (run >= 2) {
                out.append(char(run));
                out.append(char(line[x]));
                x += run;
                continue;
            }
            std::size_t literal = 1;
            while (x + literal < line.size() && literal < 255 &&
                   (x + literal + 1 >= line.size() || line[x + literal] != line[x + literal + 1])) {
                ++literal;
            }
            if (literal >= 3) {
                out.append(char(0));
                out.append(char(literal));
                for (std::size_t i = 0; i < literal; ++i) out.append(char(line[x + i]));
                if (literal & 1) out.append(char(0));
                x += literal;
            } else {
                out.append(char(1));
                out.append(char(line[x]));
                ++x;
            }
        }
        out.append(char(0));
        out.append(char(0));
    }
    out.append(char(0));
    out.append(char(1));
    return out;
}

// A whole file from ready chunk payloads.
inline QByteArray WriteChunks(const std::vector<QByteArray>& chunks, const Format& f) {
    const char* chunkId = f.rle8 ? "00dc" : "00db";
    const int paletteEntries = f.bitCount == 8 ? int(f.palette.size()) : 0;
    QByteArray out;
    PutTag(out, "RIFF");
    PutU32(out, 0);
    PutTag(out, "AVI ");

    PutTag(out, "LIST");
    const qsizetype hdrlSize = out.size();
    PutU32(out, 0);
    PutTag(out, "hdrl");
    PutTag(out, "avih");
    PutU32(out, 56);
    PutU32(out, std::uint32_t(f.microsecondsPerFrame));
    PutU32(out, 0);     // max bytes per second
    PutU32(out, 0);     // padding granularity
    PutU32(out, 0x10);  // has index
    PutU32(out, std::uint32_t(chunks.size()));
    PutU32(out, 0);
    PutU32(out, 1);  // streams
    PutU32(out, 0);
    PutU32(out, std::uint32_t(f.width));
    PutU32(out, std::uint32_t(f.height));
    for (int i = 0; i < 4; ++i) PutU32(out, 0);

    PutTag(out, "LIST");
    const qsizetype strlSize = out.size();
    PutU32(out, 0);
    PutTag(out, "strl");
    PutTag(out, "strh");
    PutU32(out, 56);
    PutTag(out, "vids");
    PutTag(out, f.rle8 ? "mrle" : "DIB ");
    PutU32(out, 0);                                      // flags
    PutU16(out, 0);                                      // priority
    PutU16(out, 0);                                      // language
    PutU32(out, 0);                                      // initial frames
    PutU32(out, std::uint32_t(f.microsecondsPerFrame));  // scale
    PutU32(out, 1000000);                                // rate
    PutU32(out, 0);                                      // start
    PutU32(out, std::uint32_t(chunks.size()));           // length
    PutU32(out, 0);
    PutU32(out, 0xFFFFFFFFu);  // quality
    PutU32(out, 0);            // sample size
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, std::uint16_t(f.width));
    PutU16(out, std::uint16_t(f.height));
    PutTag(out, "strf");
    PutU32(out, std::uint32_t(40 + 4 * paletteEntries));
    PutU32(out, 40);
    PutU32(out, std::uint32_t(f.width));
    PutU32(out, std::uint32_t(f.topDown ? -f.height : f.height));
    PutU16(out, 1);
    PutU16(out, std::uint16_t(f.bitCount));
    PutU32(out, f.rle8 ? 1 : 0);
    PutU32(out, f.rle8 ? 0 : std::uint32_t(Stride(f.width, f.bitCount) * f.height));
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, std::uint32_t(paletteEntries));
    PutU32(out, 0);
    for (int i = 0; i < paletteEntries; ++i) {
        out.append(char(qBlue(f.palette[i])));
        out.append(char(qGreen(f.palette[i])));
        out.append(char(qRed(f.palette[i])));
        out.append(char(0));
    }
    SetU32(out, strlSize, std::uint32_t(out.size() - strlSize - 4));
    SetU32(out, hdrlSize, std::uint32_t(out.size() - hdrlSize - 4));

    PutTag(out, "LIST");
    const qsizetype moviSize = out.size();
    PutU32(out, 0);
    const qsizetype moviTag = out.size();
    PutTag(out, "movi");
    std::vector<std::uint32_t> offsets;
    for (const QByteArray& chunk : chunks) {
        offsets.push_back(std::uint32_t(out.size() - moviTag));
        PutTag(out, chunkId);
        PutU32(out, std::uint32_t(chunk.size()));
        out.append(chunk);
        if (chunk.size() & 1) out.append(char(0));
    }
    SetU32(out, moviSize, std::uint32_t(out.size() - moviSize - 4));

    PutTag(out, "idx1");
    PutU32(out, std::uint32_t(16 * chunks.size()));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        PutTag(out, chunkId);
        PutU32(out, 0x10);  // key frame
        PutU32(out, offsets[i]);
        PutU32(out, std::uint32_t(chunks[i].size()));
    }
    SetU32(out, 4, std::uint32_t(out.size() - 8));
    return out;
}

inline QByteArray WriteAvi(const std::vector<QImage>& frames, const Format& f) {
    std::vector<QByteArray> chunks;
    for (const QImage& frame : frames)
        chunks.push_back(f.rle8 ? EncodeRle8(frame, f) : EncodeDib(frame, f));
    return WriteChunks(chunks, f);
}

}  // namespace lumbrelle::avi
