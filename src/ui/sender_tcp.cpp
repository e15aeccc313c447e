// Protocol choice and the window's one TCP connection.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "net/tcp_client.h"
#include "ui/app_error.h"
#include "ui/sender.h"

namespace lumbrelle {

namespace {

const QString kUdpPort = QStringLiteral("514");
const QString kTcpPort = QStringLiteral("1468");
const QString kConnected = QStringLiteral("TCP SysLog Server connected");
const QString kDisconnected = QStringLiteral("TCP SysLog Server disconnected");
const QString kConnect = QStringLiteral("Connect");
const QString kDisconnect = QStringLiteral("Disconnect");

}  // namespace

void TFormSender::TntComboBoxTCPUDPSelect() {
    // Whatever port the user typed is replaced; an open connection stays open.
    if (UdpSelected()) {
        TntButtonTCPConnect->setEnabled(false);
        TntEditPort->setText(kUdpPort);
    } else {
        TntButtonTCPConnect->setEnabled(true);
        TntEditPort->setText(kTcpPort);
    }
}

void TFormSender::SetTcpConnection(bool open) {
    if (!open) {
        IdTCPSysLogClient->CloseConnection();
        return;
    }
    // Host before Port, both before the connect; a port text that does not
    // convert fails here, before any network activity.
    IdTCPSysLogClient->SetHost(TntEditIP->text().toLocal8Bit().toStdString());
    IdTCPSysLogClient->SetPort(StrToInt(TntEditPort->text()));
    IdTCPSysLogClient->OpenConnection(5000);
}

void TFormSender::TntButtonTCPConnectClick() {
    try {
        const bool open = !IdTCPSysLogClient->IsConnected();
        // The fields a connect reads are refused the way the send command
        // refuses them, before any network activity.
        if (open && !ValidateInput()) return;
        SetTcpConnection(open);
    } catch (const std::exception& error) {
        ShowApplicationError(error, this);
    } catch (...) {
        ShowApplicationError(QStringLiteral("Unknown error"), this);
    }
}

void TFormSender::IdTCPSysLogClientConnected() {
    SetStatusText(kConnected);
    TntButtonTCPConnect->setText(kDisconnect);
}

void TFormSender::IdTCPSysLogClientDisconnected() {
    SetStatusText(kDisconnected);
    TntButtonTCPConnect->setText(kConnect);
}

}  // namespace lumbrelle
