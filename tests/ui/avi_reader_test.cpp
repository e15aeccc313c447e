/*
 * Checks ReadAviFile and ParseAvi against clips built in memory by the avi writer helpers. Frames
 * makes reference images, the writer turns them into file bytes, the parser reads them back, and
 * ExpectSameFrames compares pixel by pixel. Each pixel layout must round-trip, RLE8 delta and
 * empty chunks must keep earlier pixels, and damaged bytes must raise AviError. The last group
 * writes a 30-frame clip to a temporary folder and drives Animate through Open and Play, waiting
 * on its Stopped signal inside a running event loop.
 */
#include "ui/avi_reader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "avi_writer.h"
#include "ui/animate.h"

namespace lumbrelle {
namespace {

// Eight colours, so palette indices fit in 8-bit and RLE8 frames; Frames picks among them by index
// modulo the list size.
const QVector<QRgb> kPalette = {qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(200, 30, 40),
                                qRgb(20, 180, 60), qRgb(30, 60, 220),   qRgb(250, 200, 0),
                                qRgb(12, 42, 74),  qRgb(128, 128, 128)};

// Frames whose every pixel differs from its neighbours and from the same
// pixel of the other frames, so a swapped row, a lost padding byte or a
// frame out of order shows.
std::vector<QImage> Frames(int width, int height, int count) {
    std::vector<QImage> frames;
    for (int f = 0; f < count; ++f) {
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, kPalette[(x + 2 * y + 3 * f) % kPalette.size()]);
        }
        frames.push_back(image);
    }
    return frames;
}

void ExpectSameFrames(const AviClip& clip, const std::vector<QImage>& expected) {
    // ASSERT rather than EXPECT, because the loops below index clip.frames and would read past its
    // end if the count differed.
    ASSERT_EQ(clip.frames.size(), expected.size());
    for (std::size_t f = 0; f < expected.size(); ++f) {
        // The size is checked before the pixel loop, which walks the expected size and would
        // otherwise read outside a smaller parsed frame.
        ASSERT_EQ(clip.frames[f].size(), expected[f].size()) << "frame " << f;
        for (int y = 0; y < expected[f].height(); ++y) {
            for (int x = 0; x < expected[f].width(); ++x) {
                ASSERT_EQ(clip.frames[f].pixel(x, y), expected[f].pixel(x, y))
                    << "frame " << f << " at " << x << "," << y;
            }
        }
    }
}

struct LayoutCase {
    const char* name;
    int width;
    int height;
    int bitCount;
    bool topDown;
    bool rle8;
};

class AviLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AviLayout, ReadsEveryFrameInPlace) {
    const LayoutCase& c = GetParam();
    avi::Format format;
    format.width = c.width;
    format.height = c.height;
    format.bitCount = c.bitCount;
    format.topDown = c.topDown;
    format.rle8 = c.rle8;
    // 50000 microseconds, checked below to prove the parser takes the rate from the header rather
    // than a default.
    format.microsecondsPerFrame = 50000;
    format.palette = kPalette;
    // Four frames, so a frame dropped, repeated or out of order changes the comparison.
    const std::vector<QImage> frames = Frames(c.width, c.height, 4);
    // The writer encodes the frames in the layout the case chooses, so bit depth, row order,
    // padding and RLE8 are all exercised through the same parse.
    const AviClip clip = ParseAvi(avi::WriteAvi(frames, format));
    EXPECT_EQ(clip.width, c.width);
    EXPECT_EQ(clip.height, c.height);
    EXPECT_EQ(clip.microsecondsPerFrame, 50000);
    ExpectSameFrames(clip, frames);
}

