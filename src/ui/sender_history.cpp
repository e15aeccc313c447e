// The history list: its model, column sort, details panel and Clear.

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTableView>
#include <QTimer>

#include "app/app_paths.h"
#include "ui/history_model.h"
#include "ui/sender.h"

namespace lumbrelle {

namespace {

const QString kMessagesClean = QStringLiteral("Messages clean.");

// Runs an action on a double-click on the watched widgets.
class DoubleClickWatcher : public QObject {
public:
    DoubleClickWatcher(std::function<void()> action, QObject* parent)
        : QObject(parent), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            action_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action_;
};

// Paces the list's repaints while rows pour in. Drawing a screenful of rows
// costs a few milliseconds here; an auto-sender at an interval shorter than
// that would lose the ticks that fall due while the list is drawn after every
// row (ticks are not made up). A change within a frame of the last repaint
// holds the list's rows and scroll bars until the frame is over. The frame is
// 16 ms, unless the auto-sender runs at an interval that drawing could
// swallow: then it is 250 times what the last frame cost (at most a second),
// so drawing costs at most about 0.4% of the ticks, and the new rows wait in
// the model too, to reach the list as one insert when the frame ends.
class RepaintPacer : public QObject {
public:
    RepaintPacer(QAbstractItemView* view, HistoryModel* model,
                 std::function<std::uint32_t()> tickInterval, QObject* parent)
        : QObject(parent), view_(view), model_(model), tickInterval_(std::move(tickInterval)) {
        resume_.setSingleShot(true);
        resume_.setTimerType(Qt::PreciseTimer);
        connect(&resume_, &QTimer::timeout, this, [this] {
            QElapsedTimer cost;
            cost.start();
            model_->ShowHeldRows();
            for (QWidget* widget : Held()) widget->setUpdatesEnabled(true);
            // One pass for the whole frame. The view lays itself out after
            // each insert on a zero timer; a paint that finds that layout
            // pending runs it, the scroll bar's range changes under the paint,
            // and the list is drawn a second time straight after. Under a real
            // display each pass also waits for the X server, so the double
            // pass cost as many ticks again. The measured cost includes it all.
            view_->doItemsLayout();
            view_->repaint();
            lastCostUs_ = cost.nsecsElapsed() / 1000;
            lastRepaint_.restart();
        });
    }

    void BeforeChange() {
        if (resume_.isActive()) return;  // already held until the frame ends
        const qint64 frame = FrameMs();
        if (!lastRepaint_.isValid() || lastRepaint_.elapsed() >= frame) {
            lastRepaint_.restart();
            layOutAfterInsert_ = true;
            return;
        }
        for (QWidget* widget : Held()) widget->setUpdatesEnabled(false);
        // Rows that come faster than the list can be drawn reach it once a
        // frame: the view's own upkeep for each row would cost the auto-sender
        // a good part of its thread. In short frames (a burst of clicks, a
        // slower auto-sender) they are announced at once.
        if (frame > kMinFrameMs) model_->HoldNewRows();
        resume_.start(static_cast<int>(frame - lastRepaint_.elapsed()));
    }

    // A row shown at once is drawn by the next paint; the view lays itself
    // out first, so that paint is the only one (see the frame's end).
    void AfterChange() {
        if (!std::exchange(layOutAfterInsert_, false)) return;
        view_->doItemsLayout();
    }

private:
    qint64 FrameMs() const {
        const qint64 intervalUs = qint64{tickInterval_()} * 1000;
        if (intervalUs == 0 || intervalUs > 2 * lastCostUs_) return kMinFrameMs;
        return std::clamp<qint64>(lastCostUs_ * kCostFactor / 1000, kMinFrameMs, kMaxFrameMs);
    }

    // The rows and the scroll bars that move with them; the frame around
    // them does not change.
    std::array<QWidget*, 3> Held() const {
        return {view_->viewport(), view_->verticalScrollBar(), view_->horizontalScrollBar()};
    }

