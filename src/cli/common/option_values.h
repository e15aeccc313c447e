#pragma once

// Checks and conversions for option values, for CLI11's option table. Every
// one of them words its refusal the same way, and CLI11 puts the option's
// name in front:
//   --count: -1 is outside 1..18446744073709551615
//   --idle: "nan" is not a number
//   --format: "rfc9999" is not a format; give rfc3164 or rfc5424

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace lumbrelle::cli {

/// Digits only, min..max. A minus sign is refused as outside the range
/// rather than wrapped: CLI11 reads unsigned numbers with strtoull, which
/// takes "-1" for 18446744073709551615.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max);

/// A finite decimal number in min..max ("2", "0.5", "1e3"). unit follows
/// the range in the message ("seconds").
CLI::Validator Decimal(double min, double max, std::string_view unit);

/// A number of seconds in min..max, handed on as whole milliseconds (at
/// least 1), for options kept in milliseconds.
CLI::Validator SecondsAsMilliseconds(double min, double max);

/// A facility as a name, keyword or code (syslog/codes.h), handed on as its
/// code, so it binds straight into the enumeration.
CLI::Validator FacilityValue();
/// A severity as a name, keyword or code.
CLI::Validator SeverityValue();

/// The number text Decimal and WholeNumber put in a range: "0.001",
/// "86400", "10000000", never an exponent.
std::string RangeText(double value);

namespace detail {
/// A name from names (any letter case) handed on as its value's number.
CLI::Validator Choice(std::vector<std::pair<std::string, long long>> names, std::string what);
}  // namespace detail

/// One of a fixed set of names, in any letter case, bound straight into an
/// enumeration. what names the set in a refusal ("a format").
template <typename Enum>
CLI::Validator Choice(const std::vector<std::pair<std::string, Enum>>& names, std::string what) {
    std::vector<std::pair<std::string, long long>> numbers;
    numbers.reserve(names.size());
    for (const auto& [name, value] : names)
        numbers.emplace_back(name, static_cast<long long>(value));
    return detail::Choice(std::move(numbers), std::move(what));
}

}  // namespace lumbrelle::cli
