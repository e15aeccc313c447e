/*
 * Sends syslog text as UDP datagrams through one lazily created datagram socket held in binding_.
 * SendText builds and stamps a message, SendLogRecord composes its text, SendString aims it at
 * host_ and port_, and SendBytes resolves the host, ensures the socket and calls sendto. Active
 * only reflects whether that socket exists. Between BeginLoading and EndLoading, writes to Active
 * are only remembered in streamedActive_ and are applied when loading ends.
 */
#include "net/udp_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/exceptions.h"
#include "common/local_clock.h"

namespace lumbrelle {

TIdSysLog::TIdSysLog() = default;

TIdSysLog::~TIdSysLog() {
    // Cleared first so that SetActive really releases the socket instead of only remembering
    // false.
    loading_ = false;
    SetActive(false);
}

void TIdSysLog::SetActive(bool value) {
    if (loading_) {
        streamedActive_ = value;
        return;
    }
    if (value == IsActive()) return;
    if (value) {
        EnsureSocket();
    } else {
        ReleaseSocket();
    }
}

void TIdSysLog::SetBroadcastEnabled(bool value) {
    if (value == broadcastEnabled_) return;
    broadcastEnabled_ = value;
    if (IsActive()) ApplyBroadcast();
}

void TIdSysLog::BeginLoading() {
    loading_ = true;
    streamedActive_ = false;
}

void TIdSysLog::EndLoading() {
    if (!loading_) return;
    loading_ = false;
    // loading_ is cleared before SetActive so that the remembered value takes effect. For example,
    // BeginLoading, SetActive(true), EndLoading allocates the socket only at this point.
    const bool value = streamedActive_;
    streamedActive_ = false;
    SetActive(value);
}

void TIdSysLog::ReleaseSocket() {
    binding_.reset();
}

bool TIdSysLog::IsActive() const {
    return (binding_ && binding_->HandleAllocated()) || (loading_ && streamedActive_);
}

TIdSocketHandle& TIdSysLog::EnsureSocket() {
    if (!binding_) binding_ = std::make_unique<TIdSocketHandle>();
    if (!binding_->HandleAllocated()) {
        // Allocating before ApplyBroadcast matters: ApplyBroadcast calls EnsureSocket again, which
        // now finds the handle allocated and returns instead of recursing.
        binding_->AllocateSocket(kSocketTypeDatagram);
        ApplyBroadcast();
    }
    return *binding_;
}

void TIdSysLog::ApplyBroadcast() {
    TIdSocketHandle& binding = EnsureSocket();
    // Set in both directions every time: a fresh socket's default is not
    // relied upon.
    const int value = broadcastEnabled_ ? -1 : 0;
    CheckSocketResult(
        ::setsockopt(binding.Handle(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value));
}

void TIdSysLog::SendText(const std::string& text, TIdSyslogFacility facility,
                         TIdSyslogSeverity severity) {
    TIdSysLogMessage message;
    message.Msg().SetText(text);
    message.SetFacility(facility);
    message.SetSeverity(severity);
    SendLogRecord(message, true);
}

void TIdSysLog::SendLogRecord(TIdSysLogMessage& message, bool stampNow) {
    if (stampNow) message.SetMessageTime(CurrentClock().Now());
    SendString(message.ComposeText());
}

void TIdSysLog::SendString(const std::string& data) {
    SendBytes(host_, port_, data.data(), data.size());
}

void TIdSysLog::SendBytes(const std::string& host, int port, const void* bytes, std::size_t count) {
    // The lookup comes before EnsureSocket, so a lookup that throws leaves no newly created socket
    // behind.
    const std::array<std::uint8_t, 4> address = AddressToBytes(LookupHost(host));
    TIdSocketHandle& binding = EnsureSocket();

    sockaddr_in target{};
    target.sin_family = AF_INET;
    // Only the low 16 bits are kept: a port of 70000 becomes 4464.
    target.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    std::memcpy(&target.sin_addr, address.data(), 4);
    const ssize_t sent = ::sendto(binding.Handle(), bytes, count, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (sent == -1) {
        if (CheckSocketResult(-1, {wsa::kEMSGSIZE})) throw EIdPackageSizeTooBig();
    }
    if (static_cast<std::size_t>(sent) != count) throw EIdNotAllBytesSent();
}

}  // namespace lumbrelle
