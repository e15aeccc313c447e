/*
 * Tests LineSources, which reads files or standard input and hands each line to a LineSink with
 * flags for being cut at the line limit and for arriving while followed. Pump does one bounded
 * step and returns false when it had nothing to do, so callers loop on it or wait on WaitFds.
 * Finished tells that reading has ended, and Finish delivers a last line still lacking its LF.
 * Collect keeps each line with its flags so whole sequences compare at once.
 */
#include "cli/receiver/line_source.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;

struct Line {
    std::string text;
    bool truncated = false;
    bool timed = false;
    bool operator==(const Line&) const = default;
};
void PrintTo(const Line& l, std::ostream* os) {
    *os << '"' << l.text << '"' << (l.truncated ? " truncated" : "") << (l.timed ? " timed" : "");
}

struct Collect : LineSink {
    void OnLine(std::string_view line, bool truncated, bool timed, std::string_view) override {
        lines.push_back({std::string(line), truncated, timed});
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Line& l : lines) texts.push_back(l.text);
        return texts;
    }
    std::vector<Line> lines;
};

// mkdtemp fills in the X's of the array it is given, so the name must be a writable array; the
// folder and all in it are removed on destruction.
class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/lumbrelle-lines-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The stream is a temporary, so it closes and flushes at the end of the statement, before the
// reader looks at the file.
void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// Pumps until the wanted number of lines came or a second passed: followed
// files change under the reader, so one pump may come before the change is seen.
void PumpFor(LineSources& sources, Collect& sink, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (sink.lines.size() < lines && std::chrono::steady_clock::now() < deadline) {
        if (!sources.Pump(sink)) std::this_thread::sleep_for(5ms);
    }
}

