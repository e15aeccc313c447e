/*
 * Checks the text form of a delivery mark, "lbr=" then the run as eight lowercase hex digits, the
 * sequence and the time in decimal, with an optional "+LAG" suffix. It also checks how FindMark
 * finds such a mark anywhere in a message and sorts the message as found, without a mark, or
 * malformed. FormatMark and FindMark are tested as a round trip, and a table covers the edge cases
 * of FindMark.
 */
#include "delivery/mark.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

TEST(DeliveryMark, FormatsAndFindsItselfAnywhereInAMessage) {
    const DeliveryMark mark{0x3fa9c2d1, 42, 1765569600123456};
    EXPECT_EQ(FormatMark(mark), "lbr=3fa9c2d1.42.1765569600123456");
    // Run 1 is padded to eight digits, but the sequence and time are written without padding, so
    // time 0 is just "0".
    EXPECT_EQ(FormatMark({1, 1, 0}), "lbr=00000001.1.0");
    // The mark must be found at the very start, after a space, inside brackets and before a full
    // stop, so the token ends at the first character that cannot continue it.
    for (const std::string& text :
         {FormatMark(mark), "load test " + FormatMark(mark), "a [" + FormatMark(mark) + "] b",
          "ends with a full stop " + FormatMark(mark) + "."}) {
        const auto found = FindMark(text);
        ASSERT_EQ(found.kind, MarkScan::kFound) << text;
        EXPECT_EQ(found.mark, mark) << text;
    }
}

// A paced run's mark carries how late the message left against its due time
// as a "+LAG" suffix, which a reader that knows only RUN.SEQ.TIME skips: its
// token ends at the '+'.
TEST(DeliveryMark, CarriesTheLagBehindTheDueTimeAsASuffix) {
    const DeliveryMark mark{0x3fa9c2d1, 42, 1765569600123456, 1500};
    EXPECT_EQ(FormatMark(mark), "lbr=3fa9c2d1.42.1765569600123456+1500");
    std::string out = "x ";
    // MarkWriter is bound to one run, and Append adds the mark to the end of what the string
    // already holds, with no separator of its own.
    MarkWriter(0x3fa9c2d1).Append(out, 42, 1765569600123456, 1500);
    EXPECT_EQ(out, "x lbr=3fa9c2d1.42.1765569600123456+1500");
    for (const std::string& text : {FormatMark(mark), "[" + FormatMark(mark) + "] b",
                                    "full stop " + FormatMark(mark) + "."}) {
        const auto found = FindMark(text);
        ASSERT_EQ(found.kind, MarkScan::kFound) << text;
        EXPECT_EQ(found.mark, mark) << text;
    }
    // A mark without a suffix leaves lagUs empty, while "+0" gives a lag that is present and zero,
    // so the two cases stay distinct.
    EXPECT_FALSE(FindMark("lbr=3fa9c2d1.42.7").mark.lagUs.has_value());
    EXPECT_EQ(FindMark("lbr=3fa9c2d1.42.7+0").mark.lagUs, std::optional<std::uint64_t>(0));
    // A '+' with nothing after it is no suffix; the mark stands.
    EXPECT_EQ(FindMark("lbr=3fa9c2d1.42.7+ more").mark, (DeliveryMark{0x3fa9c2d1, 42, 7, {}}));
}

struct ScanCase {
    const char* name;
    const char* text;
    MarkScan kind;
};

// Lets gtest print a case by its name in failure output instead of its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class MarkScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(MarkScanTable, ClassifiesTheMessage) {
    EXPECT_EQ(FindMark(GetParam().text).kind, GetParam().kind);
}

// Two rules show here. "lbr=" only counts at the start of a word, so "xlbr=" means no mark, not a
// malformed one. Sequence 0, a sequence or lag one past 2^64-1, and a run that is not exactly
// eight lowercase hex digits are all malformed. A malformed token does not end the scan, so a
// later good mark is still found.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkScanTable,
    testing::Values(ScanCase{"NoMark", "plain text", MarkScan::kNone},
                    ScanCase{"InsideAWord", "xlbr=3fa9c2d1.1.2", MarkScan::kNone},
                    ScanCase{"SequenceZero", "lbr=3fa9c2d1.0.2", MarkScan::kMalformed},
                    ScanCase{"SequenceTooLargeFor64Bits", "lbr=3fa9c2d1.18446744073709551616.2",
                             MarkScan::kMalformed},
                    ScanCase{"LargestSequence", "lbr=3fa9c2d1.18446744073709551615.2",
                             MarkScan::kFound},
                    ScanCase{"ShortRun", "lbr=3fa9c2d.1.2", MarkScan::kMalformed},
                    ScanCase{"UpperCaseRun", "lbr=3FA9C2D1.1.2", MarkScan::kMalformed},
                    ScanCase{"RunBeyondHex", "lbr=3fa9c2zz.1.2", MarkScan::kMalformed},
                    ScanCase{"MissingTime", "lbr=3fa9c2d1.1", MarkScan::kMalformed},
                    ScanCase{"Garbage", "lbr=%%%", MarkScan::kMalformed},
                    ScanCase{"GarbageThenGood", "lbr=zz lbr=3fa9c2d1.7.9", MarkScan::kFound},
                    ScanCase{"LagNotANumber", "lbr=3fa9c2d1.1.2+12ab", MarkScan::kMalformed},
                    ScanCase{"LagTooLargeFor64Bits", "lbr=3fa9c2d1.1.2+18446744073709551616",
                             MarkScan::kMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbrelle
