#pragma once

// What a sender counted, read from its --json summary, so that a listener can
// expect exactly that: per run, or per step of a stepped run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/ledger.h"

namespace lumbrelle {

/// "3fa9c2d1" as a run id; nullopt unless it is exactly 8 hex digits.
std::optional<std::uint32_t> ParseRunId(std::string_view text);

/// The runs of one or more sender summaries (one JSON object each, as
/// `lumbrelle-send --json` prints them, appended one after another): the
/// object's own run, or each entry of its `steps`. Throws std::runtime_error
/// naming the file and what is wrong with it, or std::system_error when it
/// cannot be read.
std::vector<RunExpectation> ReadSenderSummaries(const std::string& path);

}  // namespace lumbrelle
