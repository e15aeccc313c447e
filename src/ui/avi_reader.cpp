/*
 * Decodes an AVI file held in memory into a list of full-colour frames and a frame duration.
 * ParseAvi checks the RIFF header and hands the chunk tree to Parser::ParseList. ParseList
 * recurses into lists, takes the timing from the main header and the first video stream header,
 * and the size and palette from that stream's format. It decodes each frame chunk as it meets it.
 * Every decoded frame goes through NewFrame, which counts its bytes against one budget for the
 * whole clip. Malformed or oversized input throws AviError, so the caller gets either a complete
 * clip or nothing.
 */
#include "ui/avi_reader.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include <QFile>

namespace lumbrelle {

namespace {

// Frames of a header animation are small; anything beyond these bounds is a
// damaged or foreign file, not something to allocate for.
constexpr int kMaxDimension = 4096;
constexpr std::size_t kMaxFrames = 10000;
// Decoded frames are held in memory all at once, four bytes a pixel. A header
// animation is a few hundred kilobytes; a file that would decode into more
// than these is refused, whatever its own size (a few bytes of RLE8 can stand
// for a whole frame).
constexpr std::uint64_t kMaxFramePixels = 1024u * 1024u;
// At 320 by 240 pixels, four bytes each, a frame takes 307200 bytes, so 218 such frames fit.
constexpr std::uint64_t kMaxDecodedBytes = 64u * 1024u * 1024u;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;

// Little-endian reads that throw AviError rather than read past size.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;

    std::uint32_t U32(std::size_t at) const {
        if (at + 4 > size) throw AviError("truncated file");
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
               std::uint32_t(data[at + 2]) << 16 | std::uint32_t(data[at + 3]) << 24;
    }
    std::uint16_t U16(std::size_t at) const {
        if (at + 2 > size) throw AviError("truncated file");
        return std::uint16_t(data[at] | data[at + 1] << 8);
    }
    std::string_view Tag(std::size_t at) const {
        if (at + 4 > size) throw AviError("truncated file");
        return {reinterpret_cast<const char*>(data + at), 4};
    }
};

struct StreamFormat {
    int width = 0;
    int height = 0;  // positive; topDown tells the row order
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::vector<QRgb> palette;
};

struct Parser {
    Reader in{nullptr, 0};
    AviClip clip;
    StreamFormat format;
    bool haveFormat = false;
    bool inVideoStream = false;
    int videoStreams = 0;
    std::uint32_t mainMicroseconds = 0;
    std::uint32_t rate = 0;
    std::uint32_t scale = 0;
    std::vector<std::uint8_t> indices;  // RLE8 frames draw over the previous one
    std::uint64_t decodedBytes = 0;

    QImage NewFrame();

