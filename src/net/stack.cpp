#include "net/stack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/exceptions.h"
#include "common/local_address.h"
#include "net/name_services.h"
#include "net/socket_errors.h"

namespace lumbrelle {

namespace {

// The one lock of the network layer: guards the count of live components
// and everything the stack object holds.
std::mutex g_stackMutex;
int g_usageCount = 0;
bool g_stackExists = false;
int g_creationCount = 0;
// Process-wide: start-up is never repeated, even when the stack is
// destroyed and created again.
bool g_startedUp = false;
int g_startupCount = 0;
std::vector<std::string> g_localAddresses;
std::atomic<int> g_lastError{0};

// Sockets on Linux need no start-up; what remains is the flag.
void SocketStartup() {
    g_startedUp = true;
    ++g_startupCount;
}

// Asks the resolver for the IPv4 addresses of a name, in its order.
// Returns the Windows Sockets code of a failure, 0 on success; on success
// `out` is never empty.
int ResolveIPv4(const std::string& name, std::vector<std::string>& out) {
    const NameServices& services = CurrentNameServices();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, or every address comes back once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    errno = 0;
    const int rc = services.GetAddrInfo(name.c_str(), &hints, &answer);
    if (rc != 0) {
        const int savedErrno = errno;
        if (rc != EAI_SYSTEM) return WsaCodeFromResolverError(rc);
        // A system error that left errno at 0 names no failure, yet there is
        // no answer either: report the name as not found.
        return savedErrno == 0 ? wsa::kHOST_NOT_FOUND : WsaCodeFromErrno(savedErrno);
    }
    out.clear();
    for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        std::array<std::uint8_t, 4> bytes;
        std::memcpy(bytes.data(), &sin->sin_addr, 4);
        out.push_back(AddressToText(bytes));
    }
    services.FreeAddrInfo(answer);
    // An answer that holds no IPv4 address is "no data of this kind".
    return out.empty() ? wsa::kNO_DATA : 0;
}

// An address of this machine found without any name lookup: the first IPv4
// address of an interface that is up, one that is not loopback first.
std::string InterfaceAddressWithoutLookup() {
    for (const InterfaceAddress& entry : CurrentNameServices().InterfaceAddresses()) {
        if (entry.up && !entry.loopback) return AddressToText(entry.address);
    }
    return "127.0.0.1";
}

// The stack's lookup as the source of every syslog message's host field.
// Installed while the program starts whenever the network layer is part of
// it; the syslog layer itself knows nothing of sockets.
class StackLocalAddress final : public LocalAddressSource {
public:
    std::string Address() const override { return LocalAddress(); }
};
const StackLocalAddress kStackLocalAddress;
[[maybe_unused]] const bool kStackLocalAddressInstalled =
    (InstallDefaultLocalAddress(kStackLocalAddress), true);

// Keeps the stack up for one call when no network component exists.
struct StackUsage {
    StackUsage() { TIdStack::IncUsage(); }
    ~StackUsage() { TIdStack::DecUsage(); }
    StackUsage(const StackUsage&) = delete;
    StackUsage& operator=(const StackUsage&) = delete;
};

}  // namespace

void TIdStack::IncUsage() {
    std::lock_guard lock(g_stackMutex);
    if (g_usageCount++ == 0) {
        if (!g_startedUp) SocketStartup();
        g_stackExists = true;
        ++g_creationCount;
    }
}

void TIdStack::DecUsage() {
    std::lock_guard lock(g_stackMutex);
    if (g_usageCount > 0 && --g_usageCount == 0) {
        g_stackExists = false;
        g_localAddresses.clear();
    }
}

int TIdStack::UsageCount() {
    std::lock_guard lock(g_stackMutex);
    return g_usageCount;
}

bool TIdStack::Exists() {
    std::lock_guard lock(g_stackMutex);
    return g_stackExists;
}

int TIdStack::CreationCount() {
    std::lock_guard lock(g_stackMutex);
    return g_creationCount;
}

int TIdStack::StartupCount() {
    std::lock_guard lock(g_stackMutex);
    return g_startupCount;
}

int TIdStack::LastError() {
    return g_lastError.load();
}

