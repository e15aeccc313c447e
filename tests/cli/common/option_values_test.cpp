/*
 * Checks the command-line value validators and the help-text wrapping. Check calls a validator on
 * a copy of the text and folds its answer into one string: the error it returned, or "=" followed
 * by the text it left behind, which for converting validators is the converted value. Tables of
 * cases can then be compared in one expression each.
 */
#include "cli/common/option_values.h"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/common/help_formatter.h"

namespace lumbrelle::cli {
namespace {

// What a validator makes of text: the error, or "=" and the text it hands on.
std::string Check(const CLI::Validator& validator, std::string text) {
    const std::string error = validator(text);
    return error.empty() ? "=" + text : error;
}

TEST(OptionValuesTest, NumbersAreReadWholeAndRefusedInOneWording) {
    // The count takes the whole 64-bit range: 18446744073709551615 passes, one more is outside,
    // and "-1" is read as a number outside the range, while "+3", "1.5" and "" are refused as not
    // whole.
    const CLI::Validator count = WholeNumber(1, UINT64_MAX);
    const CLI::Validator seconds = Decimal(0.001, 86400, "seconds");
    // 2.5 seconds is handed on as 2500 milliseconds and 0.0014 seconds as 1.
    const CLI::Validator timeout = SecondsAsMilliseconds(0.001, 86400);
    const struct {
        const CLI::Validator& validator;
        const char* text;
        const char* result;
    } cases[] = {
        {count, "18446744073709551615", "=18446744073709551615"},
        {count, "18446744073709551616", "18446744073709551616 is outside 1..18446744073709551615"},
        {count, "-1", "-1 is outside 1..18446744073709551615"},
        {count, "0", "0 is outside 1..18446744073709551615"},
        {count, "1.5", "\"1.5\" is not a whole number"},
        {count, "+3", "\"+3\" is not a whole number"},
        {count, "", "\"\" is not a whole number"},
        {seconds, "0.5", "=0.5"},
        {seconds, "nan", "\"nan\" is not a number"},
        {seconds, "1x", "\"1x\" is not a number"},
        {seconds, " 1", "\" 1\" is not a number"},
        {seconds, "inf", "inf is outside 0.001..86400 seconds"},
        {seconds, "1e-300", "1e-300 is outside 0.001..86400 seconds"},
        {seconds, "1e400", "1e400 is outside 0.001..86400 seconds"},
        {timeout, "2.5", "=2500"},
        {timeout, "0.0014", "=1"},
        {timeout, "-1", "-1 is outside 0.001..86400 seconds"},
    };
    for (const auto& c : cases) EXPECT_EQ(Check(c.validator, c.text), c.result) << c.text;
}

TEST(OptionValuesTest, ChoicesTakeTheirNamesInAnyCaseAndNothingElse) {
    enum class Framing { kLf, kOctet };
    const CLI::Validator framing =
        Choice<Framing>({{"lf", Framing::kLf}, {"octet", Framing::kOctet}}, "a framing");
    // An accepted name is handed on as its enumerator's number, so "OCTET" gives 1 whatever its
    // case.
    EXPECT_EQ(Check(framing, "OCTET"), "=1");
    EXPECT_EQ(Check(framing, "lf"), "=0");
    // The number an enumeration holds is no name of it.
    EXPECT_EQ(Check(framing, "1"), "\"1\" is not a framing; give lf or octet");
    EXPECT_EQ(Check(FacilityValue(), "Local0"), "=16");
    EXPECT_NE(Check(SeverityValue(), "8").find("\"8\" is not a severity; give"), std::string::npos);
}

TEST(OptionValuesTest, HelpTextWrapsAtBlanksWithinTheWidth) {
    const std::string text =
        "Spread TCP or TLS messages over N connections (1..1000, default 1)\nsecond line";
    // Continuation lines start with 26 blanks and no line passes column 60: 26 plus the 33
    // characters of "Spread TCP or TLS messages over N" is 59, and adding " connections" would
    // reach 71.
    const std::string wrapped = WrapText(text, 26, 60);
    EXPECT_EQ(wrapped,
              "Spread TCP or TLS messages over N\n"
              "                          connections (1..1000, default 1)\n"
              "                          second line");
    // A word longer than a line keeps its line whole rather than being cut.
    EXPECT_EQ(WrapText("a " + std::string(70, 'w') + " b", 0, 60),
              "a\n" + std::string(70, 'w') + "\nb");
}

}  // namespace
}  // namespace lumbrelle::cli