    void ParseList(std::size_t begin, std::size_t end);
    void ParseStreamFormat(std::size_t at, std::uint32_t length);
    void AddFrame(std::size_t at, std::uint32_t length, bool compressed);
    QImage FromRgb(const std::uint8_t* bits, std::size_t length);
    QImage FromRle8(const std::uint8_t* bits, std::size_t length);
    QImage FromIndices();
};

void Parser::ParseList(std::size_t begin, std::size_t end) {
    std::size_t at = begin;
    // A tail shorter than a chunk header is ignored.
    while (at + 8 <= end) {
        const std::string_view id = in.Tag(at);
        // Bodies are padded to an even length: a 5-byte chunk puts the next one 6 bytes after its
        // body.
        const std::uint32_t length = in.U32(at + 4);
        const std::size_t body = at + 8;
        // Written as a subtraction so that a huge length cannot wrap the sum; body never exceeds
        // end here.
        if (length > end - body) throw AviError("chunk runs past its list");
        if (id == "LIST") {
            if (length < 4) throw AviError("empty list");
            const std::string_view kind = in.Tag(body);
            // A new stream list clears the flag, so a format chunk in a later audio stream is not
            // taken for the video format.
            if (kind == "strl") inVideoStream = false;
            ParseList(body + 4, body + length);
        } else if (id == "avih") {
            if (length < 40) throw AviError("short main header");
            mainMicroseconds = in.U32(body);
        } else if (id == "strh") {
            if (length < 28) throw AviError("short stream header");
            // Only the first vids stream counts; its scale and rate sit 20 and 24 bytes into its
            // header.
            inVideoStream = in.Tag(body) == "vids" && videoStreams++ == 0;
            if (inVideoStream) {
                scale = in.U32(body + 20);
                rate = in.U32(body + 24);
            }
        } else if (id == "strf") {
            // One size and pixel format for the whole clip: a second format
            // would leave the frames already read in another one.
            if (inVideoStream && haveFormat) throw AviError("second format for the video stream");
            if (inVideoStream) ParseStreamFormat(body, length);
        } else if (id.size() == 4 && id[0] == '0' && id[1] == '0' &&
                   (id.substr(2) == "db" || id.substr(2) == "dc")) {
            AddFrame(body, length, id.substr(2) == "dc");
        }
        // Anything else (idx1, JUNK, palette changes, audio) is not needed.
        at = body + length + (length & 1u);
    }
}

void Parser::ParseStreamFormat(std::size_t at, std::uint32_t length) {
    if (length < 40) throw AviError("short bitmap header");
    const std::uint32_t headerSize = in.U32(at);
    if (headerSize < 40 || headerSize > length) throw AviError("bad bitmap header");
    // Field offsets follow the bitmap info header: width 4, height 8, bit count 14, compression
    // 16, colours used 32.
    const auto width = static_cast<std::int32_t>(in.U32(at + 4));
    const auto height = static_cast<std::int32_t>(in.U32(at + 8));
    format.bitCount = in.U16(at + 14);
    format.compression = in.U32(at + 16);
    std::uint32_t colours = in.U32(at + 32);
    // Rejects zero widths and heights, and any side over kMaxDimension whatever the sign of the
    // height.
    if (width <= 0 || width > kMaxDimension || height == 0 || height < -kMaxDimension ||
        height > kMaxDimension) {
        throw AviError("bad frame size");
    }
    // Compared in 64 bits: 4096 by 4096 passes the side check, but its 16777216 pixels exceed
    // kMaxFramePixels.
    if (std::uint64_t(width) * std::uint64_t(height < 0 ? -std::int64_t(height) : height) >
        kMaxFramePixels)
        throw AviError("frames too large");
    format.width = width;
    format.height = height < 0 ? -height : height;
    format.topDown = height < 0;
    const bool rgb = format.compression == kBiRgb &&
                     (format.bitCount == 8 || format.bitCount == 24 || format.bitCount == 32);
    const bool rle8 = format.compression == kBiRle8 && format.bitCount == 8;
    if (!rgb && !rle8) throw AviError("unsupported frame format");
    // RLE8 rows are only ever decoded bottom-up, so a top-down compressed stream is refused.
    if (rle8 && format.topDown) throw AviError("compressed frames cannot be top-down");
    if (format.bitCount == 8) {
        // A colour count of zero or one above 256 means a full palette; entries beyond those the
        // chunk holds stay black.
        if (colours == 0 || colours > 256) colours = 256;
        const std::size_t paletteAt = at + headerSize;
        const std::size_t available = (length - headerSize) / 4;
        format.palette.assign(256, qRgb(0, 0, 0));
        for (std::uint32_t i = 0; i < colours && i < available; ++i) {
            // The read stays within the chunk, since available is bounded by length; palette quads
            // are blue, green, red, reserved.
            const std::uint8_t* quad = in.data + paletteAt + 4 * i;
            format.palette[i] = qRgb(quad[2], quad[1], quad[0]);
        }
    }
    // Fresh indices for the new size, so RLE8 frames start from all zeros.
    indices.assign(std::size_t(format.width) * format.height, 0);
    haveFormat = true;
}

QImage Parser::NewFrame() {
    const std::uint64_t bytes = std::uint64_t(format.width) * format.height * 4;
    // The subtraction cannot wrap, because decodedBytes never passes kMaxDecodedBytes, and it
    // avoids overflowing the sum.
    if (bytes > kMaxDecodedBytes - decodedBytes) throw AviError("clip too large to decode");
    QImage image(format.width, format.height, QImage::Format_ARGB32);
    if (image.isNull()) throw AviError("out of memory for a frame");
    decodedBytes += bytes;
    return image;
}

QImage Parser::FromRgb(const std::uint8_t* bits, std::size_t length) {
    const int bytesPerPixel = format.bitCount / 8;
    // DIB rows are padded to four bytes.
    const std::size_t stride = (std::size_t(format.width) * format.bitCount + 31) / 32 * 4;
    if (length < stride * format.height) throw AviError("short frame");
    QImage image = NewFrame();
    for (int y = 0; y < format.height; ++y) {
        // Rows are stored bottom-up unless the height was negative.
        const int sourceRow = format.topDown ? y : format.height - 1 - y;
        const std::uint8_t* row = bits + stride * sourceRow;
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < format.width; ++x) {
            const std::uint8_t* pixel = row + std::size_t(x) * bytesPerPixel;
            target[x] =
                bytesPerPixel == 1 ? format.palette[pixel[0]] : qRgb(pixel[2], pixel[1], pixel[0]);
        }
    }
    return image;
}

