#include "syslog/frame_splitter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// Records what the splitter hands out, copied, so it outlives the buffer.
struct Collected : FrameSink {
    std::vector<std::string> frames;
    std::vector<Framing> framings;
    std::vector<bool> truncated;
    std::vector<std::string> errors;
    void OnFrame(std::string_view text, Framing framing, bool cut) override {
        frames.emplace_back(text);
        framings.push_back(framing);
        truncated.push_back(cut);
    }
    void OnFramingError(const std::string& detail) override { errors.push_back(detail); }
};

struct SplitCase {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;
};

class FrameSplitTable : public testing::TestWithParam<SplitCase> {};

// Every case is fed whole, byte by byte and in chunks of 7, and must give the
// same frames: where a read ends never changes what a frame holds.
TEST_P(FrameSplitTable, GivesTheSameFramesWhereverTheReadsEnd) {
    const SplitCase& c = GetParam();
    for (const std::size_t chunk : {c.stream.size() + 1, std::size_t{1}, std::size_t{7}}) {
        FrameSplitter splitter;
        Collected sink;
        for (std::size_t at = 0; at < c.stream.size(); at += chunk)
            splitter.Feed(std::string_view(c.stream).substr(at, chunk), sink);
        splitter.Finish(sink);
        EXPECT_EQ(sink.frames, c.frames) << "chunk " << chunk;
        EXPECT_TRUE(sink.errors.empty()) << "chunk " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameSplitTable,
    testing::Values(
        SplitCase{"lf_lines_lose_cr_lf", "<13>a\r\n<13>b\n", {"<13>a", "<13>b"}},
        SplitCase{"octet_counted_keeps_inner_lf", "9 <13>a\nb c6 <13>xy", {"<13>a\nb c", "<13>xy"}},
        SplitCase{"mixed_octet_and_lf_on_one_connection",
                  "5 <13>a<13>b\n5 <13>c",
                  {"<13>a", "<13>b", "<13>c"}},
        SplitCase{"digits_without_blank_are_an_lf_line", "12345\n42\n", {"12345", "42"}},
        SplitCase{
            "last_line_without_lf_arrives_at_close", "<13>a\n<13>tail", {"<13>a", "<13>tail"}},
        SplitCase{"blank_lines_between_frames_are_skipped",
                  "\r\n\n5 <13>a\n\n<13>b\r\n",
                  {"<13>a", "<13>b"}},
        SplitCase{"nul_bytes_stay_in_the_frame",
                  std::string("<13>a\0b\n", 7),
                  {std::string("<13>a\0b", 7)}},
        SplitCase{"octet_frame_with_trailing_crlf", "7 <13>a\r\n", {"<13>a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSplitter, RefusesAnAbsurdOctetCountWithoutAllocatingForIt) {
    FrameSplitter splitter(1024);
    Collected sink;
    splitter.Feed("5 <13>a99999999999999999999 <13>b\n<13>c\n", sink);
    EXPECT_EQ(sink.frames, std::vector<std::string>{"<13>a"});
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_NE(sink.errors[0].find("99999999999999999999"), std::string::npos) << sink.errors[0];
    EXPECT_TRUE(splitter.Failed());
    EXPECT_LT(splitter.Capacity(), 4096u);
    // Nothing after a broken frame boundary can be trusted to be a message,
    // and none of it is kept.
    splitter.Feed("<13>d\n", sink);
    for (int i = 0; i < 100; ++i) splitter.Feed(std::string(1000, 'z'), sink);
    EXPECT_LT(splitter.Capacity(), 4096u);
    splitter.Finish(sink);
    EXPECT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.errors.size(), 1u);
}

// The limit is the largest frame taken, not the first one refused.
TEST(FrameSplitter, TakesAFrameOfExactlyTheLimitAndRefusesOneByteMore) {
    FrameSplitter splitter(16);
    Collected sink;
    splitter.Feed("16 " + std::string(16, 'a') + "17 " + std::string(17, 'b'), sink);
    EXPECT_EQ(sink.frames, std::vector<std::string>{std::string(16, 'a')});
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_NE(sink.errors[0].find("octet count 17"), std::string::npos) << sink.errors[0];
}

// The length of a count header is bounded on its own (20 digits), not by the
// frame limit, so a long run of digits is judged the same in any reads.
TEST(FrameSplitter, JudgesALongDigitRunTheSameInOneReadOrMany) {
    for (const std::string stream :
         {"0000000000000000009 <13>a\nb c\n", "999999999999999999999 <13>lf\n"}) {
        std::vector<std::string> seen[2];
        for (const std::size_t chunk : {stream.size(), std::size_t{1}}) {
            FrameSplitter splitter(16);
            Collected sink;
            for (std::size_t at = 0; at < stream.size(); at += chunk)
                splitter.Feed(stream.substr(at, chunk), sink);
            splitter.Finish(sink);
            seen[chunk == 1] = sink.frames;
        }
        EXPECT_EQ(seen[0], seen[1]) << stream;
    }
    // Digits alone at the close are a last line, cut to the limit like any.
    FrameSplitter splitter(16);
    Collected sink;
    splitter.Feed("12345678901234567890", sink);
    splitter.Finish(sink);
    EXPECT_EQ(sink.frames, std::vector<std::string>{"1234567890123456"});
    EXPECT_EQ(sink.truncated, std::vector<bool>{true});
}

TEST(FrameSplitter, ReportsACountedFrameCutShortByTheClose) {
    FrameSplitter splitter;
    Collected sink;
    splitter.Feed("5 <13>a100 <13>only part", sink);
    EXPECT_EQ(sink.frames, std::vector<std::string>{"<13>a"});
    EXPECT_TRUE(sink.errors.empty());  // still waiting, not failed
    splitter.Finish(sink);
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_NE(sink.errors[0].find("13 of the 100 bytes"), std::string::npos) << sink.errors[0];
}

TEST(FrameSplitter, CutsAnOverlongLineAndFindsTheNextOneHoweverItArrives) {
    // A CR right at the cut stays, as it does when the line's end is not yet in.
    const std::string stream =
        std::string(999, 'x') + "\r" + std::string(4000, 'x') + "\n<13>after\n";
    for (const std::size_t chunk : {std::size_t{300}, stream.size()}) {
        FrameSplitter splitter(1000);
        Collected sink;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            splitter.Feed(stream.substr(at, chunk), sink);
        ASSERT_EQ(sink.frames.size(), 2u) << "chunk " << chunk;
        EXPECT_EQ(sink.frames[0], std::string(999, 'x') + "\r") << "chunk " << chunk;
        EXPECT_TRUE(sink.truncated[0]) << "chunk " << chunk;
        EXPECT_EQ(sink.frames[1], "<13>after");
        EXPECT_FALSE(sink.truncated[1]);
    }
}

TEST(FrameSplitter, TakesAOneMegabyteLineWholeAndGivesItsMemoryBack) {
    FrameSplitter splitter;
    Collected sink;
    const std::string line = "<13>" + std::string(1024 * 1024, 'm');
    for (std::size_t at = 0; at < line.size(); at += 65536)
        splitter.Feed(line.substr(at, 65536), sink);
    EXPECT_TRUE(sink.frames.empty());
    splitter.Feed("\n", sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], line);
    EXPECT_EQ(splitter.Buffered(), 0u);
    EXPECT_EQ(splitter.Capacity(), 0u);
}

TEST(FrameSplitter, CountsFramesByTheirFraming) {
    FrameSplitter splitter;
    Collected sink;
    splitter.Feed("5 <13>a<13>b\n5 <13>c", sink);
    EXPECT_EQ(splitter.OctetFrames(), 2u);
    EXPECT_EQ(splitter.LineFrames(), 1u);
    EXPECT_EQ(sink.framings, (std::vector<Framing>{Framing::kOctetCounting, Framing::kLf,
                                                   Framing::kOctetCounting}));
}

}  // namespace
}  // namespace lumbrelle
