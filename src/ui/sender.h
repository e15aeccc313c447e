#pragma once

// The program's one working window. The controls carry their designer names
// both as members and as Qt object names, so the command handlers (each group
// in its own sender_*.cpp) and the tests reach them the same way.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include "syslog/codes.h"
#include "ui/precise_timer.h"

class QAbstractItemModel;
class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QSplitterHandle;
class QStatusBar;
class QTableView;
class QWidget;
class QWindow;

namespace lumbrelle {

class Animate;
class HistoryModel;
class TIdSysLog;
class TIdTCPClient;

class TFormSender : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormSender(QWidget* parent = nullptr);
    ~TFormSender() override;

    // Moves a window designed in "MS Sans Serif" to "Segoe UI", one point
    // larger, unless it already uses "Segoe UI". Controls with a font of their
    // own keep it.
    static void AdaptFormFont(QWidget& window);

    // The header animation's file under the application folder; empty when
    // that folder is unknown, so the root folder's file is never taken.
    static QString HeaderAnimationPath(const std::string& appPath);

    // The status bar has one panel; every command reports through these.
    void SetStatusText(const QString& text);
    QString StatusText() const;

    // Installs the history model (or any model with the five history columns)
    // and reapplies the column widths and view settings, which a model change
    // resets.
    void InstallHistoryModel(QAbstractItemModel* model);

    // Sixteen 16x16 images shared by the menu and the history list; index as in
    // the designer's image list (1 close, 2 help, ..., 8-15 severities).
    const std::array<QIcon, 16>& ImageActionList() const { return imageActionList_; }

    // Host name determined by FormCreate; empty when it could not be read.
    std::string LocalHostName;

    // ---- Header
    QFrame* TntPanelHeader = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    Animate* AnimateWidget = nullptr;  // objectName "Animate"

    // ---- Message panel: "SysLog Message" group
    QWidget* TntPanelMessageFunction = nullptr;
    QSplitter* Splitter1 = nullptr;
    QGroupBox* TntGroupBoxMessageDetail = nullptr;
    QComboBox* TntComboBoxTCPUDP = nullptr;
    QLineEdit* TntEditIP = nullptr;
    QLineEdit* TntEditPort = nullptr;
    QComboBox* TntComboBoxFac = nullptr;
    QComboBox* TntComboBoxSev = nullptr;
    QPlainTextEdit* MemoMsg = nullptr;  // holds 8-bit text: read with toLocal8Bit
    QPushButton* TntButtonSend = nullptr;
    QPushButton* TntButtonClear = nullptr;
    QPushButton* TntButtonTCPConnect = nullptr;

    // ---- Auto-sender group
    QWidget* TntPanelRightFunction = nullptr;
    QGroupBox* TntGroupBoxScheduler = nullptr;
    QLineEdit* TntEditInterval = nullptr;
    QPushButton* TntButtonStart = nullptr;
    QPushButton* TntButtonStop = nullptr;
    PreciseTimer Timer;  // disabled until the auto-sender starts

    // ---- History group
    QSplitter* Splitter2 = nullptr;
    QGroupBox* TntGroupBoxMessageHistory = nullptr;
    QSplitter* historyArea = nullptr;  // list | details panel
    QTableView* TntListViewSend = nullptr;
    // The handle between list and details panel; hidden with the panel.
    QSplitterHandle* TntSplitterSysLog = nullptr;
    QGroupBox* TntGroupBoxSysLogMessageDetails = nullptr;
    QWidget* TntPanelInfo = nullptr;
    QLabel* TntLabelDateTime = nullptr;
    QLabel* TntLabelIP = nullptr;
    QLabel* TntLabelFacility = nullptr;
    QLabel* TntLabelSeverity = nullptr;
    QPlainTextEdit* TntMemoSysLogMsg = nullptr;

    // ---- Status bar
    QStatusBar* TntStatusBar = nullptr;

