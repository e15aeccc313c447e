#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "common/wait.h"
#include "delivery/message_template.h"

namespace lumbrelle::cli {

/// The texts to send, one per message: the --message template, or the
/// lines of --file (cycled when more messages are asked for than it has).
/// A line is taken with Fetch and written out with Render, so a message is
/// stamped after its line arrived, not before the wait for it.
class MessageSource {
public:
    /// The --message template (placeholders checked already).
    MessageSource(const std::string& messageTemplate, std::uint32_t run);
    /// Lines of path ("-": standard input, read as the run goes). expand:
    /// placeholders in the lines expand. keepForCycling: lines are kept so
    /// the source can start over after the last one. Throws EUsage when the
    /// file cannot be opened.
    MessageSource(const std::string& path, bool expand, bool keepForCycling, std::uint32_t run);

    /// Takes the next text, waiting for a line from a pipe or terminal
    /// until one arrives, the user stops the run or `until` passes. False
    /// when there is no further text (the file ended and cannot be cycled,
    /// the stop, the deadline). Throws EUsage when the file holds no line at
    /// all or cannot be read.
    bool Fetch(const Deadline& until = {});
    // (An expanded line that names an unknown placeholder throws
    // EIdException: that message fails, the run goes on.)

    /// True when Fetch would not wait: a template, a regular file, or a
    /// line (or the end) that already arrived.
    bool Ready();

    /// Appends the fetched text for message seq sent at timeUs.
    void Render(std::string& out, std::uint64_t seq, std::int64_t timeUs) const;

    /// True when every message has the same text (a --message without
    /// placeholders).
    bool Constant() const { return template_ && template_->IsLiteral(); }
    /// False when no text can hold {time} or {mark}.
    bool UsesTime() const { return template_ ? template_->UsesTime() : expand_; }

private:
    enum class Line { kRead, kNotYet, kEnd };
    Line ReadLine(bool wait, const Deadline& until);
    bool FillBuffer(bool wait, const Deadline& until);

    std::unique_ptr<MessageTemplate> template_;
    std::string path_;
    UniqueFd owned_;  // the opened file; standard input is not ours to close
    int fd_ = -1;
    bool streaming_ = false;  // a pipe, socket or terminal: lines come as written
    bool expand_ = false;
    bool keep_ = false;
    std::uint32_t run_ = 0;
    bool eof_ = false;
    bool fetchedAny_ = false;
    std::string buffer_;  // bytes read and not yet taken as lines
    std::size_t taken_ = 0;
    std::uint64_t lineNumber_ = 0;  // of the line last read, for errors
    std::string line_;
    std::optional<MessageTemplate> lineTemplate_;
    std::vector<std::string> lines_;  // kept for cycling
    std::vector<MessageTemplate> templates_;
    std::optional<std::size_t> cycled_;  // the kept line fetched last, once cycling
};

}  // namespace lumbrelle::cli
