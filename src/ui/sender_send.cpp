// The send command: validation, one message over UDP or TCP, the history row
// and the status text.

#include <stdexcept>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "common/exceptions.h"
#include "common/int_conversion.h"
#include "common/local_clock.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "syslog/codes.h"
#include "syslog/line_builder.h"
#include "syslog/rfc3164.h"
#include "ui/app_error.h"
#include "ui/history_datetime.h"
#include "ui/history_model.h"
#include "ui/sender.h"

namespace lumbrelle {

namespace {

const QString kInformation = QStringLiteral("Information");
const QString kCannotBeEmpty = QStringLiteral("%1 cannot be empty.");
const QString kInvalidInteger = QStringLiteral("%1 is invalid integer or empty.");
const QString kMessageSent = QStringLiteral("SysLog message sent.");
const QString kSendError = QStringLiteral("Sending SysLog Error : ");

// Raised when the server closed the connection before the line could be
// written, on the existing connection and again on a new one.
class EClosedBeforeWrite : public EIdException {
public:
    EClosedBeforeWrite()
        : EIdException("The server closed the connection; the message was not sent.") {}
};

std::string Ansi(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

void TFormSender::ConnectSendingHandlers() {
    SetUpHistory();
    connect(TntButtonSend, &QPushButton::clicked, this, &TFormSender::TntButtonSendClick);
    // activated: the user's pick only; the program's own selection (Clear) does not run it.
    connect(TntComboBoxTCPUDP, &QComboBox::activated, this, &TFormSender::TntComboBoxTCPUDPSelect);
    connect(TntButtonTCPConnect, &QPushButton::clicked, this,
            &TFormSender::TntButtonTCPConnectClick);
    connect(TntButtonStart, &QPushButton::clicked, this, &TFormSender::TntButtonStartClick);
    connect(TntButtonStop, &QPushButton::clicked, this, &TFormSender::TntButtonStopClick);
    connect(&Timer, &PreciseTimer::timeout, this, &TFormSender::TimerTimer);
    IdTCPSysLogClient->OnConnected = [this] { IdTCPSysLogClientConnected(); };
    IdTCPSysLogClient->OnDisconnected = [this] { IdTCPSysLogClientDisconnected(); };
}

int TFormSender::StrToInt(const QString& text) {
    const std::string ansi = Ansi(text);
    if (const auto value = ParseInteger(ansi)) return *value;
    throw std::invalid_argument("'" + ansi + "' is not a valid integer value");
}

std::string TFormSender::MemoText() const {
    // The memo's lines end in CR LF, as the platform's memo joins them, so a
    // multi-line text goes out with its CR LF pairs. The raw text keeps every
    // character as typed (no-break spaces included); blocks are separated by
    // U+2029 and soft line breaks by U+2028.
    QString text = MemoMsg->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\n', QStringLiteral("\r\n"));
    return Ansi(text);
}

bool TFormSender::IsInteger(const std::string& text) {
    return ::lumbrelle::IsInteger(text);
}

std::string TFormSender::PrepareUdpText(const std::string& text) {
    return ::lumbrelle::PrepareUdpText(text);
}

TIdSyslogPRI TFormSender::ComputeLinePri(TIdSyslogFacility facility, TIdSyslogSeverity severity) {
    return ::lumbrelle::ComputeLinePri(facility, severity);
}

std::string TFormSender::BuildLineHeader(const std::string& hostName) {
    return ::lumbrelle::BuildLineHeader(hostName);
}

bool TFormSender::ValidateInput(const std::function<void()>& beforeBox) {
    auto refuse = [&](const QString& text, QLineEdit* field) {
        if (beforeBox) beforeBox();
        validationBoxOpen_ = true;
        QMessageBox box(QMessageBox::Information, kInformation, text, QMessageBox::Ok, this);
        box.exec();
        validationBoxOpen_ = false;
        field->setFocus(Qt::OtherFocusReason);
        return false;
    };
    // Blanks count as text: only an empty field is refused.
    if (TntEditIP->text().isEmpty())
        return refuse(kCannotBeEmpty.arg(QStringLiteral("IP")), TntEditIP);
    if (!IsInteger(Ansi(TntEditPort->text())))
        return refuse(kInvalidInteger.arg(QStringLiteral("Port")), TntEditPort);
    return true;
}

void TFormSender::SendSysLogMessage() {
    const QString facilityText = TntComboBoxFac->currentText();
    const QString severityText = TntComboBoxSev->currentText();
    // By name, never by list position: the list shows UUCP before Clock Daemon One.
    const TIdSyslogFacility facility = FacilityFromDisplayName(Ansi(facilityText));
    const TIdSyslogSeverity severity = SeverityFromDisplayName(Ansi(severityText));
    try {
        const std::string text = MemoText();
        if (UdpSelected()) {
            IdSysLog->SetActive(true);
            IdSysLog->SetHost(Ansi(TntEditIP->text()));
            IdSysLog->SetPort(StrToInt(TntEditPort->text()));
            IdSysLog->SetReceiveTimeout(5000);
            IdSysLog->SendText(PrepareUdpText(text), facility, severity);
        } else {
            if (!IdTCPSysLogClient->IsConnected()) SetTcpConnection(true);
            const std::string line = BuildLine(facility, severity, LocalHostName, text);
            try {
                IdTCPSysLogClient->SendLine(line);
            } catch (const EIdConnClosedGracefully&) {
                // The server had closed, and refused the line: nothing of it
                // arrived, so it goes out once more on a new connection.
                SetTcpConnection(true);
                try {
                    IdTCPSysLogClient->SendLine(line);
                } catch (const EIdConnClosedGracefully&) {
                    throw EClosedBeforeWrite();
                }
            }
        }
        const QByteArray when = HistoryDateTimeText(CurrentClock().Now()).toLocal8Bit();
        const QByteArray ip = TntEditIP->text().toLocal8Bit();
        const QByteArray facilityBytes = facilityText.toLocal8Bit();
        const QByteArray severityBytes = severityText.toLocal8Bit();
        historyModel_->InsertAtTop(View(when), View(ip), View(facilityBytes), View(severityBytes),
                                   text);
        SetStatusText(kMessageSent);
    } catch (const std::exception& error) {
        // Network errors carry a CR LF pair; the status panel shows them on its one line.
        SetStatusText(kSendError + QString::fromLocal8Bit(error.what()));
    }
}

void TFormSender::TntButtonSendClick() {
    try {
        if (ValidateInput()) SendSysLogMessage();
    } catch (...) {
        // Only what is neither ours nor the standard library's gets here.
        ShowApplicationError(QStringLiteral("Unknown error"), this);
    }
}

}  // namespace lumbrelle
