#include "cli/receiver/ready_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/unique_fd.h"

namespace lumbrelle {

std::string ListenersJson(const std::vector<ListenerInfo>& listeners) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ListenerInfo& l : listeners)
        list.push_back({{"transport", l.transport}, {"address", l.address}, {"port", l.port}});
    nlohmann::ordered_json j;
    j["listeners"] = std::move(list);
    return j.dump();
}

void WriteReadyFile(const std::string& path, const std::vector<ListenerInfo>& listeners) {
    const auto fail = [&](int error, const std::string& what) {
        throw std::system_error(error, std::generic_category(), "--ready-file " + what);
    };
    const std::string text = ListenersJson(listeners) + "\n";
    // The temporary file must be on the same file system for the rename to be atomic.
    std::string temp = path + ".XXXXXX";
    const UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) fail(errno, path);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            fail(error, temp);
        }
        done += static_cast<std::size_t>(n);
    }
    // mkostemp makes it readable by its owner alone; a ready file is for anyone's script.
    ::fchmod(fd.get(), 0644);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail(error, path);
    }
}

}  // namespace lumbrelle
