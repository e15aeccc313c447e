/*
 * Reads the JSON summaries a sender printed, written one after another in one file, into a list of
 * run expectations, one per run or one per step of a stepped run. ReadSenderSummaries parses one
 * object at a time from the stream, OneRun checks each object's run id and counts, and Count reads
 * a single unsigned field. Each failure throws with a location that is built up as file, then
 * summary number, then step number.
 */
#include "cli/receiver/expect_from.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

namespace lumbrelle {

namespace {

// A missing optional count reads as 0. A count that is present must be an unsigned JSON number, so
// -1 or 2.5 is refused rather than converted.
std::uint64_t Count(const nlohmann::json& object, const char* key, bool required,
                    const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) throw std::runtime_error(where + " has no \"" + key + "\"");
        return 0;
    }
    if (!found->is_number_unsigned())
        throw std::runtime_error(where + ": \"" + key + "\" is not a count");
    return found->get<std::uint64_t>();
}

RunExpectation OneRun(const nlohmann::json& object, const std::string& where) {
    if (!object.is_object()) throw std::runtime_error(where + " is not an object");
    const auto run = object.find("run");
    if (run == object.end() || !run->is_string())
        throw std::runtime_error(where + " has no \"run\" id");
    const auto id = ParseRunId(run->get<std::string>());
    if (!id)
        throw std::runtime_error(where + ": \"" + run->get<std::string>() +
                                 "\" is not a run id (8 hex digits)");
    return {*id, Count(object, "sent", true, where), Count(object, "failed", false, where),
            Count(object, "not_attempted", false, where)};
}

}  // namespace

std::optional<std::uint32_t> ParseRunId(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    std::uint32_t id = 0;
    // Every character is checked first, so "12zz0000" is refused whole rather than read up to its
    // first bad digit. Eight hex digits always fit in 32 bits, so from_chars is not checked.
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), id, 16);
    return id;
}

std::vector<RunExpectation> ReadSenderSummaries(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::system_error(errno, std::generic_category(), "--expect-from " + path);
    const std::string name = "--expect-from " + path;
    std::vector<RunExpectation> runs;
    int objects = 0;
    // Whitespace is skipped before peeking, so a newline after the last summary ends the loop
    // instead of being parsed as another object.
    while (in >> std::ws && in.peek() != std::char_traits<char>::eof()) {
        nlohmann::json summary;
        try {
            in >> summary;
        } catch (const nlohmann::json::exception&) {
            throw std::runtime_error(name + ": not the --json summary of lumbrelle-send");
        }
        ++objects;
        const std::string where = name + ": summary " + std::to_string(objects);
        // An object with "steps" adds one expectation per step, numbered from 1 in messages; any
        // other value is taken as a single run.
        if (summary.is_object() && summary.contains("steps")) {
            const auto& steps = summary["steps"];
            if (!steps.is_array()) throw std::runtime_error(where + ": \"steps\" is not a list");
            for (std::size_t i = 0; i < steps.size(); ++i)
                runs.push_back(OneRun(steps[i], where + ", step " + std::to_string(i + 1)));
        } else {
            runs.push_back(OneRun(summary, where));
        }
    }
    if (in.bad()) throw std::system_error(errno, std::generic_category(), name);
    if (runs.empty()) throw std::runtime_error(name + ": holds no sender summary");
    // The same run twice (a summary appended twice) would count its messages twice over.
    for (std::size_t i = 0; i < runs.size(); ++i)
        for (std::size_t j = i + 1; j < runs.size(); ++j)
            if (runs[i].run == runs[j].run)
                throw std::runtime_error(name + ": run " + FormatRunId(runs[i].run) +
                                         " appears twice");
    return runs;
}

}  // namespace lumbrelle
