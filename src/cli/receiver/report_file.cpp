#include "cli/receiver/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumbrelle {

namespace {

std::runtime_error Failure(std::string_view what, const std::string& path, int error) {
    return std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path)) {
    // O_NONBLOCK: a FIFO nobody reads fails at once instead of holding the
    // start; it is cleared again for the writes.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!fd_) throw Failure("open", path_, errno);
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
}

void ReportFile::Write(std::string_view text) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0)
            throw Failure("write", path_, errno);
    }
    while (!text.empty()) {
        const ssize_t n = ::write(fd_.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("write", path_, n < 0 ? errno : EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // The last chance to hear of a full disk on a network file system.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS)
        throw Failure("write", path_, errno);
}

}  // namespace lumbrelle
