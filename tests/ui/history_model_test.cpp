/*
 * Tests the history table model and its text pool. Rows are inserted at the top, and background
 * banding is decided by a row's position. New rows can be held back and then shown with a single
 * insert. Each column keeps its own sort direction, and sorting is stable and follows strcoll. The
 * pool stores each text once and returns a numeric id for it. The fixture attaches
 * QAbstractItemModelTester in fatal mode, so any signal or index that breaks Qt's model rules
 * stops the test at the point where it happens.
 */
#include "ui/history_model.h"

#include <clocale>
#include <cstring>
#include <string>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QItemSelectionModel>
#include <QPalette>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// One row's five texts in column order (DateTime, IP, Facility, Severity, Message), so a test can
// write a whole row as a braced list.
struct Texts {
    const char* dateTime;
    const char* ip;
    const char* facility;
    const char* severity;
    const char* message;
};

// Forwards to InsertAtTop, so each call places its row at row 0 and pushes the earlier rows down
// by one.
void Insert(HistoryModel& model, const Texts& t) {
    model.InsertAtTop(std::string_view(t.dateTime), t.ip, t.facility, t.severity, t.message);
}

// Reads the brush from BackgroundRole and returns its colour. The column defaults to 0 because
// most checks only need one cell of the row.
QColor Background(const HistoryModel& model, int row, int column = 0) {
    return model.data(model.index(row, column), Qt::BackgroundRole).value<QBrush>().color();
}

// Joins one column's Text for every row that rowCount reports, top to bottom, with commas, for
// example "third,second,first". Held rows are not counted, as the hold test shows with "two,one".
std::string Column(const HistoryModel& model, int column) {
    std::string joined;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (row > 0) joined += ',';
        joined += model.Text(row, column);
    }
    return joined;
}

class HistoryModelTest : public testing::Test {
protected:
    // Declared before the tester, so the model is built first and destroyed last, and the tester
    // never sees a dead model.
    HistoryModel model;
    // Checks every signal and index the model emits against Qt's model rules.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Banding is counted from the top: odd rows get the alternate colour (183, 183, 255) and even rows
// get the palette's Base colour, in every column.
TEST_F(HistoryModelTest, NewRowsGoToTheTopWithBandingByPosition) {
    Insert(model, {"1", "10.0.0.1", "Kernel", "Emergency", "first"});
    Insert(model, {"2", "10.0.0.2", "Kernel", "Alert", "second"});
    Insert(model, {"3", "10.0.0.3", "Kernel", "Debug", "third"});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(Column(model, HistoryModel::ColumnMessage), "third,second,first");
    const QColor window = QApplication::palette().color(QPalette::Base);
    for (int column = 0; column < HistoryModel::ColumnCount; ++column) {
        EXPECT_EQ(Background(model, 0, column), window);
        EXPECT_EQ(Background(model, 1, column), QColor(183, 183, 255));
        EXPECT_EQ(Background(model, 2, column), window);
    }
    // A fourth row shifts every other row's parity.
    Insert(model, {"4", "10.0.0.4", "Kernel", "Debug", "fourth"});
    // After the fourth insert, "third" moves from row 0 to row 1 and takes on the alternate
    // colour.
    EXPECT_EQ(Background(model, 1), QColor(183, 183, 255));
    EXPECT_EQ(model.Text(1, HistoryModel::ColumnMessage), "third");
    EXPECT_EQ(Background(model, 2), window);
}

TEST_F(HistoryModelTest, HeldRowsReachTheListAsOneInsert) {
    Insert(model, {"1", "a", "Kernel", "Alert", "one"});
    Insert(model, {"2", "a", "Kernel", "Alert", "two"});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy recoloured(&model, &QAbstractItemModel::dataChanged);
    // From here on, inserted rows wait in a separate store. rowCount still says 2 while HeldRows
    // says 3, and no rowsInserted is emitted.
    model.HoldNewRows();
    for (const char* text : {"three", "four", "five"})
        Insert(model, {"3", "a", "Kernel", "Alert", text});
    // Until shown, every row number counts only what the list has.
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.HeldRows(), 3);
    EXPECT_EQ(Column(model, HistoryModel::ColumnMessage), "two,one");
    // The third argument 3 picks the Message column. Row 2 exists only among the held rows, so the
    // comparison treats it as missing and returns equal.
    EXPECT_EQ(model.CompareHistoryRows(0, 2, 3), 0);  // no third row yet

