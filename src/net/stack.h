#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrelle {

/// Windows Sockets error numbers the layer reports. Linux errno values and
/// resolver failures are mapped onto these so the same texts appear.
namespace wsa {
inline constexpr int kEINTR = 10004;
inline constexpr int kEBADF = 10009;
inline constexpr int kEACCES = 10013;
inline constexpr int kEFAULT = 10014;
inline constexpr int kEINVAL = 10022;
inline constexpr int kEMFILE = 10024;
inline constexpr int kEWOULDBLOCK = 10035;
inline constexpr int kEINPROGRESS = 10036;
inline constexpr int kEALREADY = 10037;
inline constexpr int kENOTSOCK = 10038;
inline constexpr int kEDESTADDRREQ = 10039;
inline constexpr int kEMSGSIZE = 10040;
inline constexpr int kEPROTOTYPE = 10041;
inline constexpr int kENOPROTOOPT = 10042;
inline constexpr int kEPROTONOSUPPORT = 10043;
inline constexpr int kESOCKTNOSUPPORT = 10044;
inline constexpr int kEOPNOTSUPP = 10045;
inline constexpr int kEPFNOSUPPORT = 10046;
inline constexpr int kEAFNOSUPPORT = 10047;
inline constexpr int kEADDRINUSE = 10048;
inline constexpr int kEADDRNOTAVAIL = 10049;
inline constexpr int kENETDOWN = 10050;
inline constexpr int kENETUNREACH = 10051;
inline constexpr int kENETRESET = 10052;
inline constexpr int kECONNABORTED = 10053;
inline constexpr int kECONNRESET = 10054;
inline constexpr int kENOBUFS = 10055;
inline constexpr int kEISCONN = 10056;
inline constexpr int kENOTCONN = 10057;
inline constexpr int kESHUTDOWN = 10058;
inline constexpr int kETOOMANYREFS = 10059;
inline constexpr int kETIMEDOUT = 10060;
inline constexpr int kECONNREFUSED = 10061;
inline constexpr int kELOOP = 10062;
inline constexpr int kENAMETOOLONG = 10063;
inline constexpr int kEHOSTDOWN = 10064;
inline constexpr int kEHOSTUNREACH = 10065;
inline constexpr int kENOTEMPTY = 10066;
inline constexpr int kNOTINITIALISED = 10093;
inline constexpr int kHOST_NOT_FOUND = 11001;
inline constexpr int kTRY_AGAIN = 11002;
inline constexpr int kNO_RECOVERY = 11003;
inline constexpr int kNO_DATA = 11004;
}  // namespace wsa

/// The process-wide socket stack. It exists while at least one network
/// component (TIdComponent) exists: the count of live components is kept
/// under the network layer's one mutex, 0 -> 1 creates the stack and
/// 1 -> 0 destroys it. Socket start-up runs once per process.
class TIdStack {
public:
    /// Registers a live network component; the first one creates the stack.
    static void IncUsage();
    /// Unregisters one; the last one destroys the stack.
    static void DecUsage();
    /// Number of live network components.
    static int UsageCount();
    /// True while a stack object exists.
    static bool Exists();
    /// How many stack objects have been created in this process so far.
    static int CreationCount();
    /// How many times socket start-up ran in this process (0 or 1).
    static int StartupCount();
    /// Code of the most recent failed call that CheckSocketResult examined
    /// (0 when none failed yet). Survives the stack being destroyed.
    static int LastError();
    /// The local addresses found by the most recent LocalAddress call.
    static std::vector<std::string> LocalAddresses();
};

/// Base of the network components (UDP client, TCP client, socket handler):
/// each instance keeps the socket stack alive while it exists.
class TIdComponent {
public:
    TIdComponent() { TIdStack::IncUsage(); }
    virtual ~TIdComponent() { TIdStack::DecUsage(); }
    TIdComponent(const TIdComponent&) = delete;
    TIdComponent& operator=(const TIdComponent&) = delete;
};

/// "Socket Error # <code>\r\n<text>" with a real CR LF; a code outside the
/// table gets an empty text, so the message then ends with the CR LF.
std::string SocketErrorText(int code);

/// Windows Sockets code for a Linux errno value (EPIPE gives 10054, the
/// code Windows reports when writing to a connection the peer has closed).
/// An errno without a counterpart is returned unchanged.
int WsaCodeFromErrno(int err);

/// Windows Sockets code for a getaddrinfo() result (EAI_*): 11001 not found,
/// 11002 try again, 11003 non-recoverable, 11004 no address of this kind.
int WsaCodeFromResolverError(int gaiError);

/// Four decimal parts 0..255 separated by three dots, leading zeros allowed.
/// Everything after the third dot is the fourth part.
bool IsDottedQuad(std::string_view text);

/// "LOCALHOST" in any letter case gives "127.0.0.1"; a dotted quad is
/// returned unchanged; anything else is resolved (IPv4 only) and its first
/// address returned as dotted text. A failed resolution throws
/// EIdSocketError with the resolver's code (11001 "Host not found.").
std::string LookupHost(const std::string& host);

/// The first IPv4 address that the resolver gives for the local host's own
/// name, as dotted text; looked up anew on every call. Brings the stack up
/// for the call when no network component exists. When the host name cannot
/// be read or does not resolve, the first IPv4 address of an interface that
/// is up, a non-loopback one first, else "127.0.0.1": never throws for the
/// lookup, never returns an empty text.
std::string LocalAddress();

/// Returns false when result is not -1. Otherwise reads the calling
/// thread's errno, maps it, stores it as the stack's last error, and
/// returns true when it is one of the listed codes; else throws
/// EIdSocketError for it.
bool CheckSocketResult(int result, std::initializer_list<int> ignoredCodes = {});

/// Same, for a failure whose Windows Sockets code is already known (used
/// where the code does not come from errno, e.g. a resolver failure).
bool CheckSocketError(int wsaCode, std::initializer_list<int> ignoredCodes = {});

/// Dotted text to the four address bytes in the order written (network
/// byte order). Parts are read as decimal. Precondition: IsDottedQuad.
std::array<std::uint8_t, 4> AddressToBytes(std::string_view dotted);

/// Four bytes to dotted text, each part in decimal without leading zeros.
std::string AddressToText(const std::array<std::uint8_t, 4>& bytes);

/// Socket types as the socket layer numbers them.
inline constexpr int kSocketTypeStream = 1;
inline constexpr int kSocketTypeDatagram = 2;

/// Creates an IPv4 socket of the given type (1 stream, 2 datagram) and
/// protocol (close-on-exec). Throws EIdInvalidSocket "Cannot allocate
/// socket." on failure.
int CreateSocket(int type, int protocol = 0);

}  // namespace lumbrelle
