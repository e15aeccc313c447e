/*
 * Checks names against RFC 5424's structured-data grammar and returns a readable problem text,
 * empty when the name passes. SdNameProblem tests the shape of any SD-NAME; SdIdProblem and
 * ParamNameProblem call it first and then add the ID and parameter rules. A small table of the
 * registered IDs, each with its parameter names, decides both which IDs without '@' pass and which
 * parameters a registered ID accepts.
 */
#include "syslog/rfc5424_grammar.h"

#include <array>

namespace lumbrelle {

namespace {

std::string Quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

struct RegisteredId {
    std::string_view id;
    // At most four names per ID; an ID with fewer fills the rest with empty entries, which lookups
    // and listings skip.
    std::array<std::string_view, 4> params;  // empty entries unused
};

// The SD-IDs without '@' that IANA registered with RFC 5424, each with the
// PARAM-NAMEs registered for it; any other name without '@' is reserved.
constexpr std::array<RegisteredId, 3> kRegisteredIds = {{
    {"timeQuality", {"tzKnown", "isSynced", "syncAccuracy", ""}},
    {"origin", {"ip", "enterpriseId", "software", "swVersion"}},
    {"meta", {"sequenceId", "sysUpTime", "language", ""}},
}};

const RegisteredId* FindRegistered(std::string_view id) {
    for (const RegisteredId& registered : kRegisteredIds)
        if (registered.id == id) return &registered;
    return nullptr;
}

std::string Listed(const std::array<std::string_view, 4>& names) {
    std::string text;
    for (std::string_view name : names) {
        if (name.empty()) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// A private enterprise number: decimal, its sub-identifiers separated by
// single dots.
bool IsEnterpriseNumber(std::string_view text) {
    // digitBefore makes a dot valid only right after a digit and the whole valid only when ending
    // on one: "32473.1.2" passes, while "", ".1", "1..2" and "32473." fail.
    bool digitBefore = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

}  // namespace

std::string SdNameProblem(std::string_view what, std::string_view name) {
    if (name.empty()) return std::string(what) + " is empty";
    // The checks run in order, so an over-long name with a bad character is reported as too long.
    if (name.size() > kMaxSdName)
        return std::string(what) + " " + Quoted(name) + " is longer than 32 characters";
    for (char c : name) {
        if (!IsSdNameChar(c))
            return std::string(what) + " " + Quoted(name) +
                   " may not hold '=', ']', '\"', blanks or control characters";
    }
    return {};
}

std::string SdIdProblem(std::string_view id) {
    if (std::string problem = SdNameProblem("SD-ID", id); !problem.empty()) return problem;
    const std::size_t at = id.find('@');
    // Without '@' only the exact registered names pass.
    if (at == std::string_view::npos) {
        if (FindRegistered(id) != nullptr) return {};
        return "SD-ID " + Quoted(id) +
               " is not a registered one (timeQuality, origin, meta); an element of your own "
               "needs a private enterprise number, as in " +
               std::string(id) + "@32473";
    }
    if (id.find('@', at + 1) != std::string_view::npos)
        return "SD-ID " + Quoted(id) + " may hold one '@' only";
    // An '@' at position 0 leaves no name; the hint prefixes "name" to the id, turning "@32473"
    // into "name@32473".
    if (at == 0)
        return "SD-ID " + Quoted(id) + " needs a name before the '@', as in name" + std::string(id);
    if (!IsEnterpriseNumber(id.substr(at + 1)))
        return "SD-ID " + Quoted(id) +
               " needs a private enterprise number after the '@': digits, sub-identifiers "
               "separated by dots, as in " +
               std::string(id.substr(0, at)) + "@32473 or " + std::string(id.substr(0, at)) +
               "@32473.1.2";
    return {};
}

std::string ParamNameProblem(std::string_view id, std::string_view name) {
    if (std::string problem = SdNameProblem("PARAM-NAME", name); !problem.empty()) return problem;
    const RegisteredId* registered = FindRegistered(id);
    // An ID that got past SdIdProblem without being registered carries an '@', and such an element
    // may use any SD-NAME as a parameter.
    if (registered == nullptr) return {};
    // Empty table entries are skipped so they never match; an empty name was already refused by
    // SdNameProblem.
    for (std::string_view known : registered->params)
        if (!known.empty() && known == name) return {};
    return "PARAM-NAME " + Quoted(name) + " is not one of " + std::string(id) +
           "'s: " + Listed(registered->params);
}

}  // namespace lumbrelle