    // All three held rows arrive in one rowsInserted signal. Its arguments are parent, first and
    // last, which here are 0 and 2.
    model.ShowHeldRows();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(Column(model, HistoryModel::ColumnMessage), "five,four,three,two,one");
    // Three new rows flip the parity of the two below them.
    ASSERT_EQ(recoloured.count(), 1);
    // The old rows 0 and 1 become rows 3 and 4. An odd count of new rows swaps their banding, so a
    // single dataChanged signal starts at row 3.
    EXPECT_EQ(recoloured[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(Background(model, 3), QColor(183, 183, 255));
    EXPECT_EQ(Background(model, 4), QApplication::palette().color(QPalette::Base));
    // The hold has ended: the next row is announced at once.
    Insert(model, {"4", "a", "Kernel", "Alert", "six"});
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(model.rowCount(), 6);
}

// A sort made during a hold first merges the held rows into the list, so "a,b,c" includes both
// held rows and HeldRows drops to 0. The hold itself stays on after the sort.
TEST_F(HistoryModelTest, SortAndClearTakeTheHeldRowsAlong) {
    Insert(model, {"1", "10.0.0.2", "Kernel", "Alert", "b"});
    model.HoldNewRows();
    Insert(model, {"2", "10.0.0.1", "Kernel", "Alert", "a"});
    Insert(model, {"3", "10.0.0.3", "Kernel", "Alert", "c"});
    model.SortByColumn(HistoryModel::ColumnMessage);
    EXPECT_EQ(Column(model, HistoryModel::ColumnMessage), "a,b,c");
    EXPECT_EQ(model.HeldRows(), 0);
    // Still holding: a row arriving after the sort waits for the frame's end.
    Insert(model, {"4", "10.0.0.4", "Kernel", "Alert", "d"});
    EXPECT_EQ(model.rowCount(), 3);
    // Clear drops both the visible rows and the held ones. A later ShowHeldRows therefore has
    // nothing to add.
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.HeldRows(), 0);
    model.ShowHeldRows();
    EXPECT_EQ(model.rowCount(), 0);
}

// SetAlternateRowColor replaces the fixed alternate colour that odd rows use.
TEST_F(HistoryModelTest, BandingUsesTheColourTheWindowGives) {
    Insert(model, {"1", "a", "Kernel", "Alert", "x"});
    Insert(model, {"2", "a", "Kernel", "Alert", "y"});
    model.SetAlternateRowColor(QColor(1, 2, 3));
    EXPECT_EQ(Background(model, 1), QColor(1, 2, 3));
}

TEST_F(HistoryModelTest, HeadersNameTheFiveColumns) {
    const char* expected[] = {"DateTime", "IP", "Facility", "Severity", "Message"};
    ASSERT_EQ(model.columnCount(), 5);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), expected[c]);
}

// name becomes the test name's suffix, severity is the text that gets inserted, and index is the
// expected image number.
struct IconCase {
    const char* name;
    const char* severity;
    int index;
};

void PrintTo(const IconCase& c, std::ostream* os) {
    *os << c.name;
}

class SeverityIconTest : public testing::TestWithParam<IconCase> {};

// Each of the 16 pixmaps is filled with its own grey (i, i, i). Comparing cacheKey then identifies
// exactly which QIcon the model returned.
TEST_P(SeverityIconTest, SeverityTextChoosesTheImage) {
    HistoryModel model;
    std::array<QIcon, 16> images;
    for (int i = 0; i < 16; ++i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(QColor(i, i, i));
        images[static_cast<std::size_t>(i)] = QIcon(pixmap);
    }
    // The model receives the array by pointer and reads the icons from it.
    model.SetImageList(&images);
    model.InsertAtTop("d", "ip", "Kernel", GetParam().severity, "m");
    EXPECT_EQ(model.data(model.index(0, 0), HistoryModel::ImageIndexRole).toInt(),
              GetParam().index);
    const QIcon icon = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
    EXPECT_EQ(icon.cacheKey(), images[static_cast<std::size_t>(GetParam().index)].cacheKey());
    // Only the DateTime column carries the icon.
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::DecorationRole).isValid());
}

// The eight known severities map to images 8 through 15. Any other text, including lower-case
// "emergency" and the empty text, gets 15, the same image as Debug, so the match is
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    AllSeverities, SeverityIconTest,
    testing::Values(IconCase{"Emergency", "Emergency", 8}, IconCase{"Alert", "Alert", 9},
                    IconCase{"Critical", "Critical", 10}, IconCase{"Error", "Error", 11},
                    IconCase{"Warning", "Warning", 12}, IconCase{"Notice", "Notice", 13},
                    IconCase{"Informational", "Informational", 14}, IconCase{"Debug", "Debug", 15},
                    IconCase{"OtherText", "emergency", 15}, IconCase{"Empty", "", 15}),
    [](const testing::TestParamInfo<IconCase>& info) { return info.param.name; });

