#include "ui/sender.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>

#include "app/app_paths.h"
#include "app/host_identity.h"
#include "common/local_clock.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "syslog/codes.h"
#include "ui/animate.h"
#include "ui/history_datetime.h"

namespace lumbrelle {

namespace {

const QString kCaption = QStringLiteral("Quorvex Lumbrelle v2.5.0");
const QString kUdp = QStringLiteral("UDP");
const QString kTcp = QStringLiteral("TCP");
constexpr QSize kDesignSize{624, 629};
constexpr int kHeaderHeight = 65;
constexpr int kMessagePanelHeight = 263;
constexpr int kRightPanelWidth = 192;
constexpr int kSplitterWidth = 3;
constexpr int kInfoPanelHeight = 92;
constexpr int kWideControl = 275;
constexpr int kNarrowControl = 75;
constexpr QSize kButtonSize{75, 25};

const QString kSegoeUi = QStringLiteral("Segoe UI");
const QString kAnimationFile = QStringLiteral("/bin/quorvex.avi");

QString Hint(const char* text) {
    return QString::fromLatin1(text);
}

QPushButton* MakeButton(const QString& name, const QString& caption, const QString& hint,
                        QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setFixedSize(kButtonSize);
    button->setToolTip(hint);
    button->setAutoDefault(false);
    return button;
}

QLabel* MakeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QComboBox* MakeList(const QString& name, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setEditable(false);  // fixed items only: the user cannot type
    combo->setFixedWidth(kWideControl);
    combo->setMaxVisibleItems(24);
    return combo;
}

QLineEdit* MakeEdit(const QString& name, const QString& text, int width, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setFixedWidth(width);
    return edit;
}

// Word wrapping costs time growing with the square of the longest word: one
// 1 MB line without a break took the memo a minute and a half to lay out.
// While any paragraph is longer than kLongParagraph the memo breaks lines
// anywhere instead (linear: a 1 MB line in a fraction of a second); otherwise
// it wraps words as usual. The text itself is never touched.
//
// The check sits in the document's layout because Qt lays out the last block
// of a text set with setPlainText before it reports the change: the layout is
// where a long paragraph is first seen. Only the changed blocks are looked at,
// plus - while the memo is in the long mode - the block lengths (not the
// characters) of the whole text, to find out when to go back.
class LongParagraphLayout : public QPlainTextDocumentLayout {
public:
    static constexpr int kLongParagraph = 10000;  // a word this long wraps in ~6 ms

    LongParagraphLayout(QTextDocument* document, QPlainTextEdit* edit)
        : QPlainTextDocumentLayout(document), edit_(edit) {}

    void documentChanged(int from, int charsRemoved, int charsAdded) override {
        if (!switching_) {
            const bool wantLong = HasLongBlock(from, charsAdded) ||
                                  (long_ && HasLongBlock(0, document()->characterCount()));
            if (wantLong != long_) {
                SetLong(wantLong);  // lays out the whole text again, this change included
                return;
            }
        }
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    }

    QRectF blockBoundingRect(const QTextBlock& block) const override {
        if (!long_ && !switching_ && block.length() > kLongParagraph)
            const_cast<LongParagraphLayout*>(this)->SetLong(true);
        return QPlainTextDocumentLayout::blockBoundingRect(block);
    }

private:
    bool HasLongBlock(int from, int count) const {
        const int end = from + count;
        for (QTextBlock block = document()->findBlock(from);
             block.isValid() && block.position() <= end; block = block.next())
            if (block.length() > kLongParagraph) return true;
        return false;
    }
    void SetLong(bool on) {
        long_ = on;
        switching_ = true;
        edit_->setWordWrapMode(on ? QTextOption::WrapAnywhere
                                  : QTextOption::WrapAtWordBoundaryOrAnywhere);
        switching_ = false;
    }

