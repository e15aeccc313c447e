// The auto-sender: Start, Stop and the timer's tick.

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "common/int_conversion.h"
#include "ui/app_error.h"
#include "ui/history_model.h"
#include "ui/sender.h"

namespace lumbrelle {

namespace {

const QString kCaptionOn = QStringLiteral("Auto-Sender - On");
const QString kCaptionOff = QStringLiteral("Auto-Sender - Off");
const QString kStatusOn = QStringLiteral("Auto-Sender - On.");
const QString kStatusOff = QStringLiteral("Auto-Sender - Off.");
const QString kDefaultInterval = QStringLiteral("1000");

}  // namespace

void TFormSender::TntButtonStartClick() {
    if (!ValidateInput()) return;
    // Any text that does not convert silently becomes 1000; a negative value
    // is kept and read by the timer as an unsigned number of milliseconds.
    std::uint32_t interval = 1000;
    if (const auto value = ParseInteger(TntEditInterval->text().toLocal8Bit().toStdString())) {
        interval = static_cast<std::uint32_t>(*value);
    } else {
        TntEditInterval->setText(kDefaultInterval);
    }
    Timer.setInterval(interval);
    try {
        Timer.start();
    } catch (const ETimerUnavailable& error) {
        ShowApplicationError(error, this);
        return;  // buttons, caption and status keep their state
    }
    TntButtonStart->setEnabled(false);
    TntButtonStop->setEnabled(true);
    TntGroupBoxScheduler->setTitle(kCaptionOn);
    SetStatusText(kStatusOn);
}

void TFormSender::TntButtonStopClick() {
    Timer.stop();
    // Rows held back for the list's next frame are all there once it stops.
    historyModel_->ShowHeldRows();
    TntButtonStart->setEnabled(true);
    TntButtonStop->setEnabled(false);
    TntGroupBoxScheduler->setTitle(kCaptionOff);
    SetStatusText(kStatusOff);
}

void TFormSender::TimerTimer() {
    // A validation box is open (this tick's, an earlier one's or the Send
    // button's): its own message loop delivers ticks, and each would find the
    // same invalid input and open one more box inside it. The user is already
    // being asked; let that box finish.
    if (validationBoxOpen_) return;
    try {
        // A failing validation stops the timer before its box is shown, so no
        // further tick arrives while the box waits for the user.
        if (ValidateInput([this] { Timer.stop(); })) {
            SendSysLogMessage();
        } else {
            TntButtonStopClick();
        }
    } catch (...) {
        ShowApplicationError(QStringLiteral("Unknown error"), this);
    }
}

}  // namespace lumbrelle