// The first sort on a column is ascending and then flags that column descending. The next sort on
// the same column is descending and clears the flag again.
TEST_F(HistoryModelTest, EachColumnKeepsItsOwnSortDirection) {
    Insert(model, {"d1", "10.0.0.2", "Mail System", "Alert", "m1"});
    Insert(model, {"d2", "10.0.0.1", "Kernel", "Alert", "m2"});
    Insert(model, {"d3", "10.0.0.3", "User Level", "Alert", "m3"});

    model.SortByColumn(HistoryModel::ColumnFacility);
    EXPECT_EQ(Column(model, HistoryModel::ColumnFacility), "Kernel,Mail System,User Level");
    EXPECT_TRUE(model.SortDescending(HistoryModel::ColumnFacility));
    model.SortByColumn(HistoryModel::ColumnFacility);
    EXPECT_EQ(Column(model, HistoryModel::ColumnFacility), "User Level,Mail System,Kernel");
    EXPECT_FALSE(model.SortDescending(HistoryModel::ColumnFacility));
    // A column never clicked starts ascending, whatever the others did.
    model.SortByColumn(HistoryModel::ColumnIP);
    EXPECT_EQ(Column(model, HistoryModel::ColumnIP), "10.0.0.1,10.0.0.2,10.0.0.3");
    model.SortByColumn(HistoryModel::ColumnFacility);
    EXPECT_EQ(Column(model, HistoryModel::ColumnFacility), "Kernel,Mail System,User Level");

    // The list is not kept sorted: a later row still goes to the top.
    Insert(model, {"d4", "10.0.0.9", "Alpha", "Alert", "m4"});
    EXPECT_EQ(Column(model, HistoryModel::ColumnFacility), "Alpha,Kernel,Mail System,User Level");
    EXPECT_EQ(Column(model, HistoryModel::ColumnMessage), "m4,m2,m1,m3");
}

// The texts compare character by character: "1" sorts before "9", so the later date "10/1/26"
// comes first.
TEST_F(HistoryModelTest, DateTimeSortsAsTextNotAsDate) {
    Insert(model, {"9/30/26 1:00:00 PM", "a", "Kernel", "Alert", "older"});
    Insert(model, {"10/1/26 1:00:00 PM", "a", "Kernel", "Alert", "newer"});
    model.SortByColumn(HistoryModel::ColumnDateTime);
    EXPECT_EQ(Column(model, HistoryModel::ColumnMessage), "newer,older");
}

TEST_F(HistoryModelTest, SortAgreesWithStrcollAndKeepsEqualRowsInOrder) {
    // The texts include upper and lower case, a duplicated "b", the empty text, a prefix pair and
    // a multi-byte text. The result therefore depends on the locale that strcoll uses.
    const char* messages[] = {"b", "B", "a", "b", "", "ab", "A", "b", "\xc3\xa9t\xc3\xa9", "Z"};
    for (int i = 0; i < 10; ++i) {
        const std::string date = std::to_string(i);
        // The DateTime holds the insert index, so row order starts as 9 down to 0, and a larger
        // number means a newer row.
        model.InsertAtTop(date, "ip", "Kernel", "Debug", messages[i]);
    }
    model.SortByColumn(HistoryModel::ColumnMessage);
    for (int row = 0; row + 1 < model.rowCount(); ++row) {
        const int r = std::strcoll(std::string(model.Text(row, 4)).c_str(),
                                   std::string(model.Text(row + 1, 4)).c_str());
        EXPECT_LE(r, 0) << "rows " << row << " and " << row + 1;
        // Equal texts stay in the order they had (newest first).
        if (r == 0) {
            // The three "b" rows, inserted at 0, 3 and 7, must come out as 7, 3, 0, so the sort is
            // stable.
            EXPECT_GT(std::stoi(std::string(model.Text(row, 0))),
                      std::stoi(std::string(model.Text(row + 1, 0))));
        }
    }
    // The second sort on the same column runs descending.
    model.SortByColumn(HistoryModel::ColumnMessage);
    for (int row = 0; row + 1 < model.rowCount(); ++row)
        EXPECT_GE(std::strcoll(std::string(model.Text(row, 4)).c_str(),
                               std::string(model.Text(row + 1, 4)).c_str()),
                  0);
}

// The third argument is the column index less one: -1 compares DateTime and 0 compares IP. Once
// the column is flagged descending, the sign of the result is reversed.
TEST_F(HistoryModelTest, CompareHistoryRowsFollowsTheColumnFlag) {
    Insert(model, {"d", "b", "Kernel", "Alert", "x"});
    Insert(model, {"d", "a", "Kernel", "Alert", "x"});
    EXPECT_LT(model.CompareHistoryRows(0, 1, 0), 0);  // IP: "a" < "b"
    EXPECT_GT(model.CompareHistoryRows(1, 0, 0), 0);
    EXPECT_EQ(model.CompareHistoryRows(0, 1, -1), 0);  // the same DateTime
    // A row number outside the list, either above it or negative, makes the comparison return 0
    // rather than fail.
    EXPECT_EQ(model.CompareHistoryRows(0, 5, 0), 0);   // a missing row compares equal
    EXPECT_EQ(model.CompareHistoryRows(-1, 0, 0), 0);
    model.SortByColumn(HistoryModel::ColumnIP);  // now flagged descending
    EXPECT_GT(model.CompareHistoryRows(0, 1, 0), 0);
}

