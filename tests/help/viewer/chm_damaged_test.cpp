// Damaged help archives must open (or be refused) in bounded time. The input
// was found by fuzz/fuzz_chm_archive: a directory chunk that links to itself,
// on which chmlib's chm_enumerate() calls back for the same entry forever, so
// the fallback search for a default topic and contents file never returns.
// The archive is opened in a child process so that a hang fails the test
// instead of stalling the run.

#include "help/viewer/chm_archive.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace lumbrelle::help {
namespace {

// Exit status of a child that opened the archive, or -1 when it had not
// finished after the time limit (it is killed then).
int OpenInChild(const std::string& path, std::chrono::seconds limit) {
    const pid_t child = ::fork();
    if (child == 0) {
        const ChmArchive archive(path);
        (void)archive.DefaultTopic();
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

TEST(ChmDamagedTest, SelfLinkedDirectoryChunkDoesNotHangTheFallbackSearch) {
    EXPECT_EQ(OpenInChild(LUMBRELLE_TEST_DAMAGED_DIR "/directory_loop.chm", std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace lumbrelle::help
