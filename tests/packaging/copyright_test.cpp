#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QStringList>
#include <gtest/gtest.h>

#include "ui/about.h"

namespace lumbrelle {
namespace {

// One paragraph of a machine-readable copyright file: each field's value,
// continuation lines joined with LF and " ." read as an empty line.
using Stanza = std::map<std::string, std::string>;

std::vector<Stanza> ReadStanzas(const std::string& path) {
    std::ifstream in(path);
    std::vector<Stanza> stanzas;
    std::string line;
    std::string field;
    bool open = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            open = false;
            continue;
        }
        if (!open) {
            stanzas.emplace_back();
            open = true;
        }
        if (line[0] == ' ') {
            EXPECT_FALSE(field.empty()) << "continuation before any field: " << line;
            stanzas.back()[field] += '\n' + (line == " ." ? std::string() : line.substr(1));
            continue;
        }
        const auto colon = line.find(':');
        EXPECT_NE(colon, std::string::npos) << "not a field: " << line;
        if (colon == std::string::npos) continue;
        field = line.substr(0, colon);
        const auto value = line.find_first_not_of(' ', colon + 1);
        stanzas.back()[field] = value == std::string::npos ? std::string() : line.substr(value);
    }
    return stanzas;
}

// Paragraphs of a licence text, each folded onto one line the way a reader
// reflows it, so wrapping the file differently is no change of wording.
std::vector<std::string> Paragraphs(const std::string& text) {
    std::vector<std::string> paragraphs(1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            if (!paragraphs.back().empty()) paragraphs.emplace_back();
            continue;
        }
        if (!paragraphs.back().empty()) paragraphs.back() += ' ';
        paragraphs.back() += line;
    }
    if (paragraphs.back().empty()) paragraphs.pop_back();
    return paragraphs;
}

TEST(DebianCopyright, HoldsTheAgreementTheAboutWindowShowsWordForWord) {
    const std::vector<Stanza> stanzas = ReadStanzas(LUMBRELLE_TEST_COPYRIGHT);
    ASSERT_EQ(stanzas.size(), 2u);
    EXPECT_EQ(stanzas[0].at("Format"),
              "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_EQ(stanzas[0].at("Upstream-Name"), "Lumbrelle");
    const Stanza& files = stanzas[1];
    EXPECT_EQ(files.at("Files"), "*");

    // The license field: its short name on the first line, its text below.
    const std::string& license = files.at("License");
    const auto firstBreak = license.find('\n');
    ASSERT_NE(firstBreak, std::string::npos) << "the license has no text";
    EXPECT_EQ(license.substr(0, firstBreak), "Quorvex-Lumbrelle-EULA");
    const std::vector<std::string> inFile = Paragraphs(license.substr(firstBreak + 1));

    // The window shows the copyright notice, then the agreement.
    const QStringList shown = TFormAbout::AboutText().split(QStringLiteral("\n\n"));
    ASSERT_GE(shown.size(), 2);
    EXPECT_TRUE(shown.front().endsWith(QStringLiteral("Copyright (C) ") +
                                       QString::fromStdString(files.at("Copyright"))))
        << shown.front().toStdString() << " / Copyright: " << files.at("Copyright");
    std::vector<std::string> agreement;
    for (qsizetype i = 1; i < shown.size(); ++i) agreement.push_back(shown[i].toStdString());
    EXPECT_EQ(inFile, agreement);
}

}  // namespace
}  // namespace lumbrelle