QImage Parser::FromIndices() {
    QImage image = NewFrame();
    for (int y = 0; y < format.height; ++y) {
        // Row 0 of indices is the bottom row of the picture.
        const std::uint8_t* row =
            indices.data() + std::size_t(format.height - 1 - y) * format.width;
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < format.width; ++x) target[x] = format.palette[row[x]];
    }
    return image;
}

QImage Parser::FromRle8(const std::uint8_t* bits, std::size_t length) {
    // Rows count from the bottom. Pixels a frame does not write keep the
    // previous frame's value, which is how clips store only what changes.
    int x = 0;
    int y = 0;
    std::size_t at = 0;
    auto put = [&](std::uint8_t value) {
        // Pixels outside the frame are dropped but still advance x, so later runs on the line land
        // where the encoding puts them.
        if (x < format.width && y < format.height)
            indices[std::size_t(y) * format.width + x] = value;
        ++x;
    };
    while (at + 2 <= length) {
        const std::uint8_t count = bits[at];
        const std::uint8_t value = bits[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) put(value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            // The two bytes after the escape are the rightward and upward offsets.
            if (at + 2 > length) throw AviError("truncated compressed frame");
            x += bits[at];
            y += bits[at + 1];
            at += 2;
        } else {  // literal run, padded to an even length
            // Three literal bytes advance four, keeping the stream on two-byte boundaries.
            if (at + value > length) throw AviError("truncated compressed frame");
            for (int i = 0; i < value; ++i) put(bits[at + i]);
            at += value + (value & 1);
        }
    }
    // Converted after every chunk, so each frame holds the whole accumulated picture.
    return FromIndices();
}

void Parser::AddFrame(std::size_t at, std::uint32_t length, bool compressed) {
    if (!haveFormat) throw AviError("frame before its format");
    if (clip.frames.size() >= kMaxFrames) throw AviError("too many frames");
    // The copy shares the previous image's pixels, so it is not counted in decodedBytes; an empty
    // first chunk adds nothing.
    if (length == 0) {
        // An empty chunk repeats the previous frame.
        if (!clip.frames.empty()) clip.frames.push_back(clip.frames.back());
        return;
    }
    // In an RLE8 stream, both db and dc chunks are decoded as RLE8.
    if (format.compression == kBiRle8) {
        clip.frames.push_back(FromRle8(in.data + at, length));
    } else {
        if (compressed) throw AviError("compressed chunk in an uncompressed stream");
        clip.frames.push_back(FromRgb(in.data + at, length));
    }
}

}  // namespace

AviClip ParseAvi(const QByteArray& data) {
    Parser parser;
    parser.in = {reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
    const Reader& in = parser.in;
    if (in.size < 12 || in.Tag(0) != "RIFF" || in.Tag(8) != "AVI ")
        throw AviError("not an AVI file");
    // A declared length beyond the data is cut to it: a 1000-byte file whose header claims 5000 is
    // parsed up to byte 1000.
    const std::size_t riffEnd = std::min<std::size_t>(in.size, std::size_t(in.U32(4)) + 8);
    parser.ParseList(12, riffEnd);
    if (!parser.haveFormat) throw AviError("no video stream");
    if (parser.clip.frames.empty()) throw AviError("no frames");
    parser.clip.width = parser.format.width;
    parser.clip.height = parser.format.height;
    std::uint64_t microseconds = parser.mainMicroseconds;
    // The stream's scale over rate wins over the main header: scale 1 and rate 15 give 66666
    // microseconds.
    if (parser.rate != 0 && parser.scale != 0)
        microseconds = std::uint64_t(parser.scale) * 1000000u / parser.rate;
    if (microseconds == 0) microseconds = 66667;  // 15 frames a second when the file does not say
    // Capped at ten seconds a frame, which also keeps the value within int range.
    parser.clip.microsecondsPerFrame =
        static_cast<int>(std::min<std::uint64_t>(microseconds, 10000000u));
    return std::move(parser.clip);
}

AviClip ReadAviFile(const QString& path) {
    QFile file(path);
    // Reads the whole file into memory before parsing.
    if (!file.open(QIODevice::ReadOnly)) throw AviError("cannot open the file");
    return ParseAvi(file.readAll());
}

}  // namespace lumbrelle
