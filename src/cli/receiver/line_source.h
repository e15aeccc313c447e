#pragma once

// Lines of files as messages: what a receiver under test stored (a daemon's
// log file, a journal piped in, an index's hits), read back so that its marks
// can be accounted like those that arrive over the network. Followed files
// behave as `tail -F` does: they may not exist yet, may be renamed away and
// replaced, or truncated.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace lumbrelle {

/// Receives the lines a LineSources finds. The text points into a buffer and
/// is valid only during the call.
class LineSink {
public:
    virtual ~LineSink() = default;
    /// One line without its LF (and CR). `truncated`: the line was longer
    /// than the limit and these are its first bytes. `timed`: the line was
    /// appended while it was watched, so the time it was read says when it
    /// reached the store; lines that were already there say nothing of it.
    /// `input`: the path it came from, as given ("-" for standard input).
    virtual void OnLine(std::string_view line, bool truncated, bool timed,
                        std::string_view input) = 0;
};

/// Every --read input of one run.
class LineSources {
public:
    /// "-" is standard input. Without follow, an input that cannot be opened
    /// throws std::system_error naming it ("--read x.log: No such file or
    /// directory"); with follow, a missing file is waited for. maxLine: the
    /// longest line taken whole, as on the network.
    LineSources(const std::vector<std::string>& paths, bool follow, std::size_t maxLine);
    ~LineSources();
    LineSources(const LineSources&) = delete;
    LineSources& operator=(const LineSources&) = delete;

    /// Descriptors whose readiness means there may be more to read: the
    /// inotify descriptor when following, standard input when it is a pipe
    /// or a terminal.
    std::vector<int> WaitFds() const;
    /// How long the loop may wait before calling Pump again even without
    /// readiness: a short poll behind inotify, which misses changes on some
    /// file systems and to a folder created later. -1: no need.
    int PollMs() const;

    /// Reads what is there now, a bounded amount per input so that a large
    /// file cannot hold the loop up. True when an input has more to read
    /// at once (call again without waiting).
    bool Pump(LineSink& sink);
    /// The run ends: a last line without its LF is a line all the same.
    void Finish(LineSink& sink);
    /// True when nothing more can come: every input ended and none is followed.
    bool Finished() const;
    /// Unreadable moments met while following (a rotated file that vanished,
    /// a read error), one line each; taken by the caller.
    std::vector<std::string> TakeProblems();

    /// Bytes read so far from all inputs.
    std::uint64_t BytesRead() const { return bytesRead_; }

    struct Input;

private:
    void WatchFolder(const std::string& path);
    void DrainInotify();

    bool follow_;
    std::size_t maxLine_;
    std::vector<std::unique_ptr<Input>> inputs_;
    UniqueFd inotify_;
    std::vector<std::string> problems_;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace lumbrelle
