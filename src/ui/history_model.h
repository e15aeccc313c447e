#pragma once

// The history of sent messages behind the window's list. Rows are kept newest
// first; every text is stored once, as its 8-bit bytes (the local encoding, in
// which Qt's local 8-bit conversion is lossless here), and repeated texts - the
// same target, facility, second or message of an auto-sender - share one copy.
// Drawing decisions and sorting use the 8-bit bytes, display converts on demand.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>

namespace lumbrelle {

// An append-only store of texts, each with a terminating zero (so strcoll can
// read it in place) and known by a small number. A pool that finds repeats
// anywhere stores every distinct text once; a pool that only looks at the
// text stored last (for texts that are mostly new, or repeated in a row as
// an auto-sender repeats its message) never rehashes, so every store costs
// the same however many texts it holds.
class HistoryTextPool {
public:
    enum class Reuse { Any, Last };
    HistoryTextPool(Reuse reuse = Reuse::Any);  // NOLINT: implicit, for the array of pools
    ~HistoryTextPool();
    HistoryTextPool(const HistoryTextPool&) = delete;
    HistoryTextPool& operator=(const HistoryTextPool&) = delete;

    std::uint32_t Intern(std::string_view text);
    std::string_view Text(std::uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }
    void Clear();

private:
    const char* Store(std::string_view text);
    void Grow();

    Reuse reuse_;
    std::deque<std::string_view> texts_;  // a deque: growing never copies what is there
    std::vector<std::uint32_t> hashes_;
    std::vector<std::uint32_t> slots_;  // open addressing; kEmpty or an id
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* chunkFree_ = nullptr;
    std::size_t chunkLeft_ = 0;
};

struct HistoryRow {
    std::uint32_t dateTime;
    std::uint32_t ip;
    std::uint32_t facility;
    std::uint32_t severity;
    std::uint32_t message;
};

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        ColumnDateTime,
        ColumnIP,
        ColumnFacility,
        ColumnSeverity,
        ColumnMessage,
        ColumnCount
    };
    // The image-list index of a row's severity icon (8..15), column 0 only.
    static constexpr int ImageIndexRole = Qt::UserRole + 1;

    explicit HistoryModel(QObject* parent = nullptr);
    ~HistoryModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A new row at the top, whatever order the list was sorted in. Texts are
    // 8-bit. Constant time apart from storing a text not seen before.
    void InsertAtTop(std::string_view dateTime, std::string_view ip, std::string_view facility,
                     std::string_view severity, std::string_view message);
    // The same from Unicode texts, converted once to 8-bit.
    void InsertAtTopUnicode(const QString& dateTime, const QString& ip, const QString& facility,
                            const QString& severity, const QString& message);
    void Clear();

    // While rows pour in faster than the list can be drawn, the list hears of
    // them once a frame rather than once a row (each announcement costs the
    // view its own layout work, whether it draws or not). From HoldNewRows()
    // on, new rows are kept but not announced; ShowHeldRows() announces them
    // as one insert and ends the hold. Every row number here (rowCount, Text,
    // comparisons) counts the announced rows only, as the list does.
    void HoldNewRows() { holding_ = true; }
    void ShowHeldRows();
    int HeldRows() const { return static_cast<int>(held_); }

    // The 8-bit text of a cell, and the Unicode text shown for it.
    std::string_view Text(int row, int column) const;
    QString DisplayText(int row, int column) const;
    // What the list's Message cell shows: the text, or for a long one its
    // first kListTextBytes bytes and an ellipsis. The cell lays out its text
    // on every paint, and a 1 MB text made each paint take a third of a second.
    QString ListText(int row) const;
    static constexpr std::size_t kListTextBytes = 4096;

    // Locale-aware, case-sensitive comparison of two rows' 8-bit texts of
    // sub-item subItem (-1: the DateTime caption), negated when that column is
    // currently flagged descending. A row that does not exist compares equal.
    int CompareHistoryRows(int first, int second, int subItem) const;

    // One column click: sort once by that column in the direction of its own
    // flag, then flip the flag. The list is not kept sorted afterwards.
    void SortByColumn(int column);
    bool SortDescending(int column) const;

    static int SeverityImageIndex(std::string_view severity);

    void SetAlternateRowColor(const QColor& color);
    QColor AlternateRowColor() const { return alternateRowColor_; }
    // The window's image list; the severity icons are taken from it by index.
    void SetImageList(const std::array<QIcon, 16>* images) { images_ = images; }

private:
    const HistoryRow* Row(int row) const;
    HistoryTextPool& Pool(int column) { return pools_[static_cast<std::size_t>(column)]; }
    const HistoryTextPool& Pool(int column) const {
        return pools_[static_cast<std::size_t>(column)];
    }
    static std::uint32_t Field(const HistoryRow& row, int column);
    void AnnounceHeldRows();

    std::deque<HistoryRow> rows_;  // index 0 is the top row
    std::size_t held_ = 0;         // rows at the front of rows_ not announced yet
    bool holding_ = false;
    std::array<HistoryTextPool, ColumnCount> pools_{
        HistoryTextPool::Reuse::Any, HistoryTextPool::Reuse::Any, HistoryTextPool::Reuse::Any,
        HistoryTextPool::Reuse::Any, HistoryTextPool::Reuse::Last};
    std::array<bool, ColumnCount> sortDescending_{};
    QColor alternateRowColor_{183, 183, 255};
    const std::array<QIcon, 16>* images_ = nullptr;
};

}  // namespace lumbrelle
