#pragma once

// Readers that take a path get the fuzz input as an anonymous in-memory file
// (memfd), reached through /proc/self/fd: no disk traffic, nothing left behind.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/unique_fd.h"

class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("fuzz-input", 0)) {
        if (!fd_) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_.get(), data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

private:
    lumbrelle::UniqueFd fd_;
};
