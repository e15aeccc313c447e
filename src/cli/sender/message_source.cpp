#include "cli/sender/message_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/common/cli_errors.h"
#include "cli/common/stop_signals.h"
#include "common/exceptions.h"
#include "common/wait.h"

namespace lumbrelle::cli {

namespace {

// Read size for a file: large enough that a fast run is not slowed by
// system calls, small enough to hold no more than needed.
constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

MessageSource::MessageSource(const std::string& messageTemplate, std::uint32_t run)
    : template_(std::make_unique<MessageTemplate>(messageTemplate, run)), run_(run) {}

MessageSource::MessageSource(const std::string& path, bool expand, bool keepForCycling,
                             std::uint32_t run)
    : path_(path), expand_(expand), keep_(keepForCycling), run_(run) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        owned_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!owned_)
            throw EUsage("--file", "cannot open \"" + path + "\": " + std::strerror(errno));
        fd_ = owned_.get();
    }
    struct stat info {};
    // A regular file holds all its lines already and may be read ahead; from
    // anything else a line exists only once someone wrote it.
    streaming_ = ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode);
}

bool MessageSource::FillBuffer(bool wait, const Deadline& until) {
    if (streaming_) {
        if (wait) {
            // Ctrl-C while waiting for a line ends the input, not with an error.
            if (WaitReady(fd_, POLLIN, until, StopRequestedFd()) != WaitResult::kReady)
                return false;
        } else {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) return false;
        }
    }
    if (taken_ > 0) {
        buffer_.erase(0, taken_);
        taken_ = 0;
    }
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadSize);
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.data() + had, kReadSize);
    } while (n == -1 && errno == EINTR && StopSignal() == 0);
    const int error = errno;
    buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) eof_ = true;
    if (n == -1) {
        if (StopSignal() != 0) return false;
        throw EUsage("--file", "cannot read \"" + path_ + "\": " + std::strerror(error));
    }
    return true;
}

MessageSource::Line MessageSource::ReadLine(bool wait, const Deadline& until) {
    // Real log files end lines in LF or CR LF; blank lines carry no message.
    for (;;) {
        const std::size_t end = buffer_.find('\n', taken_);
        if (end != std::string::npos || (eof_ && taken_ < buffer_.size())) {
            const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
            line_.assign(buffer_, taken_, stop - taken_);
            taken_ = end == std::string::npos ? buffer_.size() : end + 1;
            ++lineNumber_;
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            if (!line_.empty()) return Line::kRead;
            continue;
        }
        if (eof_) return Line::kEnd;
        if (!FillBuffer(wait, until)) return StopSignal() != 0 ? Line::kEnd : Line::kNotYet;
    }
}

bool MessageSource::Ready() {
    if (template_ || !streaming_ || eof_) return true;
    if (buffer_.find('\n', taken_) != std::string::npos) return true;
    // Whatever arrived meanwhile, without waiting for more.
    if (!FillBuffer(false, {})) return false;
    return eof_ || buffer_.find('\n', taken_) != std::string::npos;
}

bool MessageSource::Fetch(const Deadline& until) {
    if (template_) return true;
    if (!cycled_) {
        switch (ReadLine(true, until)) {
            case Line::kRead:
                fetchedAny_ = true;
                lineTemplate_.reset();
                if (expand_) {
                    // A regular file was checked whole before the run; a
                    // pipe's lines are met here, and such a line is a
                    // message that cannot be built: it fails alone.
                    try {
                        lineTemplate_.emplace(line_, run_);
                    } catch (const ETemplateError& e) {
                        throw EIdException("--file: " + path_ + " line " +
                                           std::to_string(lineNumber_) + ": " + e.what());
                    }
                }
                if (keep_) {
                    lines_.push_back(line_);
                    if (expand_) templates_.push_back(*lineTemplate_);
                }
                return true;
            case Line::kNotYet:
                return false;  // the run's end came first
            case Line::kEnd:
                break;
        }
        if (StopSignal() != 0) return false;
        if (!fetchedAny_) throw EUsage("--file", "\"" + path_ + "\" holds no message lines");
        if (!keep_) return false;
        cycled_ = lines_.size() - 1;
    }
    cycled_ = (*cycled_ + 1) % lines_.size();
    return true;
}

void MessageSource::Render(std::string& out, std::uint64_t seq, std::int64_t timeUs) const {
    if (template_) {
        template_->Expand(out, seq, timeUs);
    } else if (cycled_) {
        if (expand_) {
            templates_[*cycled_].Expand(out, seq, timeUs);
        } else {
            out += lines_[*cycled_];
        }
    } else if (lineTemplate_) {
        lineTemplate_->Expand(out, seq, timeUs);
    } else {
        out += line_;
    }
}

}  // namespace lumbrelle::cli
