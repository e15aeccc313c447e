#pragma once

// The delivery mark: the one fixed token a sender puts into a message so that
// a receiver can account for it, wherever a relay placed it in the text.
//   lbr=RUN.SEQ.TIME
//   lbr=RUN.SEQ.TIME+LAG
// RUN is the sending run's id (8 lower-case hex digits), SEQ the message's
// sequence number in that run (decimal, from 1), TIME the send time in
// microseconds since the epoch (decimal). A run paced to a schedule adds LAG,
// how many microseconds after its due time the message left, so a receiver
// can measure from when a message was due: while a receiver pushes back, the
// sender falls behind, and the send time alone hides that wait. A reader
// that knows only the first form ends the token at the '+' and still finds
// the mark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrelle {

/// One parsed mark.
struct DeliveryMark {
    DeliveryMark() = default;
    DeliveryMark(std::uint32_t run, std::uint64_t seq, std::int64_t timeUs,
                 std::optional<std::uint64_t> lagUs = std::nullopt)
        : run(run), seq(seq), timeUs(timeUs), lagUs(lagUs) {}

    std::uint32_t run = 0;
    std::uint64_t seq = 0;
    std::int64_t timeUs = 0;
    /// LAG, for marks that carry one.
    std::optional<std::uint64_t> lagUs;
    bool operator==(const DeliveryMark&) const = default;
};

/// The text that opens every mark.
inline constexpr std::string_view kMarkPrefix = "lbr=";

/// The run id as the mark writes it: 8 lower-case hex digits.
std::string FormatRunId(std::uint32_t run);

/// Writes the marks of one run. Every mark a sender puts on the wire comes
/// from here; the run id is formatted once, so a mark costs two number
/// conversions and no allocation beyond the text it grows.
class MarkWriter {
public:
    explicit MarkWriter(std::uint32_t run);

    /// Appends "lbr=RUN.SEQ.TIME", and "+LAG" when lagUs is given.
    void Append(std::string& out, std::uint64_t seq, std::int64_t timeUs,
                std::optional<std::uint64_t> lagUs = std::nullopt) const;
    /// The run id as the mark writes it.
    const std::string& RunId() const { return runId_; }

private:
    std::string runId_;
    std::string prefix_;  // "lbr=RUN."
};

/// "lbr=3fa9c2d1.42.1765569600123456", with "+1500" when it has a lag.
std::string FormatMark(const DeliveryMark& mark);

/// What a scan of a message found.
enum class MarkScan {
    kNone,       ///< no "lbr=" token at all
    kFound,      ///< a well-formed mark
    kMalformed,  ///< "lbr=" followed by something that is not a mark
};

struct MarkScanResult {
    MarkScan kind = MarkScan::kNone;
    DeliveryMark mark;
};

/// Looks for the mark anywhere in a message. A token starts with "lbr=" at
/// the start of the text or after a character that cannot be part of a word
/// (so "xlbr=" is not a mark), and ends at the end of the text or at a
/// character that is not a letter or digit. The first well-formed mark wins;
/// when there is none but a "lbr=" token was seen, the result is kMalformed.
/// A SEQ of 0, a SEQ, TIME or LAG that does not fit 64 bits, a LAG that is
/// not a number, or a RUN that is not exactly 8 hex digits are malformed; a
/// '+' with no letter or digit after it is no LAG.
MarkScanResult FindMark(std::string_view message);

}  // namespace lumbrelle