struct SplitCase {
    const char* name;
    std::string content;
    std::vector<Line> lines;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class LineSplitTable : public testing::TestWithParam<SplitCase> {};

// The line limit is 8 here: the network's rule scaled down.
TEST_P(LineSplitTable, ReadsEachLineAsOneMessage) {
    const SplitCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.File("store.log");
    Append(path, c.content);
    LineSources sources({path}, false, 8);
    Collect sink;
    while (sources.Pump(sink)) {
    }
    EXPECT_TRUE(sources.Finished());
    EXPECT_EQ(sink.lines, c.lines);
    // BytesRead counts every byte of the file, including the skipped rest of a cut line and the
    // blank lines.
    EXPECT_EQ(sources.BytesRead(), c.content.size());
}

// Worked with limit 8: "123456789abc" yields "12345678" marked truncated and "9abc" is dropped up
// to its LF; blank lines and a bare CR line yield no message; 70000 x's still give one cut line
// and then "ok".
INSTANTIATE_TEST_SUITE_P(
    Contents, LineSplitTable,
    testing::Values(
        SplitCase{"lf_and_crlf", "a\nb\r\nc\n", {{"a"}, {"b"}, {"c"}}},
        SplitCase{"blank_lines_carry_nothing", "\n\na\n\r\n\nb\n", {{"a"}, {"b"}}},
        SplitCase{"last_line_without_lf", "a\nlast", {{"a"}, {"last"}}},
        SplitCase{"exactly_the_limit_is_whole", "12345678\nx\n", {{"12345678"}, {"x"}}},
        SplitCase{
            "longer_is_cut_and_its_rest_skipped", "123456789abc\nx\n", {{"12345678", true}, {"x"}}},
        SplitCase{"bytes_that_are_not_utf8_pass_as_they_are", "\xff\xfe lbr\n", {{"\xff\xfe lbr"}}},
        SplitCase{"a_line_across_reads",
                  std::string(70000, 'x') + "\nok\n",
                  {{std::string(8, 'x'), true}, {"ok"}}}),
    [](const auto& info) { return info.param.name; });

TEST(LineSources, AFileThatCannotBeOpenedIsAnErrorNamingIt) {
    try {
        LineSources sources({"/nonexistent/store.log"}, false, 1024);
        FAIL() << "opened";
    } catch (const std::system_error& e) {
        // The message names the option, the path and the system's text for the error.
        EXPECT_STREQ(e.what(), "--read /nonexistent/store.log: No such file or directory");
    }
    EXPECT_THROW(LineSources({"/tmp"}, false, 1024), std::system_error);
}

TEST(LineSources, ALargeFileIsReadInBoundedSteps) {
    TempFolder folder;
    const std::string path = folder.File("big.log");
    std::string content;
    for (int i = 0; i < 100000; ++i) content += "line " + std::to_string(i) + " of the store\n";
    Append(path, content);
    LineSources sources({path}, false, 1024);
    Collect sink;
    int pumps = 0;
    while (sources.Pump(sink)) ++pumps;
    EXPECT_GT(pumps, 1);  // the loop gets back control between steps
    ASSERT_EQ(sink.lines.size(), 100000u);
    EXPECT_EQ(sink.lines.back().text, "line 99999 of the store");
}

// Lines present when following starts arrive untimed; the unfinished "half" is held until "
// done\n" completes it, and since its end arrived while watched the joined line is timed.
TEST(LineSources, FollowTimesOnlyWhatIsAppendedWhileWatched) {
    TempFolder folder;
    const std::string path = folder.File("store.log");
    Append(path, "old 1\nold 2\nhalf");
    LineSources sources({path}, true, 1024);
    Collect sink;
    PumpFor(sources, sink, 2);
    Append(path, " done\nnew\n");
    PumpFor(sources, sink, 4);
    EXPECT_EQ(sink.lines,
              (std::vector<Line>{
                  {"old 1"}, {"old 2"}, {"half done", false, true}, {"new", false, true}}));
    EXPECT_FALSE(sources.Finished());
}

// What tail -F users rely on: a file made later, renamed away and replaced
// (with the writer still finishing the old one), and truncated in place.
TEST(LineSources, FollowWaitsForTheFileAndFollowsRotationAndTruncation) {
    TempFolder folder;
    const std::string path = folder.File("store.log");
    LineSources sources({path}, true, 1024);
    ASSERT_FALSE(sources.WaitFds().empty());  // inotify, so the loop wakes at once
    Collect sink;
    // The file does not exist yet; with follow on this is no error, and Pump simply has nothing to
    // do.
    EXPECT_FALSE(sources.Pump(sink));
    Append(path, "1\n2\n");
    PumpFor(sources, sink, 2);
    std::filesystem::rename(path, path + ".1");
    // "3" is still read from the renamed file before the new file's "4444", so no line is lost
    // across the rotation.
    Append(path + ".1", "3\n");  // the writer has not reopened yet
    Append(path, "4444\n");
    PumpFor(sources, sink, 4);
    // After truncation to zero the reader starts again from the beginning, so the "5" written
    // there is read.
    std::filesystem::resize_file(path, 0);
    Append(path, "5\n");
    PumpFor(sources, sink, 5);
    Append(path, "6");
    while (sources.Pump(sink)) {
    }
    EXPECT_EQ(sink.lines.size(), 5u);  // a line may still be being written
    sources.Finish(sink);              // but at the end it is a line
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"1", "2", "3", "4444", "5", "6"}));
    for (const Line& l : sink.lines) EXPECT_TRUE(l.timed) << l.text;
}

TEST(LineSources, StandardInputFromAPipeIsWaitedOnAndEnds) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Standard input is restored right after the constructor, yet the test expects the pipe to be
    // read, so the source keeps its own hold on the pipe from construction.
    const int savedStdin = ::dup(STDIN_FILENO);
    ::dup2(pipeFds[0], STDIN_FILENO);
    ::close(pipeFds[0]);
    {
        LineSources sources({"-"}, false, 1024);
        ::dup2(savedStdin, STDIN_FILENO);
        ::close(savedStdin);
        EXPECT_EQ(sources.WaitFds().size(), 1u);  // a pipe is waited on, not polled
        Collect sink;
        EXPECT_FALSE(sources.Pump(sink));  // nothing yet, and no blocking read
        // Only "a" is complete; "b" comes once the write end is closed and the end of input turns
        // it into a last line.
        ASSERT_EQ(::write(pipeFds[1], "a\nb", 3), 3);
        sources.Pump(sink);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"a"});
        ::close(pipeFds[1]);
        sources.Pump(sink);
        EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(sources.Finished());
        EXPECT_TRUE(sources.WaitFds().empty());
    }
}

}  // namespace
}  // namespace lumbrelle