    static constexpr qint64 kMinFrameMs = 16;
    static constexpr qint64 kMaxFrameMs = 1000;
    static constexpr qint64 kCostFactor = 250;
    QAbstractItemView* view_;
    HistoryModel* model_;
    std::function<std::uint32_t()> tickInterval_;  // 0 while the auto-sender is off
    QElapsedTimer lastRepaint_;
    qint64 lastCostUs_ = 0;
    bool layOutAfterInsert_ = false;
    QTimer resume_;
};

QColor FromColorRef(std::uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

}  // namespace

void TFormSender::SetUpHistory() {
    historyModel_ = new HistoryModel(this);
    historyModel_->setObjectName(QStringLiteral("historyModel"));
    historyModel_->SetAlternateRowColor(FromColorRef(AlternateRowColorCopy()));
    historyModel_->SetImageList(&ImageActionList());
    InstallHistoryModel(historyModel_);
    auto* pacer = new RepaintPacer(
        TntListViewSend, historyModel_, [this] { return Timer.isActive() ? Timer.interval() : 0u; },
        this);
    connect(historyModel_, &QAbstractItemModel::rowsAboutToBeInserted, pacer,
            [pacer] { pacer->BeforeChange(); });
    // After the view's own handler, which was connected first.
    connect(historyModel_, &QAbstractItemModel::rowsInserted, pacer,
            [pacer] { pacer->AfterChange(); });

    connect(TntListViewSend->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TFormSender::TntListViewSendColumnClick);
    // Emitted only for a double-click on a row, never on the empty space below.
    connect(TntListViewSend, &QAbstractItemView::doubleClicked, this,
            &TFormSender::TntListViewSendDblClick);
    connect(TntListViewSend, &QAbstractItemView::clicked, this, &TFormSender::TntListViewSendClick);
    auto* watcher = new DoubleClickWatcher([this] { TntMemoSysLogMsgDblClick(); }, this);
    TntGroupBoxSysLogMessageDetails->installEventFilter(watcher);
    TntPanelInfo->installEventFilter(watcher);
    TntMemoSysLogMsg->viewport()->installEventFilter(watcher);
    for (QLabel* label : TntPanelInfo->findChildren<QLabel*>()) label->installEventFilter(watcher);
    connect(TntButtonClear, &QPushButton::clicked, this, &TFormSender::TntButtonClearClick);
}

int TFormSender::CompareHistoryRows(int first, int second, int subItem) const {
    return historyModel_->CompareHistoryRows(first, second, subItem);
}

void TFormSender::TntListViewSendColumnClick(int column) {
    // Sorts once in the column's own direction, then flips that column's flag.
    historyModel_->SortByColumn(column);
}

void TFormSender::TntListViewSendClick() {
    // A single click only selects.
}

void TFormSender::TntListViewSendDblClick() {
    const QModelIndexList selected = TntListViewSend->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.first().row();
    const bool wasHidden = TntGroupBoxSysLogMessageDetails->isHidden();
    TntGroupBoxSysLogMessageDetails->setVisible(true);
    TntLabelDateTime->setText(historyModel_->DisplayText(row, HistoryModel::ColumnDateTime));
    TntLabelIP->setText(historyModel_->DisplayText(row, HistoryModel::ColumnIP));
    TntLabelFacility->setText(historyModel_->DisplayText(row, HistoryModel::ColumnFacility));
    TntLabelSeverity->setText(historyModel_->DisplayText(row, HistoryModel::ColumnSeverity));
    TntMemoSysLogMsg->setPlainText(historyModel_->DisplayText(row, HistoryModel::ColumnMessage));
    TntSplitterSysLog->setVisible(true);
    if (wasHidden) {
        // The design width, or wider where the captions in the font in use need it.
        const int panel = std::max(kDetailsPanelWidth,
                                   TntGroupBoxSysLogMessageDetails->minimumSizeHint().width());
        const int total = historyArea->width();
        historyArea->setSizes({total - panel - historyArea->handleWidth(), panel});
    }
}

void TFormSender::TntMemoSysLogMsgDblClick() {
    // The labels and the memo keep their last content.
    TntSplitterSysLog->setVisible(false);
    TntGroupBoxSysLogMessageDetails->setVisible(false);
}

void TFormSender::TntButtonClearClick() {
    historyModel_->Clear();
    TntEditIP->setText(QString());
    TntEditPort->setText(QStringLiteral("514"));
    // Selected by the program: the protocol handler does not run, so the
    // Connect button and an open TCP connection stay as they are.
    TntComboBoxTCPUDP->setCurrentIndex(0);
    MemoMsg->setPlainText(QString());
    SetStatusText(kMessagesClean);
}

}  // namespace lumbrelle