    QPlainTextEdit* edit_;
    bool long_ = false;
    bool switching_ = false;
};

// The widest DateTime caption of this year in the locale in use.
QString WidestCaption(const QFontMetrics& metrics) {
    return WidestHistoryDateTimeText(metrics, QLocale::system(), CurrentClock().Now().year);
}

// Wide enough for the widest caption with its severity icon, as the list's
// own style lays out a cell; never narrower than the design width.
int DateTimeColumnWidth(const QTableView& view, int designWidth) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = WidestCaption(option.fontMetrics);
    option.decorationSize = view.iconSize();
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const int gridLine = view.showGrid() ? 1 : 0;
    const QSize cell =
        view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view);
    return std::max(designWidth, cell.width() + gridLine);
}

void GuardLongParagraphs(QPlainTextEdit* edit) {
    auto* document = new QTextDocument(edit);
    document->setDocumentLayout(new LongParagraphLayout(document, edit));
    document->setDefaultFont(edit->font());
    edit->setDocument(document);
}

}  // namespace

TFormSender::TFormSender(QWidget* parent)
    : QMainWindow(parent),
      IdSysLog(std::make_unique<TIdSysLog>()),
      IdTCPSysLogClient(std::make_unique<TIdTCPClient>()) {
    setObjectName(QStringLiteral("FormSender"));
    setWindowTitle(kCaption);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    for (int i = 0; i < static_cast<int>(imageActionList_.size()); ++i) {
        imageActionList_[i] =
            QIcon(QStringLiteral(":/lumbrelle/icons/%1.png").arg(i, 2, 10, QLatin1Char('0')));
    }

    // Design values of the two clients. The UDP client opens its broadcast
    // socket here, so the same socket carries every datagram of the run.
    IdSysLog->BeginLoading();
    IdSysLog->SetActive(true);
    IdSysLog->SetBroadcastEnabled(true);
    IdSysLog->SetHost("127.0.0.1");
    IdSysLog->SetReceiveTimeout(2000);
    IdSysLog->EndLoading();
    IdTCPSysLogClient->SetPort(0);
    IdTCPSysLogClient->SetReadTimeout(0);
    IdTCPSysLogClient->SetMaxLineAction(maException);

    Timer.setObjectName(QStringLiteral("Timer"));
    Timer.stop();

    BuildMenu();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    BuildHeader(central);
    column->addWidget(TntPanelHeader);

    Splitter2 = new QSplitter(Qt::Vertical, central);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setHandleWidth(kSplitterWidth);
    Splitter2->setChildrenCollapsible(false);
    Splitter2->addWidget(BuildMessagePanel());
    Splitter2->addWidget(BuildHistoryGroup());
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    column->addWidget(Splitter2, 1);
    setCentralWidget(central);

    TntStatusBar = new QStatusBar(this);
    TntStatusBar->setObjectName(QStringLiteral("TntStatusBar"));
    statusPanel_ = new QLabel(TntStatusBar);
    statusPanel_->setObjectName(QStringLiteral("statusPanel"));
    statusPanel_->setTextFormat(Qt::PlainText);
    TntStatusBar->addWidget(statusPanel_, 1);
    setStatusBar(TntStatusBar);

    SetTabOrder();
    ConnectHandlers();

    resize(kDesignSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), kDesignSize);
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    TntComboBoxTCPUDP->setFocus(Qt::OtherFocusReason);

    FormCreate();
}

TFormSender::~TFormSender() = default;