std::vector<std::string> TIdStack::LocalAddresses() {
    std::lock_guard lock(g_stackMutex);
    return g_localAddresses;
}

std::string SocketErrorText(int code) {
    const std::string_view text = SocketErrorDescription(code);
    char number[16];
    std::snprintf(number, sizeof number, "%d", code);
    std::string result = "Socket Error # ";
    result += number;
    result += "\r\n";
    result += text;
    return result;
}

EIdSocketError::EIdSocketError(int code) : EIdException(SocketErrorText(code)), code_(code) {}

int WsaCodeFromErrno(int err) {
    return WsaCodeForErrno(err);
}

int WsaCodeFromResolverError(int gaiError) {
    switch (gaiError) {
        case EAI_NONAME:
            return wsa::kHOST_NOT_FOUND;
        case EAI_AGAIN:
            return wsa::kTRY_AGAIN;
        case EAI_NODATA:
            return wsa::kNO_DATA;
        case EAI_ADDRFAMILY:
            return wsa::kNO_DATA;
        case EAI_MEMORY:
            return wsa::kENOBUFS;
        default:
            return wsa::kNO_RECOVERY;
    }
}

bool IsDottedQuad(std::string_view text) {
    // Split at the first three dots; whatever follows the third dot is the
    // fourth part, so a fifth part shows up as a dot inside it.
    for (int part = 0; part < 4; ++part) {
        std::string_view piece;
        if (part < 3) {
            const auto dot = text.find('.');
            if (dot == std::string_view::npos) {
                piece = text;
                text = {};
            } else {
                piece = text.substr(0, dot);
                text.remove_prefix(dot + 1);
            }
        } else {
            piece = text;
        }
        if (piece.empty()) return false;
        int value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            if (value > 255) return false;
        }
    }
    return true;
}

std::string LookupHost(const std::string& host) {
    const bool isLocalhost =
        host.size() == 9 && std::equal(host.begin(), host.end(), "LOCALHOST", [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
        });
    if (isLocalhost) return "127.0.0.1";
    if (IsDottedQuad(host)) return host;
    std::vector<std::string> addresses;
    const int code = ResolveIPv4(host, addresses);
    if (code != 0) CheckSocketError(code);
    return addresses.front();
}

std::string LocalAddress() {
    StackUsage usage;
    // 250 bytes as the platform call was always given; the terminating zero
    // is guaranteed here even when the name fills the buffer.
    char name[250] = {};
    std::vector<std::string> addresses;
    // A machine whose own name resolves nowhere (common in containers) must
    // still be able to send: the host field then takes an address of the
    // machine that needs no lookup, and the send goes ahead.
    if (CurrentNameServices().HostName(name, sizeof name - 1) != 0 ||
        ResolveIPv4(name, addresses) != 0) {
        addresses = {InterfaceAddressWithoutLookup()};
    }
    std::string first = addresses.front();
    {
        std::lock_guard lock(g_stackMutex);
        g_localAddresses = std::move(addresses);
    }
    return first;
}

bool CheckSocketResult(int result, std::initializer_list<int> ignoredCodes) {
    if (result != -1) return false;
    const int code = WsaCodeFromErrno(errno);
    return CheckSocketError(code, ignoredCodes);
}

bool CheckSocketError(int wsaCode, std::initializer_list<int> ignoredCodes) {
    g_lastError.store(wsaCode);
    if (std::find(ignoredCodes.begin(), ignoredCodes.end(), wsaCode) != ignoredCodes.end()) {
        return true;
    }
    throw EIdSocketError(wsaCode);
}

std::array<std::uint8_t, 4> AddressToBytes(std::string_view dotted) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto dot = i < 3 ? dotted.find('.') : std::string_view::npos;
        const std::string_view piece = dotted.substr(0, dot);
        int value = 0;
        for (const char c : piece) {
            if (c >= '0' && c <= '9' && value < 100000) value = value * 10 + (c - '0');
        }
        bytes[i] = static_cast<std::uint8_t>(value);
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    return bytes;
}

std::string AddressToText(const std::array<std::uint8_t, 4>& bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

int CreateSocket(int type, int protocol) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd == -1) throw EIdInvalidSocket();
    return fd;
}

}  // namespace lumbrelle