    // ---- Menu and actions
    QObject* ActionManager = nullptr;
    QAction* ActionClose = nullptr;
    QAction* ActionHelp = nullptr;
    QAction* ActionHomePage = nullptr;
    QAction* ActionFAQPage = nullptr;
    QAction* ActionAbout = nullptr;
    QMenu* menuSysLog = nullptr;
    QMenu* menuAbout = nullptr;

    // ---- Network clients, created with the window's design values
    std::unique_ptr<TIdSysLog> IdSysLog;
    std::unique_ptr<TIdTCPClient> IdTCPSysLogClient;

    // ---- Send command (sender_send.cpp)
    // Shows the "Information" box and moves the focus when a send may not go
    // ahead; beforeBox runs just before such a box is shown.
    bool ValidateInput(const std::function<void()>& beforeBox = {});
    void SendSysLogMessage();
    static std::string PrepareUdpText(const std::string& text);
    static bool IsInteger(const std::string& text);
    static TIdSyslogPRI ComputeLinePri(TIdSyslogFacility facility, TIdSyslogSeverity severity);
    static std::string BuildLineHeader(const std::string& hostName);
    // The memo's 8-bit text, lines joined by CR LF.
    std::string MemoText() const;

    // ---- History list (sender_history.cpp)
    HistoryModel* History() const { return historyModel_; }
    int CompareHistoryRows(int first, int second, int subItem) const;

    // ---- TCP connection control (sender_tcp.cpp)
    // Whether the protocol list shows UDP; the send command and the protocol
    // choice both ask, so the item text lives in one place.
    bool UdpSelected() const;
    void SetTcpConnection(bool open);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    // The handlers of the controls and actions; tests drive them the way a
    // person does, through clicks and keys on the controls.
    // Send command (sender_send.cpp)
    void TntButtonSendClick();
    // History list (sender_history.cpp)
    void TntListViewSendColumnClick(int column);
    void TntListViewSendClick();
    void TntListViewSendDblClick();
    void TntMemoSysLogMsgDblClick();
    void TntButtonClearClick();
    // Auto-sender (sender_autosend.cpp)
    void TntButtonStartClick();
    void TntButtonStopClick();
    void TimerTimer();
    // TCP connection control (sender_tcp.cpp)
    void TntComboBoxTCPUDPSelect();
    void TntButtonTCPConnectClick();
    void IdTCPSysLogClientConnected();
    void IdTCPSysLogClientDisconnected();
    // Help, web-page and About commands (sender_help.cpp)
    void ActionHelpExecute();
    void ActionHomePageExecute();
    void ActionFAQPageExecute();
    void ActionAboutExecute();
    void ActionCloseExecute();

private:
    // Design width of the details panel beside the history list.
    static constexpr int kDetailsPanelWidth = 210;

    void BuildMenu();
    void BuildHeader(QWidget* parent);
    QWidget* BuildMessagePanel();
    QWidget* BuildHistoryGroup();
    void SetTabOrder();
    void FormCreate();
    void FormActivate();
    void ConnectHandlers();
    void OnFocusWindowChanged(QWindow* focus);
    // Sending, history, auto-sender and TCP handlers (sender_send.cpp).
    void ConnectSendingHandlers();
    // Help, web-page and About actions (sender_help.cpp).
    void ConnectHelpHandlers();
    void SetUpHistory();
    // The program's integer conversion; throws on a text that does not convert.
    static int StrToInt(const QString& text);

    std::array<QIcon, 16> imageActionList_;
    QLabel* statusPanel_ = nullptr;
    QString statusText_;  // exactly as set; the panel shows it on one line
    HistoryModel* historyModel_ = nullptr;
    bool validationBoxOpen_ = false;
    bool designSizesApplied_ = false;
    // The program's last focused window. Focus coming back from another
    // program finds this window here and does not replay the animation.
    QPointer<QWindow> lastFocusWindow_;
};

}  // namespace lumbrelle
