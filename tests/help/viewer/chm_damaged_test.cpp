// Damaged help archives must open (or be refused) in bounded time and memory.
// The inputs were found by fuzz/fuzz_chm_archive:
//   directory_loop.chm  a directory chunk that links to itself, on which
//       chmlib's chm_enumerate() calls back for the same entry forever, so
//       the fallback search for a default topic and contents file never
//       returned.
//   index_loop.chm  the same file with an index chunk that names itself as
//       its child (made by hand after the above): chmlib's object lookup
//       descends into it forever, already inside chm_open().
//   compression_window_of_zero.chm  compression settings whose window
//       size halves to zero: chmlib divides by it inside chm_open() (SIGFPE).
//   reset_table_block_length_of_zero.chm  a compression reset table whose
//       block length is zero: chmlib divides by it reading a page (SIGFPE).
//   reset_table_block_length_of_2_gigabytes.chm  a reset table stating a
//       block length of 2.4 GB, which chmlib allocated when reading a page.
//   reset_table_entry_in_free_space.chm  a reset table in a third section
//       whose directory entry runs into the chunk's free space, where chmlib
//       still reads it (SIGFPE in chm_open()).
//   compression_window_out_of_range.chm  a compression window the
//       decompressor cannot take: chmlib uses it without checking that it
//       was set up (SIGSEGV reading a page).
//   settings_in_a_third_section.chm  compression settings stored in a
//       section that is neither plain nor compressed: chmlib reads them
//       through its decompressor before setting it up (SIGFPE in chm_open()).
//   chunk_length_of_4_gigabytes.chm  300 bytes whose directory chunks claim
//       to be 4 GB long; chmlib allocated that much while opening it.
// Each archive is opened in a child process with its address space capped at
// 1 GB, so that a hang or an allocation without bound fails the test instead
// of stalling the run or the machine.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "help/viewer/chm_archive.h"

namespace lumbrelle::help {
namespace {

// Exit status of a child that opened the archive, or -1 when it had not
// finished after the time limit (it is killed then).
int OpenInChild(const std::string& path, std::chrono::seconds limit) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit cap{1ull << 30, 1ull << 30};
        ::setrlimit(RLIMIT_AS, &cap);
        const ChmArchive archive(path);
        if (archive.IsOpen()) (void)archive.Read(archive.DefaultTopic());
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

class ChmDamagedTest : public testing::TestWithParam<const char*> {};

TEST_P(ChmDamagedTest, OpensOrIsRefusedInBoundedTimeAndMemory) {
    EXPECT_EQ(OpenInChild(std::string(LUMBRELLE_TEST_DAMAGED_DIR "/") + GetParam(),
                          std::chrono::seconds(10)),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChmDamagedTest,
    testing::Values("directory_loop.chm", "index_loop.chm", "chunk_length_of_4_gigabytes.chm",
                    "compression_window_of_zero.chm", "reset_table_block_length_of_zero.chm",
                    "settings_in_a_third_section.chm",
                    "reset_table_block_length_of_2_gigabytes.chm",
                    "compression_window_out_of_range.chm", "reset_table_entry_in_free_space.chm"),
    [](const auto& info) {
        std::string name = info.param;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace lumbrelle::help