void TFormSender::BuildMenu() {
    ActionManager = new QObject(this);
    ActionManager->setObjectName(QStringLiteral("ActionManager"));

    auto makeAction = [this](const char* name, const char* caption, int image, QKeySequence key,
                             const QString& hint) {
        auto* action =
            new QAction(imageActionList_[image], QString::fromLatin1(caption), ActionManager);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setStatusTip(hint);
        if (!hint.isEmpty()) action->setToolTip(hint);  // no hint: nothing pops up
        action->setIconVisibleInMenu(true);
        addAction(action);  // short-cuts work from every control of the window
        return action;
    };
    ActionClose = makeAction("ActionClose", "&Close", 1, QKeySequence(Qt::CTRL | Qt::Key_Q),
                             Hint("Close the application..."));
    ActionHelp = makeAction("ActionHelp", "&Lumbrelle Help", 2, QKeySequence(Qt::Key_F12), {});
    ActionHomePage = makeAction("ActionHomePage", "&Quorvex Home Page", 3,
                                QKeySequence(Qt::Key_F11), Hint("Open Quorvex home page..."));
    // A doubled ampersand in the designer's hint is a literal one.
    ActionFAQPage = makeAction("ActionFAQPage", "&FAQ Page", 4, QKeySequence(Qt::Key_F10),
                               Hint("Open the Q&A web page..."));
    ActionAbout = makeAction("ActionAbout", "&About...", 5, QKeySequence(Qt::Key_F9), {});

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("ActionMainMenuBar"));
    // The menu bar keeps a font of its own, 12 pixels in the default face,
    // and the flat light highlight.
    QFont barFont = QApplication::font();
    barFont.setPixelSize(12);
    bar->setFont(barFont);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Highlight, QColor(247, 246, 238));
    barPalette.setColor(QPalette::HighlightedText, QColor(Qt::black));
    bar->setPalette(barPalette);

    menuSysLog = bar->addMenu(QStringLiteral("&SysLog"));
    menuSysLog->setObjectName(QStringLiteral("menuSysLog"));
    menuSysLog->addAction(ActionClose);

    menuAbout = bar->addMenu(QStringLiteral("&About"));
    menuAbout->setObjectName(QStringLiteral("menuAbout"));
    menuAbout->addAction(ActionHelp);
    menuAbout->addSeparator();
    menuAbout->addAction(ActionHomePage);
    menuAbout->addAction(ActionFAQPage);
    menuAbout->addSeparator();
    menuAbout->addAction(ActionAbout);

    for (QMenu* menu : {menuSysLog, menuAbout}) {
        menu->setFont(barFont);
        menu->setPalette(barPalette);
        menu->setToolTipsVisible(true);
    }
}

void TFormSender::BuildHeader(QWidget* parent) {
    TntPanelHeader = new QFrame(parent);
    TntPanelHeader->setObjectName(QStringLiteral("TntPanelHeader"));
    TntPanelHeader->setFixedHeight(kHeaderHeight);
    auto* headerLayout = new QVBoxLayout(TntPanelHeader);
    headerLayout->setContentsMargins(0, 0, 0, 0);

    Panel1 = new QFrame(TntPanelHeader);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    headerLayout->addWidget(Panel1);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(1, 1, 1, 1);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/lumbrelle/banner.jpg")));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAutoFillBackground(true);
    QPalette imagePalette = Image1->palette();
    imagePalette.setColor(QPalette::Window, QColor(0x0c, 0x2a, 0x4a));  // banner's edge colour
    Image1->setPalette(imagePalette);
    Image1->setMinimumWidth(1);
    panelLayout->addWidget(Image1);

    // The animation sits over the right end of the banner, as the banner was
    // drawn to leave room for it.
    auto* overlay = new QHBoxLayout(Image1);
    overlay->setContentsMargins(0, 0, 2, 0);
    overlay->addStretch(1);
    AnimateWidget = new Animate(Image1);
    AnimateWidget->setObjectName(QStringLiteral("Animate"));
    AnimateWidget->setFixedSize(96, 61);
    overlay->addWidget(AnimateWidget, 0, Qt::AlignVCenter);
}

