/*
 * Tests MessageTemplate. Its constructor parses the text for a run, rejects an unknown
 * {identifier} with ETemplateError, and knows whether any placeholder is present. Expand then
 * fills in {seq}, {run}, {time} and {mark} for a given sequence and time.
 */
#include "delivery/message_template.h"

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// Every expansion uses run 0x3fa9c2d1, sequence 42 and one fixed time, so the expected strings can
// be written out in full.
std::string Expand(const char* text) {
    MessageTemplate t(text, 0x3fa9c2d1);
    std::string out;
    t.Expand(out, 42, 1765569600123456);
    return out;
}

TEST(MessageTemplateTest, ExpandsEveryPlaceholder) {
    EXPECT_EQ(Expand("{seq} {run} {time} {mark}"),
              "42 3fa9c2d1 1765569600123456 lbr=3fa9c2d1.42.1765569600123456");
    EXPECT_EQ(Expand("no braces"), "no braces");
    EXPECT_TRUE(MessageTemplate("plain {{", 1).IsLiteral());
    // JSON braces enclose no bare identifier, so they stay text and leave the template literal.
    EXPECT_TRUE(MessageTemplate(R"({"a":{"b":1}})", 1).IsLiteral());
    EXPECT_FALSE(MessageTemplate("plain {run}", 1).IsLiteral());
}

// Only "{{" unescapes. "}}" stays as written, so "{{{seq}}}" gives "{", then 42, then "}}".
TEST(MessageTemplateTest, BracesAroundNoIdentifierAreTextAndDoubledOnesEscape) {
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {R"(json {"a":1})", R"(json {"a":1})"},
        {R"({"a":{"b":{seq}}})", R"({"a":{"b":42}})"},
        {"{{seq}}", "{seq}"},
        {"{{seq}", "{seq}"},
        {"{{{seq}}}", "{42}}"},
        {"{{ {} { seq} {seq }", "{ {} { seq} {seq }"},
        {"a}}b {9x} {seq-1}", "a}}b {9x} {seq-1}"},
        {"unclosed {seq", "unclosed {seq"},
        {"{", "{"},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
}

TEST(MessageTemplateTest, AnUnknownIdentifierIsRefusedWithTheKnownOnes) {
    // Identifiers are case sensitive, and an unknown one is refused even after an escaped or
    // literal part.
    for (const char* text : {"{nope}", "{SEQ}", "x {host} y", "{{ {_x1}", "{{seq}} {a}"}) {
        EXPECT_THROW(MessageTemplate(text, 0), ETemplateError) << text;
    }
    // The error names the rejected placeholder and lists the accepted ones, such as {mark}.
    try {
        MessageTemplate("x {host} y", 0);
        ADD_FAILURE() << "{host} taken";
    } catch (const ETemplateError& e) {
        EXPECT_NE(std::string(e.what()).find("{host}"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("{mark}"), std::string::npos);
    }
}

}  // namespace
}  // namespace lumbrelle
