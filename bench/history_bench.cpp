// The history model at a million rows: insert cost (and that it stays flat),
// memory per row beyond the message texts, and the column sort against a
// plain std::sort of the same strings with strcmp, measured in the same run.
//
//   history_bench [rows]     (default 1000000)

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "ui/history_model.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional milliseconds as a double, so slices shorter than
// a millisecond keep their fraction.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::size_t HeapInUse() {
    // Heap in use as glibc reports it: bytes in allocated ordinary chunks plus bytes in mmap-ed
    // blocks. Large allocations are counted in hblkhd, so both are summed. Each mallinfo2 call
    // reports the current state.
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

struct Texts {
    // One vector per model column, indexed 0 to 4 in the order InsertAtTop takes them and kNames
    // in main names them: DateTime, IP, Facility, Severity, Message.
    std::vector<std::string> columns[5];
};

// Rows as an auto-sender at 1 ms makes them: a thousand per second caption,
// a few targets, every facility and severity, and (the hard case for memory
// and sort) a distinct message text on every row, in no particular order.
Texts MakeTexts(std::size_t rows) {
    static const char* const kFacilities[] = {"Kernel",
                                              "User Level",
                                              "Mail System",
                                              "System Daemons",
                                              "Security/Authorization Messages 1",
                                              "Syslogd",
                                              "Line Printer Subsystem",
                                              "Network News Subsystem",
                                              "UUCP",
                                              "Clock Daemon One",
                                              "Security/Authorization Messages 2",
                                              "FTP Daemon",
                                              "NTP Subsystem",
                                              "Log Audit",
                                              "Log Alert",
                                              "Clock Daemon Two",
                                              "Local Use Zero",
                                              "Local Use One",
                                              "Local Use Two",
                                              "Local Use Three",
                                              "Local Use Four",
                                              "Local Use Five",
                                              "Local Use Six",
                                              "Local Use Seven"};
    static const char* const kSeverities[] = {"Emergency", "Alert",  "Critical",      "Error",
                                              "Warning",   "Notice", "Informational", "Debug"};
    static const char* const kTargets[] = {"127.0.0.1", "192.168.1.20", "loghost", "10.0.0.7"};
    // Fixed seed, so every run builds the same rows and figures compare between runs.
    std::mt19937 random(42);
    Texts t;
    // Each column reserves all rows up front, so building the texts does not reallocate and copy
    // the strings as they grow.
    for (auto& column : t.columns) column.reserve(rows);
    char buffer[128];
    for (std::size_t i = 0; i < rows; ++i) {
        // A thousand rows share each second. For example, i = 3,600,000 gives second 3600: day 1 +
        // 0 % 28 = 1, hour 1 + 1 % 12 = 2, minute 0 and second 0, so the text is "12/1/26 2:00:00
        // PM".
        const std::size_t second = i / 1000;
        std::snprintf(buffer, sizeof buffer, "12/%u/26 %u:%02u:%02u PM",
                      static_cast<unsigned>(1 + second / 86400 % 28),
                      static_cast<unsigned>(1 + second / 3600 % 12),
                      static_cast<unsigned>(second / 60 % 60), static_cast<unsigned>(second % 60));
        t.columns[0].emplace_back(buffer);
        // Each modulus equals the length of its table (4 targets, 24 facilities, 8 severities), so
        // every index is in range.
        t.columns[1].emplace_back(kTargets[random() % 4]);
        t.columns[2].emplace_back(kFacilities[random() % 24]);
        t.columns[3].emplace_back(kSeverities[random() % 8]);
        // A 32-bit draw printed with %010u gives ten zero-padded digits. Together with a service
        // number from 0 to 899, this gives the message column its distinct texts.
        std::snprintf(buffer, sizeof buffer, "service[%u]: request %010u finished",
                      static_cast<unsigned>(random() % 900), static_cast<unsigned>(random()));
        t.columns[4].emplace_back(buffer);
    }
    return t;
}

