// The version-note reader on arbitrary files: a version or nothing, never a
// read outside the file.

#include <cstddef>
#include <cstdint>

#include "memory_file.h"
#include "platform/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    (void)lumbrelle::platform::ReadFileVersionNote(file.Path());
    return 0;
}
