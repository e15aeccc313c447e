// Damaged and hostile AVI files found by fuzz/fuzz_avi_reader. Each is
// parsed in a child process with its address space capped at 2 GB, so a
// reader that allocates without bound or crashes fails the test instead of
// the machine.
//   second_format_after_frames.avi  a second stream format after the first
//       frames: the clip reported the second size while its first frames
//       kept the first one.
//   rle8_frames_of_64_megabytes.avi  3 KB: 300 RLE8 frames of 4096 x 4096,
//       each two bytes long, decoded into 19 GB of images (SIGSEGV once an
//       allocation fails and the null image is written to).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "ui/avi_reader.h"

namespace lumbrelle {
namespace {

// 0: refused with AviError or read into a consistent clip; 1: inconsistent
// clip; 2: another exception; a signal number + 128 when the child died.
int ParseInChild(const QString& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit cap{2ull << 30, 2ull << 30};
        ::setrlimit(RLIMIT_AS, &cap);
        int code = 0;
        try {
            const AviClip clip = ReadAviFile(path);
            for (const QImage& frame : clip.frames)
                if (frame.width() != clip.width || frame.height() != clip.height) code = 1;
        } catch (const AviError&) {
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class AviDamagedTest : public testing::TestWithParam<const char*> {};

TEST_P(AviDamagedTest, IsRefusedOrReadConsistentlyWithinBoundedMemory) {
    EXPECT_EQ(ParseInChild(QStringLiteral(LUMBRELLE_TEST_DAMAGED_DIR "/") +
                           QString::fromLatin1(GetParam())),
              0);
}

INSTANTIATE_TEST_SUITE_P(Files, AviDamagedTest,
                         testing::Values("second_format_after_frames.avi",
                                         "rle8_frames_of_64_megabytes.avi"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace lumbrelle