QWidget* TFormSender::BuildMessagePanel() {
    TntPanelMessageFunction = new QWidget;
    TntPanelMessageFunction->setObjectName(QStringLiteral("TntPanelMessageFunction"));
    auto* panelLayout = new QHBoxLayout(TntPanelMessageFunction);
    panelLayout->setContentsMargins(0, 0, 0, 0);

    Splitter1 = new QSplitter(Qt::Horizontal, TntPanelMessageFunction);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(kSplitterWidth);
    Splitter1->setChildrenCollapsible(false);
    panelLayout->addWidget(Splitter1);

    // ---- "SysLog Message": labels at x 15, controls at x 75.
    TntGroupBoxMessageDetail = new QGroupBox(QStringLiteral("SysLog Message"), Splitter1);
    TntGroupBoxMessageDetail->setObjectName(QStringLiteral("TntGroupBoxMessageDetail"));
    auto* grid = new QGridLayout(TntGroupBoxMessageDetail);
    grid->setContentsMargins(15, 6, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->setColumnMinimumWidth(0, 75 - 15 - 6);
    grid->setColumnStretch(2, 1);

    TntComboBoxTCPUDP = MakeList(QStringLiteral("TntComboBoxTCPUDP"), TntGroupBoxMessageDetail);
    TntComboBoxTCPUDP->addItems({kUdp, kTcp});
    TntComboBoxTCPUDP->setCurrentIndex(0);

    TntEditIP = MakeEdit(QStringLiteral("TntEditIP"), QStringLiteral("127.0.0.1"), kWideControl,
                         TntGroupBoxMessageDetail);
    TntEditPort = MakeEdit(QStringLiteral("TntEditPort"), QStringLiteral("514"), kNarrowControl,
                           TntGroupBoxMessageDetail);

    TntComboBoxFac = MakeList(QStringLiteral("TntComboBoxFac"), TntGroupBoxMessageDetail);
    for (std::string_view name : FacilityDisplayNames()) {
        TntComboBoxFac->addItem(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    TntComboBoxFac->setCurrentIndex(0);

    TntComboBoxSev = MakeList(QStringLiteral("TntComboBoxSev"), TntGroupBoxMessageDetail);
    for (std::string_view name : SeverityDisplayNames()) {
        TntComboBoxSev->addItem(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    TntComboBoxSev->setCurrentIndex(0);

    MemoMsg = new QPlainTextEdit(TntGroupBoxMessageDetail);
    MemoMsg->setObjectName(QStringLiteral("MemoMsg"));
    MemoMsg->setFixedSize(kWideControl, 69);
    MemoMsg->setTabChangesFocus(true);
    GuardLongParagraphs(MemoMsg);

    const std::pair<const char*, QWidget*> rows[] = {
        {"TCP/UDP", TntComboBoxTCPUDP}, {"IP", TntEditIP},
        {"Port", TntEditPort},          {"Facility", TntComboBoxFac},
        {"Severity", TntComboBoxSev},   {"Message", MemoMsg},
    };
    int row = 0;
    for (const auto& [caption, control] : rows) {
        QLabel* label = MakeLabel(QString::fromLatin1(caption), TntGroupBoxMessageDetail);
        label->setBuddy(control);
        grid->addWidget(label, row, 0, control == MemoMsg ? Qt::AlignTop : Qt::AlignVCenter);
        grid->addWidget(control, row, 1, Qt::AlignLeft);
        ++row;
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);  // 75-wide buttons at x 75, 155, 235
    TntButtonSend =
        MakeButton(QStringLiteral("TntButtonSend"), QStringLiteral("Send"),
                   Hint("Click to send one SysLog message..."), TntGroupBoxMessageDetail);
    TntButtonClear = MakeButton(QStringLiteral("TntButtonClear"), QStringLiteral("Clear"),
                                Hint("Clear the below message lists..."), TntGroupBoxMessageDetail);
    TntButtonTCPConnect =
        MakeButton(QStringLiteral("TntButtonTCPConnect"), QStringLiteral("Connect"),
                   Hint("Click to connect SysLog TCP server..."), TntGroupBoxMessageDetail);
    TntButtonTCPConnect->setEnabled(false);
    TntButtonTCPConnect->setVisible(false);
    buttons->addWidget(TntButtonSend);
    buttons->addWidget(TntButtonClear);
    buttons->addWidget(TntButtonTCPConnect);
    buttons->addStretch(1);
    grid->addLayout(buttons, row, 1);
    grid->setRowStretch(row + 1, 1);
    Splitter1->addWidget(TntGroupBoxMessageDetail);

    // ---- Auto-sender, 192 wide at the right.
    TntPanelRightFunction = new QWidget(Splitter1);
    TntPanelRightFunction->setObjectName(QStringLiteral("TntPanelRightFunction"));
    auto* rightLayout = new QVBoxLayout(TntPanelRightFunction);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    TntGroupBoxScheduler =
        new QGroupBox(QStringLiteral("Auto-Sender - Off"), TntPanelRightFunction);
    TntGroupBoxScheduler->setObjectName(QStringLiteral("TntGroupBoxScheduler"));
    rightLayout->addWidget(TntGroupBoxScheduler);

    auto* scheduler = new QGridLayout(TntGroupBoxScheduler);
    scheduler->setContentsMargins(15, 6, 4, 6);
    scheduler->setHorizontalSpacing(4);
    scheduler->setVerticalSpacing(6);
    scheduler->setColumnMinimumWidth(0, 84 - 15 - 4);
    TntEditInterval = MakeEdit(QStringLiteral("TntEditInterval"), QStringLiteral("1000"),
                               kNarrowControl, TntGroupBoxScheduler);
    TntEditInterval->setToolTip(Hint("Auto-sender interval (ms)"));
    QLabel* intervalLabel = MakeLabel(QStringLiteral("Interval"), TntGroupBoxScheduler);
    intervalLabel->setBuddy(TntEditInterval);
    scheduler->addWidget(intervalLabel, 0, 0);
    scheduler->addWidget(TntEditInterval, 0, 1);
    scheduler->addWidget(MakeLabel(QStringLiteral("ms"), TntGroupBoxScheduler), 0, 2);
    TntButtonStart = MakeButton(QStringLiteral("TntButtonStart"), QStringLiteral("Start"),
                                Hint("Start the auto-sender..."), TntGroupBoxScheduler);
    TntButtonStop = MakeButton(QStringLiteral("TntButtonStop"), QStringLiteral("Stop"),
                               Hint("Stop the auto-sender..."), TntGroupBoxScheduler);
    TntButtonStop->setEnabled(false);
    scheduler->addWidget(TntButtonStart, 1, 1);
    scheduler->addWidget(TntButtonStop, 2, 1);
    scheduler->setColumnStretch(3, 1);
    scheduler->setRowStretch(3, 1);
    Splitter1->addWidget(TntPanelRightFunction);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);

    return TntPanelMessageFunction;
}

QWidget* TFormSender::BuildHistoryGroup() {
    TntGroupBoxMessageHistory = new QGroupBox(QStringLiteral("Messages"));
    TntGroupBoxMessageHistory->setObjectName(QStringLiteral("TntGroupBoxMessageHistory"));
    auto* layout = new QHBoxLayout(TntGroupBoxMessageHistory);
    layout->setContentsMargins(4, 4, 4, 4);

    historyArea = new QSplitter(Qt::Horizontal, TntGroupBoxMessageHistory);
    historyArea->setObjectName(QStringLiteral("historyArea"));
    historyArea->setHandleWidth(kSplitterWidth);
    historyArea->setChildrenCollapsible(false);
    layout->addWidget(historyArea);

    TntListViewSend = new QTableView(historyArea);
    TntListViewSend->setObjectName(QStringLiteral("TntListViewSend"));
    TntListViewSend->setToolTip(Hint("Double Click to show the message..."));
    // The list keeps its own font when the window's font is adapted.
    QFont listFont(QStringLiteral("MS Sans Serif"));
    listFont.setPixelSize(11);
    TntListViewSend->setFont(listFont);
    auto* headersOnly = new QStandardItemModel(0, 5, TntListViewSend);
    headersOnly->setHorizontalHeaderLabels({QStringLiteral("DateTime"), QStringLiteral("IP"),
                                            QStringLiteral("Facility"), QStringLiteral("Severity"),
                                            QStringLiteral("Message")});
    InstallHistoryModel(headersOnly);
    historyArea->addWidget(TntListViewSend);

    TntGroupBoxSysLogMessageDetails = new QGroupBox(QStringLiteral("Message Details"), historyArea);
    TntGroupBoxSysLogMessageDetails->setObjectName(
        QStringLiteral("TntGroupBoxSysLogMessageDetails"));
    const QString hideHint = Hint("Double Click to hide the message...");
    TntGroupBoxSysLogMessageDetails->setToolTip(hideHint);
    TntGroupBoxSysLogMessageDetails->resize(kDetailsPanelWidth,
                                            TntGroupBoxSysLogMessageDetails->height());
    auto* details = new QVBoxLayout(TntGroupBoxSysLogMessageDetails);
    details->setContentsMargins(4, 4, 4, 4);

    TntPanelInfo = new QWidget(TntGroupBoxSysLogMessageDetails);
    TntPanelInfo->setObjectName(QStringLiteral("TntPanelInfo"));
    TntPanelInfo->setToolTip(hideHint);
    TntPanelInfo->setFixedHeight(kInfoPanelHeight);
    auto* info = new QGridLayout(TntPanelInfo);
    info->setContentsMargins(4, 0, 0, 0);
    info->setVerticalSpacing(1);
    info->setColumnMinimumWidth(0, 70 - 4 - info->horizontalSpacing());
    auto valueLabel = [this](const char* name, const char* text) {
        QLabel* label = MakeLabel(QString::fromLatin1(text), TntPanelInfo);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    TntLabelDateTime = valueLabel("TntLabelDateTime", "DateTime");
    TntLabelIP = valueLabel("TntLabelIP", "IP");
    TntLabelFacility = valueLabel("TntLabelFacility", "Facility");
    TntLabelSeverity = valueLabel("TntLabelSeverity", "Severity");
    const std::pair<const char*, QLabel*> infoRows[] = {
        {"DateTime : ", TntLabelDateTime}, {"From IP : ", TntLabelIP},
        {"Facility : ", TntLabelFacility}, {"Severity : ", TntLabelSeverity},
        {"Message : ", nullptr},
    };
    int row = 0;
    for (const auto& [caption, value] : infoRows) {
        info->addWidget(MakeLabel(QString::fromLatin1(caption), TntPanelInfo), row, 0);
        if (value != nullptr) info->addWidget(value, row, 1);
        ++row;
    }
    info->setColumnStretch(1, 1);
    details->addWidget(TntPanelInfo);

    TntMemoSysLogMsg = new QPlainTextEdit(TntGroupBoxSysLogMessageDetails);
    TntMemoSysLogMsg->setObjectName(QStringLiteral("TntMemoSysLogMsg"));
    TntMemoSysLogMsg->setReadOnly(true);
    GuardLongParagraphs(TntMemoSysLogMsg);
    TntMemoSysLogMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TntMemoSysLogMsg->setToolTip(hideHint);
    details->addWidget(TntMemoSysLogMsg, 1);
    historyArea->addWidget(TntGroupBoxSysLogMessageDetails);
    historyArea->setStretchFactor(0, 1);
    historyArea->setStretchFactor(1, 0);

    TntSplitterSysLog = historyArea->handle(1);
    TntSplitterSysLog->setObjectName(QStringLiteral("TntSplitterSysLog"));
    TntGroupBoxSysLogMessageDetails->setVisible(false);
    TntSplitterSysLog->setVisible(false);

    return TntGroupBoxMessageHistory;
}

void TFormSender::InstallHistoryModel(QAbstractItemModel* model) {
    QTableView* view = TntListViewSend;
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setIconSize(QSize(16, 16));
    view->setSortingEnabled(false);  // the list sorts once per header click
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(18);
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(true);  // "Message" fills the rest
    const int widths[] = {DateTimeColumnWidth(*view, 135), 65, 100, 80};
    for (int column = 0; column < 4 && column < model->columnCount(); ++column) {
        header->resizeSection(column, widths[column]);
    }
}

void TFormSender::SetTabOrder() {
    // The message panel first, so the protocol list has the focus when the
    // window opens; the hidden Connect button keeps its place before Send.
    QWidget* order[] = {TntComboBoxTCPUDP, TntEditIP,       TntEditPort,         TntComboBoxFac,
                        TntComboBoxSev,    MemoMsg,         TntButtonTCPConnect, TntButtonSend,
                        TntButtonClear,    TntEditInterval, TntButtonStart,      TntButtonStop,
                        TntListViewSend,   TntMemoSysLogMsg};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void TFormSender::ConnectHandlers() {
    connect(ActionClose, &QAction::triggered, this, &TFormSender::ActionCloseExecute);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TFormSender::OnFocusWindowChanged);
    ConnectSendingHandlers();
    ConnectHelpHandlers();
}

void TFormSender::SetStatusText(const QString& text) {
    // The panel has one line: network error texts carry a CR LF pair, shown
    // there as a blank. The panel's text stays exactly the text that was set.
    statusText_ = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    shown.replace(u'\r', u' ');
    shown.replace(u'\n', u' ');
    statusPanel_->setText(shown);
}

QString TFormSender::StatusText() const {
    return statusText_;
}

void TFormSender::AdaptFormFont(QWidget& window) {
    QFont font = window.font();
    if (font.family().compare(kSegoeUi, Qt::CaseInsensitive) == 0) return;
    // A font given in pixels has no point size of its own; take the one it
    // shows at on this screen.
    const int points = font.pointSize() > 0
                           ? font.pointSize()
                           : qMax(1, qRound(font.pixelSize() * 72.0 / window.logicalDpiY()));
    const int largerSize = points + 1;
    font.setFamily(kSegoeUi);
    // The font reports the face it was given, installed or not; the font
    // matcher draws the nearest installed face in its place.
    if (font.family().compare(kSegoeUi, Qt::CaseInsensitive) == 0) {
        font.setPointSize(largerSize);
    } else {
        font.setFamily(QStringLiteral("Tahoma"));
    }
    window.setFont(font);
}

void TFormSender::FormCreate() {
    AdaptFormFont(*this);
    // The details panel shows the whole caption and every facility and
    // severity name in the adapted font; the panel grows beyond its design
    // width where that needs it. The value labels share one column.
    const QFontMetrics metrics = TntLabelDateTime->fontMetrics();
    int valueWidth = metrics.horizontalAdvance(WidestCaption(metrics));
    auto fit = [&](std::string_view name) {
        valueWidth = std::max(valueWidth, metrics.horizontalAdvance(QString::fromLatin1(
                                              name.data(), static_cast<qsizetype>(name.size()))));
    };
    for (std::string_view name : FacilityDisplayNames()) fit(name);
    for (std::string_view name : SeverityDisplayNames()) fit(name);
    TntLabelDateTime->setMinimumWidth(valueWidth);
    // One taskbar entry and minimising the window itself are what Qt gives a
    // main window already; there is no hidden owner window to restyle.
    GetLocalHostIdentity();  // failing leaves the name empty; the window opens all the same
    LocalHostName = ::lumbrelle::LocalHostName();
}

void TFormSender::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (designSizesApplied_ || event->spontaneous()) return;
    designSizesApplied_ = true;
    // Splitter sizes are pixels only once the bands have their geometry.
    Splitter1->setSizes({Splitter1->width() - kRightPanelWidth - kSplitterWidth, kRightPanelWidth});
    Splitter2->setSizes(
        {kMessagePanelHeight, Splitter2->height() - kMessagePanelHeight - kSplitterWidth});
}

void TFormSender::OnFocusWindowChanged(QWindow* focus) {
    if (focus == nullptr) return;  // focus went to another program, or nowhere
    // A drop-down list or a tooltip is part of the window, not another one.
    if (focus->type() == Qt::Popup || focus->type() == Qt::ToolTip) return;
    QWindow* previous = lastFocusWindow_;
    lastFocusWindow_ = focus;
    if (focus != windowHandle()) return;
    // First activation, or focus back from another window of this program.
    // Coming back from another program finds this window as the last one.
    if (previous == nullptr || previous != focus) FormActivate();
}

void TFormSender::FormActivate() {
    // The clip is opened again on every activation; anything that goes wrong
    // leaves the area empty, without a message.
    try {
        const QString path = HeaderAnimationPath(AppPath());
        if (path.isEmpty()) throw AviError("no application path");
        AnimateWidget->Open(path);
        AnimateWidget->Play(1, 30, 1);
    } catch (const std::exception&) {
        AnimateWidget->Close();
    }
}

QString TFormSender::HeaderAnimationPath(const std::string& appPath) {
    if (appPath.empty()) return {};
    return QString::fromLocal8Bit(appPath) + kAnimationFile;
}

bool TFormSender::UdpSelected() const {
    return TntComboBoxTCPUDP->currentText() == kUdp;
}

void TFormSender::ActionCloseExecute() {
    QCoreApplication::quit();
}

void TFormSender::closeEvent(QCloseEvent* event) {
    // The close box ends the program even while another top-level window of
    // it (the About box, the help viewer) stays open.
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) QCoreApplication::quit();
}

}  // namespace lumbrelle
