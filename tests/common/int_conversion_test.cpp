/*
 * Checks ParseInteger and IsInteger against one table: each case holds a string and either the
 * 32-bit value it must give or nullopt for a refusal, and IsInteger must agree with whether a
 * value came back. The cases fix which forms pass: leading spaces but not tabs or trailing blanks,
 * one sign, decimal, or hex after $, 0x, 0X, x or X, and values from INT32_MIN to INT32_MAX.
 */
#include "common/int_conversion.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::optional<std::int32_t> expected;
};

class IntConversion : public ::testing::TestWithParam<Case> {};

TEST_P(IntConversion, ConvertsOrRefuses) {
    const Case& c = GetParam();
    EXPECT_EQ(ParseInteger(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(IsInteger(c.text), c.expected.has_value());
}

// A sign goes before a hex prefix, so "-$10" gives -16, and "$FFFFFFFF" is refused rather than
// wrapped to -1.
INSTANTIATE_TEST_SUITE_P(
    Table, IntConversion,
    ::testing::Values(
        Case{"plain", "514", 514}, Case{"leading_blank", " 514", 514},
        Case{"leading_blanks", "   7", 7}, Case{"plus", "+514", 514}, Case{"minus", "-1", -1},
        Case{"dollar_hex", "$202", 0x202}, Case{"zero_x_hex", "0x1F", 0x1F},
        Case{"zero_X_hex", "0X1f", 0x1F}, Case{"x_hex", "x10", 16}, Case{"X_hex", "X10", 16},
        Case{"signed_hex", "-$10", -16}, Case{"leading_zeros", "007", 7}, Case{"zero", "0", 0},
        Case{"int_max", "2147483647", 2147483647}, Case{"int_min", "-2147483648", INT32_MIN},
        Case{"hex_int_max", "$7FFFFFFF", 2147483647}, Case{"trailing_blank", "514 ", std::nullopt},
        Case{"empty", "", std::nullopt}, Case{"blanks_only", "  ", std::nullopt},
        Case{"letters", "abc", std::nullopt}, Case{"above_int_max", "2147483648", std::nullopt},
        Case{"below_int_min", "-2147483649", std::nullopt},
        Case{"hex_above_int_max", "$FFFFFFFF", std::nullopt},
        Case{"many_digits", "99999999999999999999999", std::nullopt},
        Case{"sign_only", "-", std::nullopt}, Case{"prefix_only", "0x", std::nullopt},
        Case{"dollar_only", "$", std::nullopt}, Case{"hex_digit_in_decimal", "12a", std::nullopt},
        Case{"double_sign", "--1", std::nullopt}, Case{"blank_after_sign", "- 1", std::nullopt},
        Case{"tab_is_not_blank", "\t1", std::nullopt}, Case{"decimal_point", "1.5", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbrelle
