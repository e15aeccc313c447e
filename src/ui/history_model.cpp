/*
 * Keeps the sent-message history as rows of five text ids, one per column, each id issued by that
 * column's HistoryTextPool, and serves those rows to a Qt table view. InsertAtTop interns the five
 * texts and pushes the row at the front of rows_; while a hold is on, new rows stay uncounted at
 * the front (held_) and AnnounceHeldRows later reports them as one insert, so every row number the
 * view sees is offset by held_. SortByColumn ranks the distinct texts of one pool by collation,
 * reorders the rows by that rank and remaps persistent indexes. Clear empties rows and pools
 * together, since an id means something only in the pool that issued it.
 */
#include "ui/history_model.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>
#include <QStringDecoder>

namespace lumbrelle {

namespace {

// Marks an unused slot in a pool's open-addressing table; stored ids count up from 0.
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
// Texts are packed into chunks of this size; a longer text gets a chunk of its own.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Texts needing 16384 bytes or more, zero included, get an allocation of their own, so at most
// that much is ever left unused at the end of a shared chunk: a 100-byte text shares a chunk, a
// 20000-byte one does not.
constexpr std::size_t kOwnChunkFrom = kChunkBytes / 4;

// Folds the library hash to 32 bits by xoring its halves; the folded value is kept per id, so Grow
// can rehash without reading texts and probes can skip most string comparisons.
std::uint32_t HashText(std::string_view text) {
    const std::size_t h = std::hash<std::string_view>{}(text);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// glibc collates by bytes when the locale has no collation rules; its
// nl_langinfo hands that count back in place of a pointer.
bool CollationIsByteOrder() {
    return static_cast<std::uint32_t>(
               reinterpret_cast<std::uintptr_t>(nl_langinfo(_NL_COLLATE_NRULES))) == 0;
}

const char* const kHeaders[HistoryModel::ColumnCount] = {"DateTime", "IP", "Facility", "Severity",
                                                         "Message"};

}  // namespace

// ---- HistoryTextPool

HistoryTextPool::HistoryTextPool(Reuse reuse) : reuse_(reuse) {}
HistoryTextPool::~HistoryTextPool() = default;

// In Last mode only the most recent text is compared, so interning "a", "a", "b", "a" yields ids
// 0, 0, 1, 2; in Any mode the same sequence yields 0, 0, 1, 0.
std::uint32_t HistoryTextPool::Intern(std::string_view text) {
    if (reuse_ == Reuse::Last) {
        if (!texts_.empty() && texts_.back() == text)
            return static_cast<std::uint32_t>(texts_.size() - 1);
        texts_.emplace_back(Store(text), text.size());
        return static_cast<std::uint32_t>(texts_.size() - 1);
    }
    // Keeps the table at most half full, which guarantees the probe loop below finds an empty
    // slot. The first call grows the empty table to 16 slots; with 8 texts in 16 slots the ninth
    // gives (8 + 1) * 2 = 18 > 16 and doubles it to 32.
    if ((texts_.size() + 1) * 2 > slots_.size()) Grow();
    const std::uint32_t hash = HashText(text);
    const std::size_t mask = slots_.size() - 1;
    // The table size is always a power of two (16, then doublings), so masking with size - 1 is
    // the modulo.
    std::size_t i = hash & mask;
    while (slots_[i] != kEmptySlot) {
        const std::uint32_t id = slots_[i];
        if (hashes_[id] == hash && texts_[id] == text) return id;
        i = (i + 1) & mask;
    }
    // A new id is its position in texts_, and hashes_ gets its entry at that same position.
    const auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(Store(text), text.size());
    hashes_.push_back(hash);
    slots_[i] = id;
    return id;
}

// Copies the text plus a terminating zero into chunk memory; chunks are owned by unique_ptr arrays
// and freed only by Clear, so returned pointers stay valid while the vector of chunks grows.
const char* HistoryTextPool::Store(std::string_view text) {
    const std::size_t need = text.size() + 1;
    char* where = nullptr;
    if (need >= kOwnChunkFrom) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(need));
        where = chunks_.back().get();
    } else {
        // A text that does not fit abandons the rest of the current chunk; chunkLeft_ starts at 0,
        // so the first small text always opens a chunk.
        if (need > chunkLeft_) {
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkBytes));
            chunkFree_ = chunks_.back().get();
            chunkLeft_ = kChunkBytes;
        }
        where = chunkFree_;
        chunkFree_ += need;
        chunkLeft_ -= need;
    }
    // An empty view may carry a null data pointer, so the copy is skipped and only the zero byte
    // is written.
    if (!text.empty()) std::memcpy(where, text.data(), text.size());
    where[text.size()] = '\0';
    return where;
}

// Rebuilds the whole table from the stored hashes in id order; the ids are already distinct, so no
// text needs comparing, only an empty slot found.
void HistoryTextPool::Grow() {
    const std::size_t size = std::max<std::size_t>(16, slots_.size() * 2);
    slots_.assign(size, kEmptySlot);
    const std::size_t mask = size - 1;
    for (std::uint32_t id = 0; id < texts_.size(); ++id) {
        std::size_t i = hashes_[id] & mask;
        while (slots_[i] != kEmptySlot) i = (i + 1) & mask;
        slots_[i] = id;
    }
}

void HistoryTextPool::Clear() {
    // Swap with empties so a cleared history gives its memory back.
    std::deque<std::string_view>().swap(texts_);
    std::vector<std::uint32_t>().swap(hashes_);
    std::vector<std::uint32_t>().swap(slots_);
    std::vector<std::unique_ptr<char[]>>().swap(chunks_);
    chunkFree_ = nullptr;
    chunkLeft_ = 0;
}

// ---- HistoryModel

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}
HistoryModel::~HistoryModel() = default;

// Held rows are left out, so the view never hears of rows it has not been told were inserted.
int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size() - held_);
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Maps a view row to rows_ by skipping the held_ rows at the front; out-of-range rows give
// nullptr.
const HistoryRow* HistoryModel::Row(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() - held_) return nullptr;
    return &rows_[held_ + static_cast<std::size_t>(row)];
}

// Any column other than the first four, ColumnMessage included, reads the message id.
std::uint32_t HistoryModel::Field(const HistoryRow& row, int column) {
    switch (column) {
        case ColumnDateTime:
            return row.dateTime;
        case ColumnIP:
            return row.ip;
        case ColumnFacility:
            return row.facility;
        case ColumnSeverity:
            return row.severity;
        default:
            return row.message;
    }
}

// The returned view points into pool memory and stays valid until Clear; a bad row or column gives
// an empty view.
std::string_view HistoryModel::Text(int row, int column) const {
    const HistoryRow* r = Row(row);
    if (r == nullptr || column < 0 || column >= ColumnCount) return {};
    return Pool(column).Text(Field(*r, column));
}

QString HistoryModel::DisplayText(int row, int column) const {
    const std::string_view text = Text(row, column);
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QString HistoryModel::ListText(int row) const {
    const std::string_view text = Text(row, ColumnMessage);
    // A message of exactly kListTextBytes bytes is still shown whole, with no ellipsis.
    if (text.size() <= kListTextBytes) return DisplayText(row, ColumnMessage);
    // A stateful decoder leaves out a character cut in the middle.
    QStringDecoder decode(QStringDecoder::System);
    QString shown = decode(QByteArrayView(text.data(), static_cast<qsizetype>(kListTextBytes)));
    shown += QChar(0x2026);
    return shown;
}

// The seven known names map to 8..14 in order, so "Warning" gives 8 + 4 = 12; any other text,
// empty included, gives 15.
int HistoryModel::SeverityImageIndex(std::string_view severity) {
    static constexpr std::string_view kNames[] = {"Emergency", "Alert",  "Critical",     "Error",
                                                  "Warning",   "Notice", "Informational"};
    for (int i = 0; i < 7; ++i)
        if (severity == kNames[i]) return 8 + i;
    return 15;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= ColumnCount) return {};
    const HistoryRow* row = Row(index.row());
    if (row == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == ColumnMessage) return ListText(index.row());
            return DisplayText(index.row(), index.column());
        case Qt::BackgroundRole:
            // Banding follows the position, so it stays regular after inserts and sorts.
            if (index.row() % 2 == 1) return QBrush(alternateRowColor_);
            return QBrush(QGuiApplication::palette().color(QPalette::Base));
        case Qt::DecorationRole:
            // The icon index is always 8..15, inside the 16-entry image list, and no icon is given
            // until SetImageList has been called.
            if (index.column() == ColumnDateTime && images_ != nullptr)
                return (*images_)[static_cast<std::size_t>(
                    SeverityImageIndex(Pool(ColumnSeverity).Text(row->severity)))];
            return {};
        case ImageIndexRole:
            if (index.column() == ColumnDateTime)
                return SeverityImageIndex(Pool(ColumnSeverity).Text(row->severity));
            return {};
        default:
            return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount)
        return QString::fromLatin1(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// All five texts are interned before rows_ changes. While holding, the row goes to the front and
// held_ grows by one, so Row(held_ + row) still reaches the same rows and the view's numbering
// stays unchanged.
void HistoryModel::InsertAtTop(std::string_view dateTime, std::string_view ip,
                               std::string_view facility, std::string_view severity,
                               std::string_view message) {
    const HistoryRow row{Pool(ColumnDateTime).Intern(dateTime), Pool(ColumnIP).Intern(ip),
                         Pool(ColumnFacility).Intern(facility),
                         Pool(ColumnSeverity).Intern(severity),
                         Pool(ColumnMessage).Intern(message)};
    if (holding_) {
        rows_.push_front(row);
        ++held_;
        return;
    }
    beginInsertRows(QModelIndex(), 0, 0);
    rows_.push_front(row);
    endInsertRows();
    // Every row below the new one changed parity, hence colour.
    if (rowCount() > 1)
        emit dataChanged(index(1, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::BackgroundRole});
}

void HistoryModel::ShowHeldRows() {
    holding_ = false;
    AnnounceHeldRows();
}

// held_ is zeroed between begin and end, so rowCount already reports the new total when
// endInsertRows runs. Three held rows over ten shown insert rows 0..2 and repaint rows 3..12.
void HistoryModel::AnnounceHeldRows() {
    if (held_ == 0) return;
    const int count = static_cast<int>(held_);
    beginInsertRows(QModelIndex(), 0, count - 1);
    held_ = 0;
    endInsertRows();
    // An odd number of new rows changes the parity, hence colour, of every row below.
    if (count % 2 == 1 && rowCount() > count)
        emit dataChanged(index(count, 0), index(rowCount() - 1, ColumnCount - 1),
                         {Qt::BackgroundRole});
}

void HistoryModel::InsertAtTopUnicode(const QString& dateTime, const QString& ip,
                                      const QString& facility, const QString& severity,
                                      const QString& message) {
    const QByteArray d = dateTime.toLocal8Bit(), i = ip.toLocal8Bit(), f = facility.toLocal8Bit(),
                     s = severity.toLocal8Bit(), m = message.toLocal8Bit();
    InsertAtTop(std::string_view(d.constData(), static_cast<std::size_t>(d.size())),
                std::string_view(i.constData(), static_cast<std::size_t>(i.size())),
                std::string_view(f.constData(), static_cast<std::size_t>(f.size())),
                std::string_view(s.constData(), static_cast<std::size_t>(s.size())),
                std::string_view(m.constData(), static_cast<std::size_t>(m.size())));
}

// Rows, held rows and pools go together because row ids index the pools; the holding flag is left
// as it is.
void HistoryModel::Clear() {
    beginResetModel();
    std::deque<HistoryRow>().swap(rows_);
    held_ = 0;
    for (auto& pool : pools_) pool.Clear();
    endResetModel();
}

int HistoryModel::CompareHistoryRows(int first, int second, int subItem) const {
    const HistoryRow* a = Row(first);
    const HistoryRow* b = Row(second);
    // subItem -1..3 maps to columns 0..4; anything outside that range, like a missing row,
    // compares equal.
    if (a == nullptr || b == nullptr || subItem < -1 || subItem >= ColumnCount - 1) return 0;
    const int column = subItem + 1;
    const HistoryTextPool& pool = Pool(column);
    // Pool texts end in a zero byte, so strcoll reads them in place; like the
    // platform comparison it stops at an embedded zero.
    const int r =
        std::strcoll(pool.Text(Field(*a, column)).data(), pool.Text(Field(*b, column)).data());
    const int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
    return sortDescending_[static_cast<std::size_t>(column)] ? -sign : sign;
}

bool HistoryModel::SortDescending(int column) const {
    return column >= 0 && column < ColumnCount && sortDescending_[static_cast<std::size_t>(column)];
}

// Sorts a single time; rows inserted later still go to the top.
void HistoryModel::SortByColumn(int column) {
    if (column < 0 || column >= ColumnCount) return;
    // The sort orders every row, so the held ones join the list first.
    AnnounceHeldRows();
    const auto c = static_cast<std::size_t>(column);
    const bool descending = sortDescending_[c];
    const HistoryTextPool& pool = Pool(column);

    // Collate each distinct text once: rows then sort by a number, which is the
    // same order as comparing their texts with strcoll, at a fraction of the cost
    // when texts repeat (and no worse when they do not).
    const std::size_t distinct = pool.size();
    std::vector<std::pair<const char*, std::uint32_t>> order(distinct);
    for (std::uint32_t id = 0; id < distinct; ++id) order[id] = {pool.Text(id).data(), id};
    // Where the locale collates by bytes (C, POSIX, C.UTF-8), strcoll is
    // strcmp by definition; calling strcmp directly saves its overhead.
    const auto collate = CollationIsByteOrder() ? &std::strcmp : &std::strcoll;
    std::sort(order.begin(), order.end(),
              [collate](const auto& a, const auto& b) { return collate(a.first, b.first) < 0; });
    // Texts that collate equal share a rank. Pool texts "b", "a", "c" (ids 0, 1, 2) sort to a, b,
    // c and get ranks 1, 0, 2; descending, with r = 2, they become 1, 2, 0.
    std::vector<std::uint32_t> rank(distinct);
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < distinct; ++i) {
        if (i > 0 && collate(order[i - 1].first, order[i].first) != 0) ++r;
        rank[order[i].second] = r;
    }
    if (descending)
        for (auto& value : rank) value = r - value;

    // Rank in the high half, old position in the low half: equal texts keep
    // their previous order.
    const std::size_t n = rows_.size();
    // Every key has a distinct low half, so a plain sort gives the stable result; held rows were
    // announced above, so i is also the view row.
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = (static_cast<std::uint64_t>(rank[Field(rows_[i], column)]) << 32) | i;
    std::sort(keys.begin(), keys.end());

    // The view is warned before rows_ changes; persistent indexes still carry old row numbers, and
    // the low half of keys[j] tells which old row now sits at j.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::deque<HistoryRow> sorted;
    for (const std::uint64_t key : keys)
        sorted.push_back(rows_[static_cast<std::size_t>(key & 0xFFFFFFFFu)]);
    rows_.swap(sorted);
    const QModelIndexList before = persistentIndexList();
    if (!before.isEmpty()) {
        std::vector<std::uint32_t> newPosition(n);
        for (std::size_t j = 0; j < n; ++j)
            newPosition[keys[j] & 0xFFFFFFFFu] = static_cast<std::uint32_t>(j);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before)
            after.append(index(static_cast<int>(newPosition[static_cast<std::size_t>(old.row())]),
                               old.column()));
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // The flag flips after use, so the first click sorts ascending and the next one descending.
    sortDescending_[c] = !descending;
}

// Banding colours every odd row, so all rows are repainted when the colour changes.
void HistoryModel::SetAlternateRowColor(const QColor& color) {
    alternateRowColor_ = color;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::BackgroundRole});
}

}  // namespace lumbrelle
