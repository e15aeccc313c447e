#include "cli/receiver/line_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

namespace lumbrelle {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Per input and call, so that one large file cannot keep signals, other
// inputs and the network waiting.
constexpr std::size_t kBytesPerPump = 1024 * 1024;
constexpr int kPollMs = 200;
// A file renamed away is still read for a while: a daemon keeps writing to
// the descriptor it holds until it is told to reopen.
constexpr auto kRetiredQuiet = std::chrono::seconds(5);

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// One open file (or standard input) and the line it has not finished.
struct Reader {
    UniqueFd fd;
    bool stream = false;  // pipe, terminal or socket: read only when ready
    dev_t dev = 0;
    ino_t ino = 0;
    off_t offset = 0;
    off_t backlog = 0;  // bytes that were there before it was watched
    std::string pending;
    bool skipping = false;  // inside the rest of an over-long line
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();

    std::string_view input;  // its path, for the sink

    void Split(const char* data, std::size_t size, bool timed, std::size_t maxLine,
               LineSink& sink) {
        std::string_view rest(data, size);
        while (!rest.empty()) {
            const auto newline = rest.find('\n');
            const std::string_view piece = rest.substr(0, newline);
            if (skipping) {
                if (newline == std::string_view::npos) return;
                skipping = false;
            } else if (pending.empty() && newline != std::string_view::npos &&
                       piece.size() <= maxLine) {
                Deliver(piece, false, timed, sink);  // the common case: no copy
            } else {
                pending.append(piece);
                if (pending.size() > maxLine) {
                    Deliver(std::string_view(pending).substr(0, maxLine), true, timed, sink);
                    pending.clear();
                    skipping = newline == std::string_view::npos;
                } else if (newline != std::string_view::npos) {
                    Deliver(pending, false, timed, sink);
                    pending.clear();
                }
            }
            if (newline == std::string_view::npos) return;
            rest.remove_prefix(newline + 1);
        }
    }

    // Whether what is read now was appended while it was watched.
    bool Timed() const { return offset > backlog; }

    // The input ended with a line that has no LF: it is a line all the same.
    void Flush(bool timed, LineSink& sink) {
        if (!pending.empty()) Deliver(pending, false, timed, sink);
        pending.clear();
        skipping = false;
    }

    void Deliver(std::string_view line, bool truncated, bool timed, LineSink& sink) const {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A blank line carries no message.
        if (!line.empty()) sink.OnLine(line, truncated, timed, input);
    }

    enum class Got { kData, kNothingNow, kEnd, kError };

    // Reads up to budget bytes; sets error on a failed read.
    Got Read(std::size_t& budget, std::size_t maxLine, LineSink& sink, std::uint64_t& total,
             int& error) {
        char buffer[kChunk];
        bool any = false;
        while (budget > 0) {
            if (stream) {
                pollfd p{fd.get(), POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) return any ? Got::kData : Got::kNothingNow;
            }
            std::size_t want = std::min(sizeof buffer, budget);
            const bool timed = offset >= backlog;
            if (!timed)
                want = std::min<std::size_t>(want, static_cast<std::size_t>(backlog - offset));
            const ssize_t n = ::read(fd.get(), buffer, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return any ? Got::kData : Got::kNothingNow;
                error = errno;
                return Got::kError;
            }
            if (n == 0) return any ? Got::kData : Got::kEnd;
            any = true;
            offset += n;
            total += static_cast<std::uint64_t>(n);
            budget -= static_cast<std::size_t>(n);
            lastData = std::chrono::steady_clock::now();
            Split(buffer, static_cast<std::size_t>(n), timed, maxLine, sink);
            // A pipe hands out what is there; ask it again only when ready.
            if (stream && static_cast<std::size_t>(n) < want) return Got::kData;
        }
        return Got::kData;
    }
};

}  // namespace

struct LineSources::Input {
    std::string path;
    bool standardInput = false;
    bool ended = false;    // nothing more will come
    bool watched = false;  // its folder is under inotify
    std::unique_ptr<Reader> current;
    // Files renamed away that may still grow; read until they are quiet.
    std::vector<std::unique_ptr<Reader>> retired;
    bool missingReported = false;
};

namespace {

// Opens path as a reader; nullptr and errno set when it cannot.
// path must outlive the reader: it is the owning Input's.
std::unique_ptr<Reader> OpenReader(const std::string& path, bool standardInput) {
    auto reader = std::make_unique<Reader>();
    reader->input = path;
    // Non-blocking, so that opening a FIFO without a writer does not hang.
    reader->fd = standardInput ? UniqueFd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0))
                               : UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!reader->fd) return nullptr;
    struct stat info {};
    if (::fstat(reader->fd.get(), &info) != 0) return nullptr;
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    reader->stream = !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
    reader->dev = info.st_dev;
    reader->ino = info.st_ino;
    if (standardInput && !reader->stream) {
        // Redirected from a file: start where the shell left it.
        const off_t at = ::lseek(reader->fd.get(), 0, SEEK_CUR);
        reader->offset = at > 0 ? at : 0;
    }
    return reader;
}

}  // namespace

