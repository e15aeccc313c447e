#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/message_template.h"

namespace lumbrelle::cli {

/// The texts to send, one per message: the --message template, or the
/// lines of --file (cycled when more messages are asked for than it has).
class MessageSource {
public:
    /// The --message template (placeholders checked already).
    MessageSource(const std::string& messageTemplate, std::uint32_t run);
    /// Lines of path ("-": standard input, read as the run goes). expand:
    /// placeholders in the lines expand. keepForCycling: lines are kept so
    /// the source can start over after the last one. Throws EUsage when the
    /// file cannot be opened.
    MessageSource(const std::string& path, bool expand, bool keepForCycling, std::uint32_t run);
    ~MessageSource();
    MessageSource(const MessageSource&) = delete;
    MessageSource& operator=(const MessageSource&) = delete;

    /// Appends the text of message seq sent at timeUs. False when the file
    /// ran out and cannot be cycled (nothing appended). Throws EUsage when
    /// the file holds no line at all, EIdException for an expanded line
    /// that names an unknown placeholder (that message fails).
    bool Next(std::string& out, std::uint64_t seq, std::int64_t timeUs);

    /// True for --message: every message has a text.
    bool Endless() const { return template_ != nullptr; }
    /// True when every message has the same text (a --message without
    /// placeholders).
    bool Constant() const { return template_ && template_->IsLiteral(); }
    /// False when no text can hold {time} or {mark}.
    bool UsesTime() const { return template_ ? template_->UsesTime() : expand_; }

private:
    bool ReadLine(std::string& line);

    std::unique_ptr<MessageTemplate> template_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    bool expand_ = false;
    bool keep_ = false;
    std::uint32_t run_ = 0;
    bool eof_ = false;
    std::uint64_t lineNumber_ = 0;  // of the line last read, for errors
    std::vector<std::string> lines_;
    std::vector<MessageTemplate> templates_;
    std::size_t next_ = 0;  // index when cycling
    std::string line_;
};

}  // namespace lumbrelle::cli