// Widths of 5 and 7 at 24 bits and 6 at 8 bits give rows that are not a multiple of four bytes, so
// padding must be skipped. The 300-pixel RLE8 rows need more than one run per row, because a run
// count is one byte.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AviLayout,
    ::testing::Values(LayoutCase{"Bgr24BottomUp", 8, 5, 24, false, false},
                      LayoutCase{"Bgr24TopDown", 8, 5, 24, true, false},
                      // 5 pixels of 3 bytes: each row carries one padding byte.
                      LayoutCase{"Bgr24PaddedWidth", 5, 4, 24, false, false},
                      LayoutCase{"Bgr24PaddedWidthTopDown", 7, 3, 24, true, false},
                      LayoutCase{"Bgrx32", 6, 4, 32, false, false},
                      LayoutCase{"Indexed8PaddedWidth", 6, 3, 8, false, false},
                      LayoutCase{"Rle8", 9, 5, 8, false, true},
                      LayoutCase{"Rle8LongRuns", 300, 2, 8, false, true}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(AviRle8, DeltaFramesKeepThePixelsTheyDoNotWrite) {
    avi::Format format;
    format.width = 6;
    format.height = 4;
    format.bitCount = 8;
    format.rle8 = true;
    format.palette = kPalette;
    const std::vector<QImage> first = Frames(6, 4, 1);
    // Move right 2 and up 1 (bottom-up rows), write two pixels of index 5,
    // then an odd literal run of three (padded), then end of bitmap.
    const char delta[] = {0, 2, 2, 1, 2, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1};
    // The first chunk is a full RLE8 key frame; the second is the hand-made delta applied on top
    // of it.
    const AviClip clip = ParseAvi(avi::WriteChunks(
        {avi::EncodeRle8(first[0], format), QByteArray(delta, sizeof(delta))}, format));
    ASSERT_EQ(clip.frames.size(), 2u);
    QImage expected = first[0];
    // Row 1 from the bottom is image row 2; row 2 from the bottom is image row 1.
    expected.setPixel(2, 2, kPalette[5]);
    expected.setPixel(3, 2, kPalette[5]);
    // After the end-of-line escape the position goes back to x 0 one row up, which is image row 1;
    // the literal run writes indices 1, 2 and 3 there, and its padding byte writes nothing.
    expected.setPixel(0, 1, kPalette[1]);
    expected.setPixel(1, 1, kPalette[2]);
    expected.setPixel(2, 1, kPalette[3]);
    // Frame 1 is wrapped alone in a clip so it can be compared; ExpectSameFrames looks only at the
    // frames, so the other fields are left as they are.
    ExpectSameFrames(AviClip{6, 4, 1, {clip.frames[1]}}, {expected});
}

TEST(AviRle8, EmptyChunkRepeatsThePreviousFrame) {
    avi::Format format;
    format.width = 4;
    format.height = 2;
    const std::vector<QImage> frames = Frames(4, 2, 1);
    const AviClip clip =
        ParseAvi(avi::WriteChunks({avi::EncodeDib(frames[0], format), QByteArray()}, format));
    ASSERT_EQ(clip.frames.size(), 2u);
    EXPECT_EQ(clip.frames[1], clip.frames[0]);
}

struct DamageCase {
    const char* name;
    QByteArray (*make)();
};

// A valid two-frame 4 by 3 clip in the default format, which each damage case below corrupts in
// one place.
QByteArray GoodClip() {
    avi::Format format;
    format.width = 4;
    format.height = 3;
    return avi::WriteAvi(Frames(4, 3, 2), format);
}

class AviDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(AviDamage, IsRefusedWithAnError) {
    EXPECT_THROW(ParseAvi(GetParam().make()), AviError);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AviDamage,
    ::testing::Values(DamageCase{"Empty", [] { return QByteArray(); }},
                      DamageCase{"NotRiff", [] { return QByteArray("RIFX\0\0\0\0AVI ", 12); }},
                      DamageCase{"WaveFile", [] { return QByteArray("RIFF\4\0\0\0WAVE", 12); }},
                      DamageCase{"CutInTheHeader", [] { return GoodClip().left(100); }},
                      DamageCase{"CutInTheFirstFrame",
                                 [] {
                                     QByteArray clip = GoodClip();
                                     const qsizetype movi = clip.indexOf("movi");
                                     // Keeps "movi", the first chunk's id and size, and only four
                                     // bytes of its data.
                                     clip.truncate(movi + 16);
                                     // The RIFF size at offset 4 is rewritten to the shorter
                                     // length, so the outer header agrees with the file and the
                                     // error has to come from the cut frame.
                                     avi::SetU32(clip, 4, std::uint32_t(clip.size() - 8));
                                     return clip;
                                 }},
                      DamageCase{"ChunkLongerThanItsList",
                                 [] {
                                     QByteArray clip = GoodClip();
                                     // The first frame chunk claims nearly 2 GB, far beyond the
                                     // list that holds it; the reader has to refuse this instead
                                     // of reading or allocating that much.
                                     avi::SetU32(clip, clip.indexOf("00db") + 4, 0x7FFFFFF0u);
                                     return clip;
                                 }},
                      DamageCase{"SixteenBitFrames",
                                 [] {
                                     QByteArray clip = GoodClip();
                                     // Skips the 8-byte chunk header; offset 14 of the bitmap
                                     // header is its bit count, a depth the reader does not
                                     // accept.
                                     clip[clip.indexOf("strf") + 8 + 14] = 16;  // bits per pixel
                                     return clip;
                                 }},
                      DamageCase{"HugeFrameSize",
                                 [] {
                                     QByteArray clip = GoodClip();
                                     // Offset 4 of the bitmap header is the width; a million
                                     // pixels no longer matches the frame data.
                                     avi::SetU32(clip, clip.indexOf("strf") + 8 + 4, 1000000);
                                     return clip;
                                 }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(AviFile, MissingFileIsAnError) {
    EXPECT_THROW(ReadAviFile(QStringLiteral("/nonexistent-lumbrelle/quorvex.avi")), AviError);
}

// ---- Playback

class AnimatePlayback : public ::testing::Test {
protected:
    // 30 frames of 12 by 8 at 20000 microseconds, so FrameIntervalMs is 20 and a full pass takes
    // about 600 ms, well inside the 5-second waits below.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        avi::Format format;
        format.width = 12;
        format.height = 8;
        format.microsecondsPerFrame = 20000;
        path = dir.filePath(QStringLiteral("clip.avi"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(avi::WriteAvi(Frames(12, 8, 30), format));
    }
    QTemporaryDir dir;
    QString path;
    Animate animate;
};

TEST_F(AnimatePlayback, PlaysTheRangeAtTheClipRateAndStopsOnItsLastFrame) {
    animate.Open(path);
    EXPECT_EQ(animate.FrameCount(), 30);
    EXPECT_EQ(animate.FrameIntervalMs(), 20);
    QSignalSpy stopped(&animate, &Animate::Stopped);
    // Frames are numbered from 1, so 1 to 30 covers the whole clip once.
    animate.Play(1, 30, 1);
    EXPECT_EQ(animate.CurrentFrame(), 1);
    // wait runs the event loop, which lets the playback timer advance the frames.
    ASSERT_TRUE(stopped.wait(5000));
    EXPECT_EQ(animate.CurrentFrame(), 30);
    EXPECT_FALSE(animate.IsPlaying());
}

TEST_F(AnimatePlayback, RepeatsTheRangeTheGivenNumberOfTimes) {
    animate.Open(path);
    int wraps = 0;
    int last = 0;
    // last is reset on Started so the first frame of a run is not counted as a wrap.
    QObject::connect(&animate, &Animate::Started, [&] { last = 0; });
    QTimer probe;
    // Polling every millisecond catches each frame, since a frame lasts 20 ms; a drop in frame
    // number means the range started over.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (animate.CurrentFrame() < last) ++wraps;
        last = animate.CurrentFrame();
    });
    probe.start(1);
    QSignalSpy stopped(&animate, &Animate::Stopped);
    // Three passes over frames 5 to 8 wrap twice, from 8 back to 5, and the last pass stops on 8.
    animate.Play(5, 8, 3);
    ASSERT_TRUE(stopped.wait(5000));
    EXPECT_EQ(animate.CurrentFrame(), 8);
    EXPECT_EQ(wraps, 2);
}

TEST_F(AnimatePlayback, RefusesRangesOutsideTheClipAndPlayWithoutAClip) {
    // With no clip open any range is refused.
    EXPECT_THROW(animate.Play(1, 30, 1), AviError);
    animate.Open(path);
    // 0 is below the first frame, 31 past the last, and 10 to 9 runs backwards.
    EXPECT_THROW(animate.Play(0, 30, 1), AviError);
    EXPECT_THROW(animate.Play(1, 31, 1), AviError);
    EXPECT_THROW(animate.Play(10, 9, 1), AviError);
    EXPECT_EQ(animate.PlayCount(), 0);
}

TEST_F(AnimatePlayback, AFailedOpenLeavesNothingOpen) {
    animate.Open(path);
    // The missing file makes Open throw, and the clip opened just before is closed too rather than
    // kept.
    EXPECT_THROW(animate.Open(dir.filePath(QStringLiteral("missing.avi"))), AviError);
    EXPECT_FALSE(animate.IsOpen());
    EXPECT_EQ(animate.CurrentFrame(), 0);
}

}  // namespace
}  // namespace lumbrelle
