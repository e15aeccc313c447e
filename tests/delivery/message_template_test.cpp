#include "delivery/message_template.h"

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

std::string Expand(const char* text, bool strict) {
    MessageTemplate t(text, strict, 0x3fa9c2d1);
    std::string out;
    t.Expand(out, 42, 1765569600123456);
    return out;
}

TEST(MessageTemplateTest, ExpandsEveryPlaceholderAndDoubledBraces) {
    EXPECT_EQ(Expand("{seq} {run} {time} {mark}", true),
              "42 3fa9c2d1 1765569600123456 lbr=3fa9c2d1.42.1765569600123456");
    EXPECT_EQ(Expand("{{seq}} {{{seq}", true), "{seq}} {42");
    EXPECT_EQ(Expand("no braces", true), "no braces");
    EXPECT_TRUE(MessageTemplate("plain {{", true, 1).IsLiteral());
    EXPECT_FALSE(MessageTemplate("plain {run}", true, 1).IsLiteral());
}

TEST(MessageTemplateTest, StrictRefusesUnknownNamesLenientKeepsThem) {
    for (const char* text : {"{nope}", "a {seq", "{}", "{SEQ}"}) {
        EXPECT_THROW(MessageTemplate(text, true, 0), ETemplateError) << text;
    }
    try {
        MessageTemplate("x {host} y", true, 0);
    } catch (const ETemplateError& e) {
        EXPECT_NE(std::string(e.what()).find("{host}"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("{mark}"), std::string::npos);
    }
    EXPECT_EQ(Expand("json {\"a\": {seq}} {x", false), "json {\"a\": 42} {x");
}

}  // namespace
}  // namespace lumbrelle
