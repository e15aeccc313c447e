// The TCP frame splitter over any byte stream cut into reads anywhere, its
// buffer trimmed between some of them: the frames and the framing error do
// not depend on where the reads end or on trimming, no frame
// is empty or longer than the limit, and the buffer stays bounded by the
// limit, not by the stream.
//
// Input: byte 0 read size (1..256), byte 1 limit (16..4096 bytes), then the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "syslog/frame_splitter.h"

namespace {

struct Collected : lumbrelle::FrameSink {
    std::vector<std::string> frames;
    std::vector<std::string> errors;
    void OnFrame(std::string_view text, lumbrelle::Framing, bool) override {
        frames.emplace_back(text);
    }
    void OnFramingError(const std::string& detail) override { errors.push_back(detail); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrelle;
    if (size < 2) return 0;
    const std::size_t readSize = 1 + data[0];
    const std::size_t limit = 16 + data[1] * 16;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    Collected whole;
    FrameSplitter once(limit);
    once.Feed(stream, whole);
    once.Finish(whole);

    Collected pieces;
    FrameSplitter split(limit);
    for (std::size_t at = 0; at < stream.size(); at += readSize) {
        const auto space = split.Writable(readSize);
        const std::size_t n = std::min(readSize, stream.size() - at);
        std::copy_n(stream.data() + at, n, space.data());
        split.Commit(n, pieces);
        // Giving memory back between reads changes nothing about the frames.
        if ((at / readSize) % 3 == 2) split.Trim();
        FUZZ_CHECK(split.Capacity() <= 4 * (limit + readSize));
    }
    split.Finish(pieces);

    FUZZ_CHECK(whole.frames == pieces.frames);
    FUZZ_CHECK(whole.errors.size() == pieces.errors.size());
    FUZZ_CHECK(whole.errors.size() <= 1);
    for (const std::string& frame : pieces.frames) {
        FUZZ_CHECK(!frame.empty());
        FUZZ_CHECK(frame.size() <= limit);
    }
    return 0;
}
