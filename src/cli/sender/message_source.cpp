#include "cli/sender/message_source.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "cli/common/cli_errors.h"
#include "cli/common/stop_signals.h"
#include "common/exceptions.h"

namespace lumbrelle::cli {

MessageSource::MessageSource(const std::string& messageTemplate, std::uint32_t run)
    : template_(std::make_unique<MessageTemplate>(messageTemplate, run)), run_(run) {}

MessageSource::MessageSource(const std::string& path, bool expand, bool keepForCycling,
                             std::uint32_t run)
    : path_(path), expand_(expand), keep_(keepForCycling), run_(run) {
    if (path == "-") {
        file_ = stdin;
    } else {
        file_ = std::fopen(path.c_str(), "rbe");
        if (file_ == nullptr)
            throw EUsage("--file", "cannot open \"" + path + "\": " + std::strerror(errno));
        ownsFile_ = true;
    }
}

MessageSource::~MessageSource() {
    if (ownsFile_) std::fclose(file_);
}

bool MessageSource::ReadLine(std::string& line) {
    // Real log files end lines in LF or CR LF; blank lines carry no message.
    for (;;) {
        line.clear();
        int c;
        bool any = false;
        while ((c = std::getc(file_)) != EOF) {
            any = true;
            if (c == '\n') break;
            line += static_cast<char>(c);
        }
        if (!any) return false;
        ++lineNumber_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) return true;
        if (c == EOF) return false;
    }
}

bool MessageSource::Next(std::string& out, std::uint64_t seq, std::int64_t timeUs) {
    if (template_) {
        template_->Expand(out, seq, timeUs);
        return true;
    }
    if (!eof_) {
        if (ReadLine(line_)) {
            if (expand_) {
                // A regular file was checked whole before the run; a pipe's
                // lines are met here, and such a line is a message that
                // cannot be built: it fails alone.
                std::optional<MessageTemplate> parsed;
                try {
                    parsed.emplace(line_, run_);
                } catch (const ETemplateError& e) {
                    throw EIdException("--file: " + path_ + " line " + std::to_string(lineNumber_) +
                                       ": " + e.what());
                }
                MessageTemplate& lineTemplate = *parsed;
                lineTemplate.Expand(out, seq, timeUs);
                if (keep_) templates_.push_back(std::move(lineTemplate));
            } else {
                out += line_;
            }
            if (keep_) lines_.push_back(line_);
            return true;
        }
        eof_ = true;
        // Ctrl-C while waiting for a line ends the input, not with an error.
        if (StopSignal() != 0) return false;
        if (std::ferror(file_))
            throw EUsage("--file", "cannot read \"" + path_ + "\": " + std::strerror(errno));
        if (lines_.empty() && seq == 1)
            throw EUsage("--file", "\"" + path_ + "\" holds no message lines");
    }
    if (!keep_ || lines_.empty()) return false;
    if (next_ >= lines_.size()) next_ = 0;
    if (expand_) {
        templates_[next_].Expand(out, seq, timeUs);
    } else {
        out += lines_[next_];
    }
    ++next_;
    return true;
}

}  // namespace lumbrelle::cli