TEST_F(HistoryModelTest, SelectionFollowsItsRowThroughASort) {
    Insert(model, {"d", "c", "Kernel", "Alert", "third"});
    Insert(model, {"d", "a", "Kernel", "Alert", "first"});
    Insert(model, {"d", "b", "Kernel", "Alert", "second"});
    // The IPs were inserted as c, a, b, so "second", with IP "b", is at row 0. The ascending IP
    // sort gives a, b, c, which moves it to row 1.
    const QPersistentModelIndex selected(model.index(0, 4));  // "second"
    model.SortByColumn(HistoryModel::ColumnIP);
    ASSERT_TRUE(selected.isValid());
    EXPECT_EQ(selected.row(), 1);
    EXPECT_EQ(selected.data().toString(), "second");
}

// DisplayText and DisplayRole return the same QString that was inserted, including the CR LF. Text
// returns the bytes in the local 8-bit encoding.
TEST_F(HistoryModelTest, UnicodeTextsComeBackAsTheyWentIn) {
    const QString ip = QString::fromUtf8("h\xc3\xb4te-\xe2\x82\xac");
    const QString message = QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\r\nline two");
    model.InsertAtTopUnicode(QStringLiteral("12/12/26 1:02:03 PM"), ip, QStringLiteral("Kernel"),
                             QStringLiteral("Debug"), message);
    EXPECT_EQ(model.DisplayText(0, HistoryModel::ColumnIP), ip);
    EXPECT_EQ(model.data(model.index(0, HistoryModel::ColumnMessage)).toString(), message);
    EXPECT_EQ(model.Text(0, HistoryModel::ColumnIP), ip.toLocal8Bit().toStdString());
}

// Clear emits exactly one modelReset and leaves the per-column sort flags untouched, so IP is
// still flagged descending afterwards.
TEST_F(HistoryModelTest, ClearEmptiesTheListButKeepsTheSortFlags) {
    Insert(model, {"d", "a", "Kernel", "Alert", "x"});
    model.SortByColumn(HistoryModel::ColumnIP);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_TRUE(model.SortDescending(HistoryModel::ColumnIP));
    Insert(model, {"d2", "b", "Kernel", "Alert", "y"});
    EXPECT_EQ(model.Text(0, HistoryModel::ColumnIP), "b");
}

TEST(HistoryTextPoolTest, RepeatedTextsAreStoredOnce) {
    HistoryTextPool pool;
    std::vector<std::uint32_t> ids;
    // 5000 interns cycle through 1000 distinct texts. Equal texts must share an id, so the pool
    // ends up holding 1000 entries.
    for (int i = 0; i < 5000; ++i) ids.push_back(pool.Intern("text " + std::to_string(i % 1000)));
    EXPECT_EQ(pool.size(), 1000u);
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(ids[static_cast<std::size_t>(i)], ids[static_cast<std::size_t>(i % 1000)]);
        EXPECT_EQ(pool.Text(ids[static_cast<std::size_t>(i)]), "text " + std::to_string(i % 1000));
    }
    // Long texts, empty texts and embedded zero bytes keep their exact bytes.
    const std::string big(100000, 'x');
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(pool.Text(pool.Intern(big)), big);
    EXPECT_EQ(pool.Text(pool.Intern("")), "");
    EXPECT_EQ(pool.Text(pool.Intern(withZero)), withZero);
    // Texts are compared by their full length, so "a\0b" is not confused with "a".
    EXPECT_NE(pool.Intern(withZero), pool.Intern("a"));
    pool.Clear();
    EXPECT_EQ(pool.size(), 0u);
}

}  // namespace
}  // namespace lumbrelle

namespace lumbrelle {
namespace {

// With Reuse::Last, an id is shared only when the text matches the one interned just before it.
// "tick" after "other" therefore gets a new id, and the pool ends up holding three entries.
TEST(HistoryTextPoolTest, PoolForNewTextsSharesOnlyARunOfRepeats) {
    HistoryTextPool pool(HistoryTextPool::Reuse::Last);
    const auto a = pool.Intern("tick");
    EXPECT_EQ(pool.Intern("tick"), a);
    const auto b = pool.Intern("other");
    const auto c = pool.Intern("tick");
    EXPECT_NE(c, a);
    EXPECT_EQ(pool.Text(a), "tick");
    EXPECT_EQ(pool.Text(b), "other");
    EXPECT_EQ(pool.Text(c), "tick");
    EXPECT_EQ(pool.size(), 3u);
}

}  // namespace
}  // namespace lumbrelle
