#include "cli/common/option_values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "syslog/codes.h"

namespace lumbrelle::cli {

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string Outside(std::string_view text, std::string_view min, std::string_view max,
                    std::string_view unit) {
    std::string message =
        std::string(text) + " is outside " + std::string(min) + ".." + std::string(max);
    if (!unit.empty()) message += " " + std::string(unit);
    return message;
}

// The whole text as a finite number, or an error message. strtod alone
// would take "1x" as 1 and "nan" as a number that compares false with
// every bound, so an "--idle nan" would mean "never".
std::string ReadDecimal(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    const bool blank = text.empty() || std::isspace(static_cast<unsigned char>(text.front()));
    if (blank || end != begin + text.size() || std::isnan(value))
        return Quoted(text) + " is not a number";
    // ERANGE: too large (inf) or too small to be told from 0; either way
    // the range below refuses it by the value strtod gives.
    return {};
}

}  // namespace

std::string RangeText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string shown(text);
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            const std::string shownMin = std::to_string(min);
            const std::string shownMax = std::to_string(max);
            const bool negative = !text.empty() && text.front() == '-';
            const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
                return Quoted(text) + " is not a whole number";
            if (negative) return Outside(text, shownMin, shownMax, "");
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
            if (errno == ERANGE || value < min || value > max)
                return Outside(text, shownMin, shownMax, "");
            return {};
        },
        "");
}

CLI::Validator Decimal(double min, double max, std::string_view unit) {
    return CLI::Validator(
        [min, max, unit = std::string(unit)](std::string& text) -> std::string {
            double value = 0;
            if (std::string error = ReadDecimal(text, value); !error.empty()) return error;
            if (!(value >= min && value <= max))
                return Outside(text, RangeText(min), RangeText(max), unit);
            return {};
        },
        "");
}

CLI::Validator SecondsAsMilliseconds(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            double seconds = 0;
            if (std::string error = ReadDecimal(text, seconds); !error.empty()) return error;
            if (!(seconds >= min && seconds <= max))
                return Outside(text, RangeText(min), RangeText(max), "seconds");
            text = std::to_string(std::max(1LL, std::llround(seconds * 1000)));
            return {};
        },
        "");
}

namespace {

// A code given as a name, keyword or number, handed on as its number.
template <typename Code>
CLI::Validator CodeValue(std::optional<Code> (*parse)(std::string_view), std::string (*forms)(),
                         const char* what) {
    return CLI::Validator(
        [parse, forms, what](std::string& text) -> std::string {
            const std::optional<Code> code = parse(text);
            if (!code) return Quoted(text) + " is not " + what + "; give " + forms();
            text = std::to_string(static_cast<int>(*code));
            return {};
        },
        "");
}

}  // namespace

CLI::Validator FacilityValue() {
    return CodeValue(&ParseFacility, &FacilityForms, "a facility");
}

CLI::Validator SeverityValue() {
    return CodeValue(&ParseSeverity, &SeverityForms, "a severity");
}

namespace detail {

CLI::Validator Choice(std::vector<std::pair<std::string, long long>> names, std::string what) {
    // CLI11's CheckedTransformer would also take each value's number
    // ("--framing 1") and words its refusal as its map; the names alone are
    // the interface, in the words of every other option.
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) listed += i + 1 == names.size() ? " or " : ", ";
        listed += names[i].first;
    }
    return CLI::Validator(
        [names = std::move(names), what = std::move(what), listed](std::string& text) {
            const std::string lower = CLI::detail::to_lower(text);
            for (const auto& [name, value] : names) {
                if (lower == name) {
                    text = std::to_string(value);
                    return std::string();
                }
            }
            return Quoted(text) + " is not " + what + "; give " + listed;
        },
        "");
}

}  // namespace detail

}  // namespace lumbrelle::cli