// Prints one result line: the label padded to 58 characters, the value with three decimals, its
// unit, and the goal text.
void Row(const char* what, double value, const char* unit, const char* goal) {
    std::printf("  %-58s %12.3f %-6s goal: %s\n", what, value, unit, goal);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Takes the locale from the environment, so the model's strcoll-ordered sort follows
    // LC_COLLATE. The next line prints which locale is in effect.
    std::setlocale(LC_ALL, "");
    const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    std::printf("History model, %zu rows (LC_COLLATE=%s)\n", rows,
                std::setlocale(LC_COLLATE, nullptr));

    const Texts texts = MakeTexts(rows);
    // The total size of the message texts. It is subtracted from the heap growth so the per-row
    // figure shows only what the model adds.
    std::size_t messageBytes = 0;
    for (const auto& m : texts.columns[4]) messageBytes += m.size();

    // ---- Insert at the top, one by one.
    lumbrelle::HistoryModel model;
    // The snapshot is taken after the texts are built, so only the model's own allocations count
    // toward the growth.
    const std::size_t heapBefore = HeapInUse();
    std::vector<double> sliceMs;
    // The inserts are split into ten slices. The max with 1 keeps the modulo below from dividing
    // by zero when there are fewer than ten rows.
    const std::size_t slice = std::max<std::size_t>(rows / 10, 1);
    double worstUs = 0;
    auto sliceStart = Clock::now();
    const auto insertStart = sliceStart;
    for (std::size_t i = 0; i < rows; ++i) {
        const auto t0 = Clock::now();
        model.InsertAtTop(texts.columns[0][i], texts.columns[1][i], texts.columns[2][i],
                          texts.columns[3][i], texts.columns[4][i]);
        // The slowest single insert in microseconds. The figure includes the cost of the two clock
        // reads around it.
        worstUs =
            std::max(worstUs, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // At the end of each tenth, the slice time is recorded. Comparing the last tenth with the
        // first shows whether insert cost grows as the model fills.
        if ((i + 1) % slice == 0) {
            sliceMs.push_back(Ms(Clock::now() - sliceStart));
            sliceStart = Clock::now();
        }
    }
    const double insertMs = Ms(Clock::now() - insertStart);
    const std::size_t heapAfter = HeapInUse();
    // For example, if the heap grows by 150,000,000 bytes over 1,000,000 rows whose messages total
    // 40,000,000 bytes, the figure is (150e6 - 40e6) / 1e6 = 110 bytes per row.
    const double perRow =
        (static_cast<double>(heapAfter - heapBefore) - static_cast<double>(messageBytes)) /
        static_cast<double>(rows);

    std::printf("\nInsert at the top\n");
    Row("mean time per insert", insertMs * 1000.0 / static_cast<double>(rows), "us", "O(1) each");
    // A ratio needs at least two recorded slices.
    if (sliceMs.size() >= 2)
        Row("last tenth / first tenth of the inserts (flat = O(1))",
            sliceMs.back() / sliceMs.front(), "x", "about 1");
    Row("slowest single insert", worstUs, "us", "(block allocations)");
    std::printf("\nMemory\n");
    Row("heap per row beyond the message text's own bytes", perRow, "bytes", "<= 200");
    Row("message text bytes per row (for reference)",
        static_cast<double>(messageBytes) / static_cast<double>(rows), "bytes", "-");

    // ---- Sort by each column against std::sort of the same strings with strcmp.
    std::printf(
        "\nSort by column (the model sorts with strcoll order; baseline: std::sort + strcmp)\n");
    static const char* const kNames[] = {"DateTime", "IP", "Facility", "Severity", "Message"};
    for (int column = 0; column < 5; ++column) {
        // The baseline sorts pointers into the same strings, so no text is copied. It is shuffled
        // with a fixed seed so it does not start from the build order.
        std::vector<const char*> plain;
        plain.reserve(rows);
        for (const auto& s : texts.columns[column]) plain.push_back(s.c_str());
        std::shuffle(plain.begin(), plain.end(), std::mt19937(7));
        auto t0 = Clock::now();
        std::sort(plain.begin(), plain.end(),
                  [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
        const double baselineMs = Ms(Clock::now() - t0);

        t0 = Clock::now();
        // The model sorts its current order. Column 0 starts from insert order, and each later
        // column starts from the previous column's descending result.
        model.SortByColumn(column);  // ascending: the first click
        const double sortMs = Ms(Clock::now() - t0);
        t0 = Clock::now();
        model.SortByColumn(column);  // descending: the second click
        const double sortDescMs = Ms(Clock::now() - t0);
        char what[128];
        std::snprintf(what, sizeof what,
                      "%-8s model %8.1f ms (desc %8.1f ms), strcmp sort %8.1f ms, ratio",
                      kNames[column], sortMs, sortDescMs, baselineMs);
        // The ratio uses the slower of the two directions against the strcmp baseline.
        Row(what, std::max(sortMs, sortDescMs) / baselineMs, "x", "<= 2");
    }

    // ---- The same rows with one repeated message (an auto-sender's stream).
    {
        // A second model in which every row has the same literal message. The first model still
        // holds its rows, but only the growth since `before` is counted.
        lumbrelle::HistoryModel repeated;
        const std::size_t before = HeapInUse();
        for (std::size_t i = 0; i < rows; ++i)
            repeated.InsertAtTop(texts.columns[0][i], texts.columns[1][i], texts.columns[2][i],
                                 texts.columns[3][i], "service[42]: request finished");
        std::printf("\nRepeated message\n");
        Row("heap per row, every row the same message",
            static_cast<double>(HeapInUse() - before) / static_cast<double>(rows), "bytes",
            "<= 200 + text");
    }
    return 0;
}