LineSources::LineSources(const std::vector<std::string>& paths, bool follow, std::size_t maxLine)
    : follow_(follow), maxLine_(maxLine) {
    if (follow_) {
        inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        // Without inotify the poll alone keeps following.
    }
    for (const std::string& path : paths) {
        auto input = std::make_unique<Input>();
        input->path = path;
        input->standardInput = path == "-";
        input->current = OpenReader(input->path, input->standardInput);
        if (!input->current) {
            const int error = errno;
            if (!follow_ || input->standardInput || error != ENOENT)
                throw std::system_error(error, std::generic_category(), "--read " + path);
        } else if (follow_ && !input->current->stream) {
            // What is there already arrived at some unknown time.
            struct stat info {};
            if (::fstat(input->current->fd.get(), &info) == 0)
                input->current->backlog = std::max(info.st_size, input->current->offset);
        } else if (!follow_) {
            input->current->backlog = std::numeric_limits<off_t>::max();
        }
        if (follow_ && !input->standardInput) {
            WatchFolder(path);
            input->watched = inotify_ && ::access(Folder(path).c_str(), F_OK) == 0;
        }
        inputs_.push_back(std::move(input));
    }
}

LineSources::~LineSources() = default;

void LineSources::WatchFolder(const std::string& path) {
    if (!inotify_) return;
    // The folder, not the file: a file that is renamed, replaced or not yet
    // made is seen there; a watch on the file would follow it away.
    ::inotify_add_watch(inotify_.get(), Folder(path).c_str(),
                        IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                            IN_CLOSE_WRITE | IN_ATTRIB);
}

std::vector<int> LineSources::WaitFds() const {
    std::vector<int> fds;
    if (inotify_) fds.push_back(inotify_.get());
    for (const auto& input : inputs_)
        if (!input->ended && input->current && input->current->stream)
            fds.push_back(input->current->fd.get());
    return fds;
}

int LineSources::PollMs() const {
    return follow_ ? kPollMs : -1;
}

void LineSources::DrainInotify() {
    if (!inotify_) return;
    alignas(inotify_event) char events[4096];
    while (::read(inotify_.get(), events, sizeof events) > 0) {
    }
}

bool LineSources::Pump(LineSink& sink) {
    DrainInotify();
    bool more = false;
    for (auto& input : inputs_) {
        if (input->ended) continue;
        std::size_t budget = kBytesPerPump;
        // Older files first: their lines were written before the new file's.
        for (auto it = input->retired.begin(); it != input->retired.end();) {
            Reader& old = **it;
            int error = 0;
            const auto got = old.Read(budget, maxLine_, sink, bytesRead_, error);
            if (got == Reader::Got::kData && budget == 0) {
                more = true;
                break;
            }
            if (got == Reader::Got::kError ||
                std::chrono::steady_clock::now() - old.lastData > kRetiredQuiet) {
                old.Flush(old.Timed(), sink);
                it = input->retired.erase(it);
            } else {
                ++it;
            }
        }
        if (budget == 0) continue;
        if (!input->current) {
            if (!input->watched && follow_) {
                WatchFolder(input->path);
                input->watched = inotify_ && ::access(Folder(input->path).c_str(), F_OK) == 0;
            }
            // Made after we started: all of it is new.
            input->current = OpenReader(input->path, false);
            if (!input->current) {
                if (errno != ENOENT && !input->missingReported) {
                    problems_.push_back("--read " + input->path + ": " + ErrnoText(errno));
                    input->missingReported = true;
                }
                continue;
            }
            input->missingReported = false;
        }
        Reader& reader = *input->current;
        int error = 0;
        const auto got = reader.Read(budget, maxLine_, sink, bytesRead_, error);
        if (got == Reader::Got::kData) {
            if (budget == 0 || !reader.stream) more = true;
            continue;
        }
        if (got == Reader::Got::kError) {
            problems_.push_back("--read " + input->path + ": " + ErrnoText(error));
            reader.Flush(reader.Timed(), sink);
            input->current.reset();
            input->ended = !follow_ || input->standardInput;
            continue;
        }
        if (got == Reader::Got::kNothingNow) continue;
        // At the end of what is there now.
        if (!follow_ || reader.stream) {
            reader.Flush(reader.Timed(), sink);
            input->current.reset();
            input->ended = true;
            continue;
        }
        if (input->standardInput) continue;  // a redirected file: it can only grow
        struct stat now {};
        if (::stat(input->path.c_str(), &now) != 0 || now.st_ino != reader.ino ||
            now.st_dev != reader.dev) {
            // Renamed away (and perhaps replaced): keep reading the old one
            // while its writer may still hold it, and take up the new one.
            input->retired.push_back(std::move(input->current));
            more = true;
        } else if (now.st_size < reader.offset) {
            // Truncated in place: what follows is written from its start.
            reader.Flush(reader.Timed(), sink);
            ::lseek(reader.fd.get(), 0, SEEK_SET);
            reader.offset = 0;
            reader.backlog = 0;
            more = true;
        }
    }
    return more;
}

void LineSources::Finish(LineSink& sink) {
    for (auto& input : inputs_) {
        for (auto& old : input->retired) old->Flush(old->Timed(), sink);
        if (input->current) input->current->Flush(input->current->Timed(), sink);
    }
}

bool LineSources::Finished() const {
    return std::all_of(inputs_.begin(), inputs_.end(),
                       [](const std::unique_ptr<Input>& input) { return input->ended; });
}

std::vector<std::string> LineSources::TakeProblems() {
    std::vector<std::string> taken;
    taken.swap(problems_);
    return taken;
}

}  // namespace lumbrelle
