/*
 * Wraps one IPv4 socket and the addresses recorded for it. AllocateSocket and CloseSocket manage
 * the descriptor. Bind and the UpdateBinding calls convert between dotted text and sockaddr_in
 * through the two helpers here, and report failures through CheckSocketResult, which maps errno to
 * a Windows Sockets code.
 */
#include "net/socket_handle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "common/exceptions.h"
#include "net/stack.h"

namespace lumbrelle {

namespace {

sockaddr_in MakeAddress(const std::string& ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only the low 16 bits of a port reach the address record.
    addr.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    // An empty ip leaves sin_addr all zero, the any address.
    if (!ip.empty()) {
        const auto bytes = AddressToBytes(ip);
        std::memcpy(&addr.sin_addr, bytes.data(), 4);
    }
    return addr;
}

void ReadAddress(const sockaddr_in& addr, std::string& ip, int& port) {
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &addr.sin_addr, 4);
    ip = AddressToText(bytes);
    port = ntohs(addr.sin_port);
}

}  // namespace

void TIdSocketHandle::AllocateSocket(int type, int protocol) {
    // The old socket is closed first, so reallocating does not leave the previous descriptor open.
    CloseSocket();
    handle_.reset(CreateSocket(type, protocol));
}

void TIdSocketHandle::CloseSocket() {
    if (!handle_.valid()) return;
    // The layer's close: the sending direction first, so the peer reads an
    // orderly end of stream; results are not examined.
    ::shutdown(handle_.get(), SHUT_WR);
    handle_.reset();
}

void TIdSocketHandle::Reset() {
    CloseSocket();
    ip_.clear();
    port_ = 0;
    peerIp_.clear();
    peerPort_ = 0;
}

void TIdSocketHandle::Bind(const std::string& ip, int port) {
    // Checked before conversion, since AddressToBytes assumes a dotted quad.
    if (!ip.empty() && !IsDottedQuad(ip)) throw EIdSocketError(wsa::kEINVAL);
    const sockaddr_in addr = MakeAddress(ip, port);
    const int rc = ::bind(handle_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // EADDRINUSE is listed as ignored, so CheckSocketResult returns true for it instead of
    // throwing. Any other failure throws EIdSocketError from inside the call.
    if (CheckSocketResult(rc, {wsa::kEADDRINUSE})) throw EIdCouldNotBindSocket();
}

void TIdSocketHandle::UpdateBindingLocal() {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    CheckSocketResult(::getsockname(handle_.get(), reinterpret_cast<sockaddr*>(&addr), &len));
    ReadAddress(addr, ip_, port_);
}

void TIdSocketHandle::UpdateBindingPeer() {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    CheckSocketResult(::getpeername(handle_.get(), reinterpret_cast<sockaddr*>(&addr), &len));
    ReadAddress(addr, peerIp_, peerPort_);
}

void TIdSocketHandle::SetPeer(const std::string& ip, int port) {
    // Stored as given, without validation.
    peerIp_ = ip;
    peerPort_ = port;
}

}  // namespace lumbrelle
